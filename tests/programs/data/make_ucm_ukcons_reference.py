# Peer values for the UK consumption case of diag_ucm_input.qtx: consumption on income, both
# in levels, with the components the UCM diagnosis chose (fixed level and slope, stochastic
# trigonometric season of 4, irregular) and income as a regression effect in the state.
# statsmodels gives an even season's Nyquist harmonic a sine state too, which its exact diffuse
# start keeps diffuse, so the start is approximate (variance 1e8 on values in thousands; the
# six diffuse states' observations burnt). Differenced as its own unit-root tests ask (simple
# and seasonal), income explains little and was dropped: with a stochastic level, on the same
# quarters (from 1958 Q2), its coefficient has t 1.7 and the log-likelihood is -389.59 against
# -371.51 in levels (t 10.0) and -391.05 without income (exact diffuse).
# Run: python3 make_ucm_ukcons_reference.py (needs python3-statsmodels). Printed, beside qtx's:
#   at qtx's variances (irregular 2234.8468, season 83.072875): coefficient 0.33180626
#     s.e. 0.02221329                       qtx 0.33180641 0.02221330
#   statsmodels' own fit: irregular 2234.83, season 82.94, log-likelihood 89.075361 against
#     89.075292 at qtx's variances (on the values in thousands)
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "ukconsumption.csv"))
y = d.cons.values / 1000.0
x = d.inc.values / 1000.0
m = UnobservedComponents(y, level="deterministic trend", irregular=True, freq_seasonal=[{"period": 4}],
                         stochastic_freq_seasonal=[True], exog=x, mle_regression=False, loglikelihood_burn=6)
m.ssm.initialize_approximate_diffuse(1e8)
ours = m.smooth(np.array([2234.8468062754027, 83.07287530172809]) / 1e6)
print("at qtx's variances: llf", ours.llf, "coefficient", ours.smoothed_state[-1, -1],
      "s.e.", np.sqrt(ours.smoothed_state_cov[-1, -1, -1]))
r = m.fit(method="lbfgs", maxiter=5000, disp=False)
print("fitted: variances", r.params * 1e6, "llf", r.llf)

# The same quarters in levels, differenced, and without income, with a stochastic level.
dx = np.full(len(x), np.nan)
dx[5:] = (x[5:] - x[4:-1]) - (x[1:-4] - x[:-5])
for name, ex in [("levels", x), ("differenced", dx), ("none", None)]:
    m = UnobservedComponents(y[5:] * 1000, level="local linear deterministic trend", irregular=True,
                             freq_seasonal=[{"period": 4}], stochastic_freq_seasonal=[True],
                             exog=None if ex is None else ex[5:] * 1000, use_exact_diffuse=True)
    r = m.fit(method="lbfgs", maxiter=3000, disp=False)
    print(name, "llf", r.llf, "t" if ex is not None else "", r.params[-1] / r.bse[-1] if ex is not None else "")

# The model the diagnosis now writes: the level and slope variances, each insignificant alone,
# are significant together and stay free (a local linear trend). At qtx's variances (irregular
# 478.4220240715256, level 410.28961951378113, slope 0.11903273427824157, season
# 130.0962432534374): coefficient 0.321779752 s.e. 0.0312594572 (qtx 0.3217797233 0.0312594677).
m = UnobservedComponents(y, level="lltrend", irregular=True, freq_seasonal=[{"period": 4}],
                         stochastic_freq_seasonal=[True], exog=x, mle_regression=False, loglikelihood_burn=6)
m.ssm.initialize_approximate_diffuse(1e8)
free = m.smooth(np.array([478.4220240715256, 410.28961951378113, 0.11903273427824157, 130.0962432534374]) / 1e6)
print("free level and slope: coefficient", free.smoothed_state[-1, -1], "s.e.",
      np.sqrt(free.smoothed_state_cov[-1, -1, -1]))
