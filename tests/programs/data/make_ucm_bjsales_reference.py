# Peer forecasts for diag_ucm_input.qtx: BJsales on its leading indicator three months back
# (the column lead3, in levels, at delay 0), a local linear trend with an irregular and the
# indicator as a regression effect in the state, fitted by statsmodels on the rows where both
# are present, forecast over the three months whose indicator values are known; then the same
# model at qtx's estimates. (Differenced as its own unit-root tests ask, the indicator explains
# far less: on the same months, April 2000 excluded, a local level on its first difference
# reaches a log-likelihood of -259.22 and a local linear trend -237.45, against -179.72 here.)
# Run: python3 make_ucm_bjsales_reference.py (needs python3-statsmodels). Printed, beside qtx's:
#   fitted: llf -180.552072384, forecasts 262.55561601 263.36046849 262.35314224
#   at qtx's variances: llf -180.552072408, forecasts 262.55561085 263.36046061 262.35312699
#                                                qtx 262.55561085 263.36046061 262.35312699
#   coefficient 2.876481544 s.e. 0.162244474 (qtx's OUTEST= 2.876481544 0.162244474)
#   smoothed level April 2000, June 2012: 170.10641975 223.63738064 (qtx's OUTCOMPONENT= rows)
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "ucm_bjsales.csv"))
x = d.lead3.values
fit = slice(3, 150)
future = x[150:153].reshape(-1, 1)
m = UnobservedComponents(d.sales.values[fit], level="local linear trend", irregular=True, exog=x[fit],
                         mle_regression=False, use_exact_diffuse=True)
r = m.fit(method="lbfgs", maxiter=3000, disp=False)
print("params", r.params, "llf", r.llf)
print("forecasts", r.get_forecast(3, exog=future).predicted_mean)
ours = m.smooth([7.19285982323854e-10, 0.2790743494915757, 0.232630199069007])
print("at qtx's variances: llf", ours.llf, "forecasts", ours.get_forecast(3, exog=future).predicted_mean)
print("coefficient", ours.smoothed_state[-1, -1], "s.e.", np.sqrt(ours.smoothed_state_cov[-1, -1, -1]))
print("smoothed level April 2000, June 2012:", ours.smoothed_state[0, 0], ours.smoothed_state[0, -1])
