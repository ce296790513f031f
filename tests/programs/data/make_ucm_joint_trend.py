# The series of diag_ucm_joint_trend.qtx: a local linear trend of 100 years, level variance
# 0.25, slope variance 0.0025, irregular variance 1, started at 100 (numpy's generator, seed 79).
# Run: /usr/bin/python3 make_ucm_joint_trend.py > ucm_joint_trend.csv
# The statsmodels part (needs python3-statsmodels) prints the maximum log-likelihood of the
# local linear trend with both variances free and with both fixed at 0 (a straight line), and
# their likelihood ratio.
import sys

import numpy as np

rng = np.random.default_rng(79)
level, slope, y = 100.0, 0.0, []
for t in range(112):
    y.append(level + rng.normal(0, 1.0))
    level += slope + rng.normal(0, 0.5)
    slope += rng.normal(0, 0.05)
y = y[:100]
print("series,date,value")
for k, v in enumerate(y):
    print("LLT,%d-01-01,%.6f" % (1800 + k, v))
try:
    import warnings
    from statsmodels.tsa.statespace.structural import UnobservedComponents
    warnings.simplefilter("ignore")
    free = UnobservedComponents(np.array(y), level="lltrend", use_exact_diffuse=True).fit(disp=False)
    fixed = UnobservedComponents(np.array(y), level="dtrend", use_exact_diffuse=True).fit(disp=False)
    print("free %.4f fixed %.4f ratio %.2f" % (free.llf, fixed.llf, 2 * (free.llf - fixed.llf)), file=sys.stderr)
except ImportError:
    pass
