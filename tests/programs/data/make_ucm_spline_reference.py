# Peer forecasts for eng_ucm_spline.qtx, from statsmodels with the spline columns built here
# independently (scipy's B-splines, the null space of the season constraints by scipy):
# 1. BJsales (rows 4 to 150) on a degree-2 spline of its leading indicator lead3 with the
#    interior knot 12 (boundary knots at the span's smallest and largest values), local linear
#    trend and irregular; forecasts of the three months whose indicator values are known.
# 2. USAccDeaths, local level and irregular with a deterministic spline season of length 12,
#    degree 3 and knots 4 and 8 starting at position 1; forecasts of the next three months.
# 3. The same series with a deterministic spline season of degree 2 without knots: one quadratic
#    piece summing to zero over the season, i.e. the centred position and its centred square.
# Run: /usr/bin/python3 make_ucm_spline_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from scipy.interpolate import BSpline
from scipy.linalg import null_space
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
eps = 1.053671212772351e-8


def basis(x, degree, knots):
    # The clamped basis over the full knot vector; columns = len(knots) - degree - 1.
    n = len(knots) - degree - 1
    out = np.zeros((len(x), n))
    for j in range(n):
        c = np.zeros(n)
        c[j] = 1
        out[:, j] = BSpline(knots, c, degree, extrapolate=False)(x)
    out[np.isnan(out)] = 0
    out[x >= knots[-1], :] = 0
    out[x >= knots[-1], -1] = 1
    return out


def main():
    d = pd.read_csv(os.path.join(here, "ucm_bjsales.csv"))
    x = d.lead3.values
    span = x[3:150]
    lo, hi = span.min(), span.max()
    knots = np.r_[[lo - eps] * 3, 12.0, [hi + eps] * 3]
    X = basis(x, 2, knots)[:, :-1]
    m = UnobservedComponents(d.sales.values[3:150], level="local linear trend", irregular=True, exog=X[3:150],
                             mle_regression=False, use_exact_diffuse=True)
    r = m.fit(method="lbfgs", maxiter=5000, disp=False)
    print("spline regressor llf", r.llf, "forecasts", r.get_forecast(3, exog=X[150:153]).predicted_mean)

    y = pd.read_csv(os.path.join(here, "monthly.csv"))
    y = y[y.series == "USAccDeaths"].value.values.astype(float)
    P = 12
    sk = np.r_[[1 - eps] * 4, 4.0, 8.0, [P + eps] * 4]
    B = basis(np.arange(1, P + 1, dtype=float), 3, sk)
    Z = null_space(B.sum(axis=0, keepdims=True))
    D = B @ Z
    rows = np.array([D[t % P] for t in range(len(y) + 3)])
    m = UnobservedComponents(y, level="local level", irregular=True, exog=rows[:len(y)], mle_regression=False,
                             use_exact_diffuse=True)
    r = m.fit(method="lbfgs", maxiter=5000, disp=False)
    print("spline season llf", r.llf, "forecasts", r.get_forecast(3, exog=rows[len(y):]).predicted_mean)

    pos = np.arange(1, P + 1, dtype=float)
    Q = np.c_[pos - pos.mean(), pos ** 2 - (pos ** 2).mean()]
    rows = np.array([Q[t % P] for t in range(len(y) + 3)])
    m = UnobservedComponents(y, level="local level", irregular=True, exog=rows[:len(y)], mle_regression=False,
                             use_exact_diffuse=True)
    r = m.fit(method="lbfgs", maxiter=5000, disp=False)
    # L-BFGS stops short on this flat likelihood; Nelder-Mead from there reaches the maximum.
    r = m.fit(start_params=r.params, method="nm", maxiter=20000, xtol=1e-10, ftol=1e-12, disp=False)
    print("spline season without knots llf", r.llf, "forecasts",
          r.get_forecast(3, exog=rows[len(y):]).predicted_mean)


# 4. The printed full basis of part 1's spline (all four columns, from the fit span's first row).
def printed_basis():
    d = pd.read_csv(os.path.join(here, "ucm_bjsales.csv"))
    x = d.lead3.values
    span = x[3:150]
    knots = np.r_[[span.min() - eps] * 3, 12.0, [span.max() + eps] * 3]
    print("full basis, first rows", basis(x[3:6], 2, knots))


if __name__ == "__main__":
    main()
    printed_basis()
