# Peer values for eng_ucm_confounded.qtx: an input constant over Nile's sample is confounded
# with the level, so what the model can forecast (where the input keeps its sample value) is
# the local level's. statsmodels with the exact diffuse start (its default, an approximate one
# of variance 1e6, is not diffuse beside an irregular variance of 15000 and moves the maximum),
# fitted twice: as the local level, and as the model itself (the input's coefficient a diffuse
# state element, never resolved). Both maxima agree; the likelihood is flat there, so two
# searches part in the 7th digit of the variances and the 8th of the forecasts. qtx's estimates
# (copied below) reach the same log-likelihood to the last digit.
# Run: /usr/bin/python3 make_ucm_confounded_reference.py > make_ucm_confounded_reference.py.out
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "ucm_confounded.csv"))
y, x = d.value.values[:100].astype(float), d.x.values.astype(float)
qtx = [15098.51880705786, 1469.1760950296195]  # irregular, level (OUTEST=)
models = (
    ("local level", UnobservedComponents(y, level="local level", use_exact_diffuse=True), {}),
    ("level and input", UnobservedComponents(y, level="local level", exog=x[:100, None], mle_regression=False,
                                             use_exact_diffuse=True), {"exog": x[100:, None]}),
)
for title, m, lead in models:
    r = m.fit(disp=False, method="nm", maxiter=20000, xtol=1e-12, ftol=1e-14)
    r = m.fit(start_params=r.params, disp=False, method="bfgs", maxiter=5000, gtol=1e-12)
    print("%s: variances %.10g %.10g, log-likelihood %.10f, at qtx's estimates %.10f"
          % (title, r.params[0], r.params[1], r.llf, m.loglike(qtx)))
    f = r.get_forecast(3, **lead)
    for j, (mean, var) in enumerate(zip(f.predicted_mean, f.var_pred_mean)):
        if lead and lead["exog"][j, 0] != 1:
            print("  lead %d: input %g, leans on the unresolved coefficient" % (j + 1, lead["exog"][j, 0]))
            continue
        print("  lead %d: forecast %.8f standard error %.7f" % (j + 1, mean, np.sqrt(var)))
