# Reference values for the BJsales likelihood table of tests/ucm/filter_test.cpp: local linear
# trend, irregular and the leading indicator three months back as a regression effect, on the
# 147 rows where the delayed indicator exists (tests/ucm/data/bjsales_lead3.csv), at fixed
# variances (irregular, level, slope). Printed per point:
#   - "exact": minus twice the diffuse log-likelihood (diffuse level, slope and coefficient in
#     the augmented vector; -2L = sum log F + SSR - s'S^-1 s + log|S| + (n - 3) log 2 pi) from an
#     augmented Kalman filter run in 60-digit arithmetic (mpmath), free of rounding;
#   - "statsmodels": -2 (llf + 3 log(2 pi) / 2) of statsmodels' exact diffuse filter, which
#     equals the above while the irregular variance is not small.
# Run: python3 make_bjsales_likelihood_reference.py (needs python3-mpmath, python3-statsmodels).
import os
import warnings

import mpmath as mp
import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
mp.mp.dps = 60
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "bjsales_lead3.csv"))
y, x = d.sales.values, d.lead3.values
points = [(1, 0.2, 0.01), (1e-3, 0.2, 0.01), (1e-6, 0.2, 0.01), (1e-6, 0.2, 1e-5), (1e-6, 1e-7, 0.01),
          (1e-9, 0.2, 1e-5), (0.05, 0.5, 1e-4)]


def exact(h, lv, sv):
    h, lv, sv = mp.mpf(h), mp.mpf(lv), mp.mpf(sv)
    T = mp.matrix([[1, 1], [0, 1]])
    Q = mp.matrix([[lv, 0], [0, sv]])
    a = mp.matrix(2, 1)
    P = mp.matrix(2, 2)
    A = mp.matrix([[1, 0, 0], [0, 1, 0]])  # diffuse level, slope; the coefficient's column is 0
    s = mp.matrix(3, 1)
    S = mp.matrix(3, 3)
    ssr = logf = mp.mpf(0)
    for t in range(len(y)):
        F = P[0, 0] + h
        v = mp.mpf(float(y[t])) - a[0]
        e = mp.matrix([[-(A[0, 0])], [-(A[0, 1])], [-(A[0, 2] + mp.mpf(float(x[t])))]])
        M = P[:, 0]
        logf += mp.log(F)
        ssr += v * v / F
        s += e * (v / F)
        S += e * e.T / F
        a = a + M * (v / F)
        A = A + M * e.T / F
        P = P - M * M.T / F
        a = T * a
        A = T * A
        P = T * P * T.T + Q
    red = (s.T * mp.inverse(S) * s)[0, 0]
    n = len(y)
    return logf + ssr - red + mp.log(mp.det(S)) + (n - 3) * mp.log(2 * mp.pi)


def peer(h, lv, sv):
    m = UnobservedComponents(y, level="local linear trend", irregular=True, exog=x, mle_regression=False,
                             use_exact_diffuse=True)
    return -2 * (m.loglike(np.array([h, lv, sv])) + 1.5 * np.log(2 * np.pi))


for p in points:
    print("{%g, %g, %g, %s},  // statsmodels %.10f" % (p + (mp.nstr(exact(*p), 17), peer(*p))))
