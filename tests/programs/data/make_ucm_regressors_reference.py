# Peer forecasts for diag_ucm_regressors.qtx, each for the model the UCM diagnosis wrote:
#   1. diag_events: irregular and level with the level-shift event LS01JUN2005D (0 before June
#      2005, 1 from then on) as a regression effect, all 120 months.
#   2. bjsales_inputs: local linear trend with the indicator at delay 3 (DELAYINPUT=3), in
#      levels (x(t) = lead(t-3)), fitted on the rows where the delayed indicator exists. With the
#      ARIMA step run too, the UCM's screening finds the same delay, and the same model is
#      written.
# Run: python3 make_ucm_regressors_reference.py (needs python3-statsmodels). Printed, beside qtx's:
#   events   [92.87846 92.87846 92.87846]          qtx 92.87844 92.87844 92.87844
#   lead     [262.55562 263.36047 262.35314]       qtx 262.55561 263.36046 262.35313
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))


def forecast(y, x, future, level):
    m = UnobservedComponents(y, level=level, irregular=True, exog=x, mle_regression=False,
                             use_exact_diffuse=True)
    r = m.fit(method="lbfgs", maxiter=3000, disp=False)
    return r.llf, r.get_forecast(len(future), exog=np.asarray(future).reshape(-1, 1)).predicted_mean


e = pd.read_csv(os.path.join(here, "diag_events.csv"))
shift = (pd.to_datetime(e.date) >= "2005-06-01").astype(float).values
print("events", *forecast(e.value.values, shift, [1.0, 1.0, 1.0], "local level"))

b = pd.read_csv(os.path.join(here, "bjsales_inputs.csv"))
lead = b.lead.values
n = len(lead)
delayed = np.r_[np.full(3, np.nan), lead[:-3]]
future = lead[n - 3:n]
print("lead", *forecast(b.sales.values[3:], delayed[3:], future, "local linear trend"))
