# Peer likelihoods for diag_ucm_input_options.qtx's first diagnosis: BJsales on its leading
# indicator at delay 2 (undifferenced), a level and a slope without irregular, the indicator as a
# regression effect in the state, on the 148 months where both are present. qtx's fit has two
# ends there: the profiled search's, whose scale collapsed (level 2.97865e-16, slope 1.11464),
# and the unprofiled search's (level 0.1059103225, slope 0.9199029545). statsmodels (exact
# diffuse start) evaluates both and finds its own maximum; the second end is the more likely, as
# qtx's -2logL at the absolute variances says too (430.8612 against 430.6588, its own constant).
# Run: python3 make_ucm_collapsed_scale_reference.py (needs python3-statsmodels).
import os
import warnings

import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "bjsales.csv"))
y = d.sales.values[2:]
x = d.lead.values[:-2]
m = UnobservedComponents(y, level=True, trend=True, stochastic_level=True, stochastic_trend=True, irregular=False,
                         exog=x, mle_regression=False, use_exact_diffuse=True)
scale = 2.97865e-16
first = [1.0 * scale, 3.742086331e15 * scale]
second = [0.1059103225, 0.9199029545]
print("rows", len(y))
print("profiled end (kept before): llf %.6f  -2logL %.4f" % (m.loglike(first), -2 * m.loglike(first)))
print("unprofiled end (kept now):  llf %.6f  -2logL %.4f" % (m.loglike(second), -2 * m.loglike(second)))
r = m.fit(method="lbfgs", maxiter=3000, disp=False)
print("statsmodels' maximum: params", r.params, "llf %.6f" % r.llf)
# The model the diagnosis keeps: the level fixed, the slope stochastic (its one variance does not
# move the one-step predictions); their RMSE after the exact diffuse start.
k = UnobservedComponents(y, level=True, trend=True, stochastic_level=False, stochastic_trend=True, irregular=False,
                         exog=x, mle_regression=False, use_exact_diffuse=True).filter([1.0])
errors = k.forecasts_error[0, k.nobs_diffuse:]
print("fixed level, stochastic slope: diffuse values %d, RMSE after them %.6f" % (k.nobs_diffuse, (errors ** 2).mean() ** 0.5))
