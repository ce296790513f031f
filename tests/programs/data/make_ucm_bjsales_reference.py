# Peer forecasts for diag_ucm_input.qtx: BJsales on the first difference of its leading
# indicator three months back (the column lead3, differenced as its own unit-root tests ask, at
# delay 0), local level with an irregular and the differenced indicator as a regression effect
# in the state, fitted by statsmodels on the rows where both are present, forecast over the
# three months whose indicator values are known; then the same model at qtx's estimates.
# Run: python3 make_ucm_bjsales_reference.py (needs python3-statsmodels). Printed, beside qtx's:
#   forecasts [262.55186987 262.87775616 262.2556096]   qtx 262.55186987 262.87775616 262.25560960
#   at qtx's variances: coefficient 0.98753422494 s.e. 0.21978132659 (qtx 0.98753422494 0.21978132659)
#   smoothed level May 2000, June 2012: 198.94074795 262.62099726 (qtx's OUTCOMPONENT= rows)
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "ucm_bjsales.csv"))
x = np.r_[np.nan, np.diff(d.lead3.values)]
fit = slice(4, 150)
future = x[150:153].reshape(-1, 1)
m = UnobservedComponents(d.sales.values[fit], level="local level", irregular=True, exog=x[fit],
                         mle_regression=False, use_exact_diffuse=True)
r = m.fit(method="lbfgs", maxiter=3000, disp=False)
print("params", r.params, "llf", r.llf)
print("forecasts", r.get_forecast(3, exog=future).predicted_mean)
ours = m.smooth([9.208874095104828e-10, 2.035880905338224])
print("at qtx's variances: llf", ours.llf, "coefficient", ours.smoothed_state[-1, -1],
      "s.e.", np.sqrt(ours.smoothed_state_cov[-1, -1, -1]))
print("smoothed level May 2000, June 2012:", ours.smoothed_state[0, 0], ours.smoothed_state[0, -1])
