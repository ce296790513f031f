# Peer values for eng_ucm_confounded.qtx: an input constant over Nile's sample is confounded
# with the level, so what the model can forecast (where the input keeps its sample value) is
# the local level's. statsmodels' local level of Nile: at its own maximum of the likelihood,
# and at the variances qtx estimates (its OUTEST= values, copied below); at the same variances
# the forecasts agree to every digit printed. qtx's estimates are not the local level's
# maximum: its profiled likelihood still takes the unresolved direction for a resolved diffuse
# element (one degree of freedom fewer), which moves the forecast by 3e-3.
# Run: /usr/bin/python3 make_ucm_confounded_reference.py > make_ucm_confounded_reference.py.out
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
y = pd.read_csv(os.path.join(here, "ucm_nile.csv")).value.values.astype(float)
m = UnobservedComponents(y, level="local level")
r = m.fit(disp=False, method="lbfgs", maxiter=5000, pgtol=1e-12, factr=1e2)
qtx = [15425.35040141348, 1391.265354126447]  # irregular, level
for title, params in (("statsmodels' maximum", r.params), ("qtx's estimates", qtx)):
    f = m.smooth(params).get_forecast(3)
    print("%s: variances %.10g %.10g, log-likelihood %.10f" % (title, params[0], params[1], m.loglike(params)))
    for j, (mean, var) in enumerate(zip(f.predicted_mean, f.var_pred_mean)):
        print("  lead %d: forecast %.8f standard error %.7f" % (j + 1, mean, np.sqrt(var)))
