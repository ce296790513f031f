# Peer values for eng_ucm_random.qtx: unobserved components models whose regression coefficients
# follow random walks, fitted by statsmodels with the regression columns built here
# independently (scipy's B-splines, the null space of the season constraint by scipy). The data
# are simulated from such models (seeded; written by make_data when the files are absent):
# 1. ucm_random.csv: y on x1 and x2 with random-walk coefficients, a local level and an
#    irregular; fitted with x1 and x2 in one group (one shared variance) and each in a group of
#    its own; forecasts of the three months whose inputs are known. (statsmodels'
#    UnobservedComponents keeps its time-varying regression coefficients without disturbances,
#    so the model is written out by hand below as an MLEModel.)
# 2. ucm_random_season.csv: local level and irregular with a stochastic spline season of length
#    12, degree 3 and knots 4 and 8 (five columns whose coefficients move with one shared
#    variance); forecasts of the next three months (hand model).
# Run: /usr/bin/python3 make_ucm_random_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from scipy.linalg import null_space
from statsmodels.tsa.statespace.mlemodel import MLEModel

from make_ucm_spline_reference import basis

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
eps = 1.053671212772351e-8


class RandomWalkRegression(MLEModel):
    """y(t) = level(t) + x(t)'b(t) + e(t); level and every coefficient random walks, the
    coefficients of one group with one variance; all states diffuse at the start."""

    def __init__(self, endog, X, groups, fixed=()):
        k = 1 + X.shape[1]
        super().__init__(endog, k_states=k, k_posdef=k)
        self.X, self.groups, self.fixed = X, groups, fixed
        design = np.zeros((1, k, len(endog)))
        design[0, 0, :] = 1
        design[0, 1:, :] = X.T
        self["design"] = design
        self["transition"] = np.eye(k)
        self["selection"] = np.eye(k)
        self.ssm.initialize_diffuse()

    @property
    def start_params(self):
        v = np.nanvar(np.diff(self.endog[:, 0]))
        return np.r_[v, v, [v / 10] * (len(self.groups) - len(self.fixed))]

    def transform_params(self, u):
        return u ** 2

    def untransform_params(self, c):
        return c ** 0.5

    def update(self, params, **kwargs):
        params = super().update(params, **kwargs)
        self["obs_cov", 0, 0] = params[0]
        q, at = [params[1]], 2
        for g, size in enumerate(self.groups):
            # A fixed group: coefficients without disturbance.
            q += [0.0 if g in self.fixed else params[at]] * size
            at += 0 if g in self.fixed else 1
        self["state_cov"] = np.diag(q)


def forecasts(y, X, groups, lead, fixed=()):
    # The lead periods as missing values: their one-step predictions are the forecasts.
    endog = np.r_[y, [np.nan] * lead]
    m = RandomWalkRegression(endog, X[: len(endog)], groups, fixed)
    r = m.fit(method="lbfgs", maxiter=5000, disp=False)
    return r.llf, r.params, r.filter_results.forecasts[0, len(y):]


def make_data():
    # Written once (seeded); the fixture files are what the program reads.
    rng = np.random.default_rng(20261215)
    n, lead = 120, 3
    w = n + lead
    t = np.arange(w)
    x1 = 5 + np.sin(2 * np.pi * t / 12) * 3 + rng.normal(0, 1, w)
    x2 = 10 + 0.05 * t + rng.normal(0, 2, w)
    b1 = 2 + np.cumsum(rng.normal(0, 0.08, w))
    b2 = -1 + np.cumsum(rng.normal(0, 0.08, w))
    level = 100 + np.cumsum(rng.normal(0, 0.5, w))
    y = level + b1 * x1 + b2 * x2 + rng.normal(0, 1, w)
    dates = pd.date_range("2000-01-01", periods=w, freq="MS").strftime("%Y-%m-%d")
    reg = pd.DataFrame({"series": "REG", "date": dates, "y": np.round(y, 4), "x1": np.round(x1, 4),
                        "x2": np.round(x2, 4)})
    reg.loc[n:, "y"] = np.nan
    reg.to_csv(os.path.join(here, "ucm_random.csv"), index=False, na_rep="")
    P = 12
    sk = np.r_[[1 - eps] * 4, 4.0, 8.0, [P + eps] * 4]
    B = basis(np.arange(1, P + 1, dtype=float), 3, sk)
    D = B @ null_space(B.sum(axis=0, keepdims=True))
    c = np.cumsum(rng.normal(0, 0.6, (n, D.shape[1])), axis=0) + rng.normal(0, 8, D.shape[1])
    level = 50 + np.cumsum(rng.normal(0, 0.4, n))
    season = np.array([D[i % P] @ c[i] for i in range(n)])
    yy = level + season + rng.normal(0, 0.7, n)
    pd.DataFrame({"series": "SEAS", "date": dates[:n], "y": np.round(yy, 4)}).to_csv(
        os.path.join(here, "ucm_random_season.csv"), index=False)
    return D


if not os.path.exists(os.path.join(here, "ucm_random.csv")):
    make_data()
P = 12
sk = np.r_[[1 - eps] * 4, 4.0, 8.0, [P + eps] * 4]
B = basis(np.arange(1, P + 1, dtype=float), 3, sk)
D = B @ null_space(B.sum(axis=0, keepdims=True))

d = pd.read_csv(os.path.join(here, "ucm_random.csv"))
y, X = d.y.values[:120], d[["x1", "x2"]].values
print("x1 and x2 in one group (hand model)", forecasts(y, X, [2], 3))
print("x1 and x2 each its own group (hand model)", forecasts(y, X, [1, 1], 3))

v = pd.read_csv(os.path.join(here, "ucm_random_season.csv")).y.values
rows = np.array([D[t % P] for t in range(len(v) + 3)])
print("stochastic spline season (hand model)", forecasts(v, rows, [D.shape[1]], 3))

# 3. ucm_random.csv with fixed coefficients constrained to b1 + b2 = 1, a local level and an
#    irregular: by substitution, y - x2 = level + b1 (x1 - x2) + e (statsmodels'
#    UnobservedComponents, the coefficient diffuse); forecasts add x2 back.
from statsmodels.tsa.statespace.structural import UnobservedComponents  # noqa: E402

x1, x2 = X[:, 0], X[:, 1]
m = UnobservedComponents(y - x2[:120], level="local level", irregular=True, exog=(x1 - x2)[:120],
                         mle_regression=False, use_exact_diffuse=True)
r = m.fit(method="lbfgs", maxiter=5000, disp=False)
b1 = r.filtered_state[-1, -1]
print("b1 + b2 = 1", r.params, "b1", b1, "b2", 1 - b1,
      "forecasts", r.get_forecast(3, exog=(x1 - x2)[120:]).predicted_mean + x2[120:])

# 4. ucm_random.csv with x1 as a random spline regressor (degree 2, interior knot at the span's
#    median, boundary knots at the span's smallest and largest values; the basis less its last
#    column moves with one shared variance), x2 fixed, a local level and an irregular; the hand
#    model with x2's coefficient a state without disturbance.
span = x1[:120]
lo, hi = span.min(), span.max()
knot = np.sort(span)[120 // 2]
S = basis(x1, 2, np.r_[[lo - eps] * 3, knot, [hi + eps] * 3])[:, :-1]
print("interior knot", knot)
print("random spline x1, fixed x2 (hand model)", forecasts(y, np.c_[S, x2], [S.shape[1], 1], 3, fixed=[1]))

# 5. ucm_random_season.csv, local level and irregular with a deterministic spline season of
#    length 12, degree 3, knots 4 and 8 and the knot groups {1, 12} and {6, 7} (each group's
#    positions take one value): its columns span the null space of the sum and the group
#    differences; statsmodels' UnobservedComponents with them as fixed regressors.
C = np.vstack([B.sum(axis=0), B[0] - B[11], B[5] - B[6]])
Dg = B @ null_space(C)
rows = np.array([Dg[t % P] for t in range(len(v) + 3)])
m = UnobservedComponents(v, level="local level", irregular=True, exog=rows[:len(v)], mle_regression=False,
                         use_exact_diffuse=True)
r = m.fit(method="lbfgs", maxiter=5000, disp=False)
print("spline season with knot groups", r.params, r.get_forecast(3, exog=rows[len(v):]).predicted_mean)
