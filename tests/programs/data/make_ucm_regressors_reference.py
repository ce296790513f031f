# Peer forecasts for diag_ucm_regressors.qtx, each for the model the UCM diagnosis wrote:
#   1. diag_events: irregular and level with the level-shift event LS01JUN2005D (0 before June
#      2005, 1 from then on) as a regression effect, all 120 months.
#   2. bjsales_inputs: local linear trend with the indicator at delay 3 (DELAYINPUT=3), fitted on
#      the rows where the delayed indicator exists.
#   3. bjsales_inputs: the same with the delay and the first difference the ARIMA step found for
#      the indicator (x(t) = lead(t-3) - lead(t-4)); printed for reference only: the diagnosis
#      drops the slope of this model (its variance tests at p = 0.0501) and the ARIMA model is
#      the series' best.
# Run: python3 make_ucm_regressors_reference.py (needs python3-statsmodels). Printed, beside qtx's:
#   events   [92.87846 92.87846 92.87846]    qtx 92.87844 92.87844 92.87844
#   delay 3  [262.5556 263.3605 262.3531]    qtx 262.5556 263.3605 262.3531
#   diff     [262.76776 263.32522 262.90327]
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
print("delay 3", *forecast(b.sales.values[3:], delayed[3:], lead[n - 3:n], "local linear trend"))
diffed = np.r_[np.nan, np.diff(delayed)]
future = np.diff(lead[n - 4:n])
print("diff", *forecast(b.sales.values[4:], diffed[4:], future, "local linear trend"))
