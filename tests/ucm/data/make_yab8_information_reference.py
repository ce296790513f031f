# Reference for UcmFitTest.SmoothTrendOfLargeVarianceHasAStandardError: the M1 yearly series YAB8
# (tests/programs/data/ucm_retry.csv) under a smooth trend without an irregular (level variance
# 0, slope variance free), statsmodels' exact diffuse likelihood: its maximum over the slope
# variance, the second derivative there by central differences at three steps, and the
# standard error 1 / sqrt(-second derivative).
# Run: /usr/bin/python3 make_yab8_information_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from scipy.optimize import minimize_scalar
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "../../programs/data/ucm_retry.csv"))
y = d[d.series == "YAB8"].value.to_numpy(float)
print("values", len(y), " ".join("%.17g" % v for v in y))
m = UnobservedComponents(y, level=True, trend=True, stochastic_level=False, stochastic_trend=True, irregular=False,
                         use_exact_diffuse=True)
v0 = np.var(np.diff(y, 2))
o = minimize_scalar(lambda u: -m.loglike([v0 * np.exp(u)]), bounds=(-10, 10), method="bounded",
                    options={"xatol": 1e-12})
v = v0 * np.exp(o.x)
print("maximum variance %.6f loglik %.9f" % (v, m.loglike([v])))
for rel in (1e-2, 1e-3, 1e-4):
    h = rel * v
    d2 = (m.loglike([v + h]) - 2 * m.loglike([v]) + m.loglike([v - h])) / h ** 2
    print("step %g second derivative %.9g standard error %.9g" % (rel, d2, 1 / np.sqrt(-d2)))
