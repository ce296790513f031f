# statsmodels' maximum-likelihood points for the basic structural models of USAccDeaths used in
# tests/ucm/fit_test.cpp (UsAccDeathsReachesThePeersLikelihood): local linear trend, irregular
# and a dummy season of 12 with the exact diffuse start; and with a trigonometric season, where
# statsmodels needs the approximate diffuse start with the first 13 observations burnt.
# Run: python3 make_usaccdeaths_reference.py (needs python3-statsmodels). Printed (0.13.5):
#   dummy [24502.47641557 24910.04889749 42.44960633 2462.20977066] llf -442.645933386294
#   trig  [28296.63366581 20589.33066285 31.58274544 63.34082465] llf -422.28086248083594
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "series.csv"))
y = d[d.series == "USAccDeaths"].value.values.astype(float)
m = UnobservedComponents(y, level="local linear trend", seasonal=12, irregular=True, use_exact_diffuse=True)
r = m.fit(method="lbfgs", maxiter=5000, disp=False)
print("dummy", r.params, "llf", r.llf)
m = UnobservedComponents(y, level="local linear trend", freq_seasonal=[{"period": 12}], irregular=True,
                         use_exact_diffuse=False, loglikelihood_burn=13)
r = m.fit(start_params=[25899.2, 21781.8, 49.7449, 96.4712], method="lbfgs", maxiter=5000, disp=False)
print("trig ", r.params, "llf", r.llf)
