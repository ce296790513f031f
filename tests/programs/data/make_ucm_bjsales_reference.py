# Peer forecasts for diag_ucm_input.qtx: BJsales on its leading indicator three months back
# (the column lead3), local linear trend with an irregular and the indicator as a regression
# effect in the state, fitted by statsmodels on the rows where both are present, forecast over
# the three months whose indicator values are known.
# Run: python3 make_ucm_bjsales_reference.py (needs python3-statsmodels). Printed, beside qtx's:
#   forecasts [262.5556 263.3605 262.3531]    qtx 262.5556 263.3605 262.3531
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "ucm_bjsales.csv"))
fit = d.iloc[3:150]
m = UnobservedComponents(fit.sales.values, level="local linear trend", irregular=True,
                         exog=fit.lead3.values, mle_regression=False, use_exact_diffuse=True)
r = m.fit(method="lbfgs", maxiter=3000, disp=False)
future = d.lead3.values[150:153].reshape(-1, 1)
print("params", r.params, "llf", r.llf)
print("forecasts", r.get_forecast(3, exog=future).predicted_mean)
