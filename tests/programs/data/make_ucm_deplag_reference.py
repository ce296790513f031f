# Peer forecasts for eng_ucm_deplag.qtx: BJsales (rows 4 to 150) with a local level, an
# irregular, one lag of the series itself and the leading indicator lead3:
#   sales(t) = phi sales(t-1) + level(t) + beta lead3(t) + e(t),
# conditional on the first value. statsmodels' UnobservedComponents has no lags of the series,
# so the model is written out by hand as an MLEModel (the lag as a time-varying intercept, the
# level and beta diffuse states); the forecasts of the three months whose indicator values are
# known go on from the filtered level and beta by the recursion above.
# Run: /usr/bin/python3 make_ucm_deplag_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.mlemodel import MLEModel

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))


class LaggedDependent(MLEModel):
    """The lag as time-varying intercept; states: the level, then one coefficient per column
    of X (a vector x: one column), all diffuse."""

    def __init__(self, y, X):
        X = np.asarray(X, dtype=float).reshape(len(X), -1)
        k = 1 + X.shape[1]
        super().__init__(y[1:], k_states=k, k_posdef=k)
        self.y = y
        design = np.zeros((1, k, len(y) - 1))
        design[0, 0, :] = 1
        design[0, 1:, :] = X[1:len(y)].T
        self["design"] = design
        self["transition"] = np.eye(k)
        self["selection"] = np.eye(k)
        self.ssm.initialize_diffuse()

    @property
    def start_params(self):
        return np.r_[1.0, 0.1, 0.5]

    def transform_params(self, u):
        return np.r_[u[:2] ** 2, u[2]]

    def untransform_params(self, c):
        return np.r_[np.sqrt(c[:2]), c[2]]

    def update(self, params, **kwargs):
        params = super().update(params, **kwargs)
        self["obs_cov", 0, 0] = params[0]
        self["state_cov"] = np.diag([params[1], 0.0])
        self["obs_intercept"] = (params[2] * self.y[:-1])[None, :]


d = pd.read_csv(os.path.join(here, "ucm_bjsales.csv"))
y, x = d.sales.values[3:150], d.lead3.values[3:153]
m = LaggedDependent(y, x)
r = m.fit(method="lbfgs", maxiter=5000, disp=False)
sigma2, level_var, phi = r.params
level, beta = r.filtered_state[:, -1]
out, last = [], y[-1]
for h in range(3):
    last = phi * last + level + beta * x[len(y) + h]
    out.append(last)
print("params", r.params, "level", level, "beta", beta, "forecasts", out)


# 2. ucm_random_deplag.csv (simulated, seeded; written when absent): one lag of the series with a
#    local level and an input x whose coefficient follows a random walk,
#      y(t) = phi y(t-1) + level(t) + beta(t) x(t) + e(t),
#    again conditional on the first value; the hand model has level and beta as diffuse random
#    walks and the lag as time-varying intercept. Forecasts of the three months whose x is known.
class LaggedRandomCoefficient(LaggedDependent):
    @property
    def start_params(self):
        return np.r_[1.0, 0.1, 0.01, 0.5]

    def transform_params(self, u):
        return np.r_[u[:3] ** 2, u[3]]

    def untransform_params(self, c):
        return np.r_[np.sqrt(c[:3]), c[3]]

    def update(self, params, **kwargs):
        params = MLEModel.update(self, params, **kwargs)
        self["obs_cov", 0, 0] = params[0]
        self["state_cov"] = np.diag([params[1], params[2]])
        self["obs_intercept"] = (params[3] * self.y[:-1])[None, :]


path = os.path.join(here, "ucm_random_deplag.csv")
if not os.path.exists(path):
    rng = np.random.default_rng(20261215)
    n = 123
    xs = np.round(5 + 2 * np.sin(np.arange(n) / 5) + rng.normal(0, 1, n), 4)
    level = 20 + np.cumsum(rng.normal(0, 0.5, n))
    b = 2 + np.cumsum(rng.normal(0, 0.1, n))
    ys = np.zeros(n)
    prev = 60.0
    for t in range(n):
        prev = ys[t] = 0.5 * prev + level[t] + b[t] * xs[t] + rng.normal(0, 1)
    dates = pd.date_range("2000-01-01", periods=n, freq="MS").strftime("%Y-%m-%d")
    pd.DataFrame({"series": "LAGRND", "date": dates, "y": np.round(ys, 4), "x": xs}).iloc[:].assign(
        y=lambda f: f.y.where(f.index < n - 3)).to_csv(path, index=False)
d = pd.read_csv(path)
y, x = d.y.values[:120], d.x.values
m = LaggedRandomCoefficient(y, x)
r = m.fit(method="lbfgs", maxiter=5000, disp=False)
phi = r.params[3]
level, beta = r.filtered_state[:, -1]
out, last = [], y[-1]
for h in range(3):
    last = phi * last + level + beta * x[len(y) + h]
    out.append(last)
print("random coefficient: params", r.params, "llf", r.llf, "forecasts", out)


# 3. USAccDeaths with one lag of the series, a local level and a deterministic spline season
#    (length 12, degree 3, knots 4 and 8: five columns D(t), built here by scipy as in
#    make_ucm_spline_reference.py):
#      y(t) = phi y(t-1) + level(t) + D(t)'b + e(t),
#    conditional on the first value; the hand model has the level and b as diffuse states (b
#    without disturbance). Forecasts of the next three months.
class LaggedSeason(LaggedDependent):
    @property
    def start_params(self):
        return np.r_[10000.0, 1000.0, 0.5]

    def transform_params(self, u):
        return np.r_[u[:2] ** 2, u[2]]

    def untransform_params(self, c):
        return np.r_[np.sqrt(c[:2]), c[2]]

    def update(self, params, **kwargs):
        params = MLEModel.update(self, params, **kwargs)
        self["obs_cov", 0, 0] = params[0]
        q = np.zeros((self.k_states, self.k_states))
        q[0, 0] = params[1]
        self["state_cov"] = q
        self["obs_intercept"] = (params[2] * self.y[:-1])[None, :]


from scipy.linalg import null_space  # noqa: E402

from make_ucm_spline_reference import basis  # noqa: E402

eps = 1.053671212772351e-8
y = pd.read_csv(os.path.join(here, "monthly.csv"))
y = y[y.series == "USAccDeaths"].value.values.astype(float)
P = 12
B = basis(np.arange(1, P + 1, dtype=float), 3, np.r_[[1 - eps] * 4, 4.0, 8.0, [P + eps] * 4])
Dm = B @ null_space(B.sum(axis=0, keepdims=True))
D = np.array([Dm[t % P] for t in range(len(y) + 3)])
m = LaggedSeason(y, D)
r = m.fit(method="lbfgs", maxiter=5000, disp=False)
r = m.fit(start_params=r.params, method="nm", maxiter=20000, xtol=1e-10, ftol=1e-12, disp=False)
phi = r.params[2]
state = r.filtered_state[:, -1]
out, last = [], y[-1]
for h in range(3):
    last = phi * last + state[0] + D[len(y) + h] @ state[1:]
    out.append(last)
print("spline season: params", r.params, "llf", r.llf, "forecasts", out)


# 4. The same with a stochastic spline season (its five coefficients random walks, each with the
#    season's disturbance variance), every parameter fixed as DEPLAGSSEAS.xml gives them:
#    irregular 110000, level 31000, season 200, phi -0.24. The hand model's season states get
#    that variance; forecasts go on from the filtered states (random walks: their last values).
class LaggedStochasticSeason(LaggedSeason):
    def update(self, params, **kwargs):
        params = MLEModel.update(self, params, **kwargs)
        self["obs_cov", 0, 0] = params[0]
        q = np.eye(self.k_states) * params[3]
        q[0, 0] = params[1]
        self["state_cov"] = q
        self["obs_intercept"] = (params[2] * self.y[:-1])[None, :]


m = LaggedStochasticSeason(y, D)
r = m.smooth([110000.0, 31000.0, -0.24, 200.0])
state = r.filtered_state[:, -1]
out, last = [], y[-1]
for h in range(3):
    last = -0.24 * last + state[0] + D[len(y) + h] @ state[1:]
    out.append(last)
print("stochastic spline season: llf", r.llf, "forecasts", out)


# 5. ucm_random.csv with one lag of the series, a local level and x1, x2 with fixed coefficients
#    constrained to b1 + b2 = 1 (DEPLAGCON.xml):
#      y(t) = phi y(t-1) + level(t) + x2(t) + b1 (x1(t) - x2(t)) + e(t),
#    conditional on the first value; the hand model has x2 and the lag in the intercept, the
#    level and b1 as diffuse states. Forecasts of the three months whose inputs are known.
class LaggedConstrained(LaggedDependent):
    def __init__(self, y, X, offset):
        super().__init__(y, X)
        self.offset = offset

    def update(self, params, **kwargs):
        params = MLEModel.update(self, params, **kwargs)
        self["obs_cov", 0, 0] = params[0]
        self["state_cov"] = np.diag([params[1], 0.0])
        self["obs_intercept"] = (params[2] * self.y[:-1] + self.offset[1:len(self.y)])[None, :]


d = pd.read_csv(os.path.join(here, "ucm_random.csv"))
y, x1, x2 = d.y.values[:120], d.x1.values, d.x2.values
m = LaggedConstrained(y, x1 - x2, x2)
r = m.fit(method="lbfgs", maxiter=5000, disp=False)
r = m.fit(start_params=r.params, method="nm", maxiter=20000, xtol=1e-10, ftol=1e-12, disp=False)
phi = r.params[2]
level, b1 = r.filtered_state[:, -1]
out, last = [], y[-1]
for h in range(3):
    t = len(y) + h
    last = phi * last + level + x2[t] + b1 * (x1[t] - x2[t])
    out.append(last)
print("constrained inputs: params", r.params, "llf", r.llf, "b1", b1, "b2", 1 - b1, "forecasts", out)


# 6. USAccDeaths with one lag of the series, a local level and a dummy block season of length 4
#    whose value holds for blocks of 3 months (offset 1), every parameter fixed as
#    DEPLAGBLOCK.xml gives them: irregular 100000, level 30000, season 5000, phi 0.3. The
#    season moves on in the transition from month t to t + 1 when t + 1 is a multiple of 3
#    (t counted from the series' first month; the hand model's time 0 is the second month).
class LaggedBlockSeason(MLEModel):
    def __init__(self, y, length, block, offset, phi, variances):
        k = length
        super().__init__(y[1:], k_states=k, k_posdef=k)
        n = len(y) - 1
        self.y, self.phi, self.variances = y, phi, variances
        design = np.zeros((1, k))
        design[0, 0] = design[0, 1] = 1
        self["design"] = design
        hold = np.eye(k)
        advance = np.eye(k)
        advance[1:, 1:] = 0
        advance[1, 1:] = -1
        for i in range(2, k):
            advance[i, i - 1] = 1
        T = np.zeros((k, k, n))
        for t in range(n):
            T[:, :, t] = advance if (t + 1 + offset) % block == 0 else hold
        self["transition"] = T
        self["selection"] = np.eye(k)
        self.ssm.initialize_diffuse()

    def update(self, params, **kwargs):
        params = super().update(params, **kwargs)
        irregular, level, season = self.variances
        self["obs_cov", 0, 0] = irregular
        q = np.zeros((self.k_states, self.k_states))
        q[0, 0], q[1, 1] = level, season
        self["state_cov"] = q
        self["obs_intercept"] = (self.phi * self.y[:-1])[None, :]
        return params


y = pd.read_csv(os.path.join(here, "monthly.csv"))
y = y[y.series == "USAccDeaths"].value.values.astype(float)
length, block, offset, phi = 4, 3, 1, 0.3
m = LaggedBlockSeason(y, length, block, offset, phi, (100000.0, 30000.0, 5000.0))
r = m.smooth([])
# The forecasts go on from the predicted state of the first month after the series by the
# recursion (the intercept of the lag needs the forecasts themselves).
hold, advance = np.eye(length), m["transition"][:, :, 2 - offset]
state, last, out = r.predicted_state[:, -1], y[-1], []
for h in range(3):
    last = phi * last + state[0] + state[1]
    out.append(last)
    state = (advance if (len(y) - 1 + h + 1 + offset) % block == 0 else hold) @ state
print("block season: llf", r.llf, "forecasts", out)


# 7. USAccDeaths with a local level and the lags 1 and 12 of the series in one factor whose two
#    coefficients are constrained to sum to 0.8 (DEPLAGPAR.xml), c12 = 0.8 - c1. The lags'
#    pre-sample values are diffuse, so the likelihood is not the one conditional on the first
#    twelve values: the hand model keeps the series and its eleven predecessors in the state as
#    the engine does (states: irregular, level, u(t) .. u(t-11); u(t+1) = level(t) + eta(t) +
#    e(t+1) + c1 u(t) + c12 u(t-11); y(t) = u(t)), with exact diffuse level and lags. Forecasts
#    of the next three months by the recursion from the filtered level.
from statsmodels.tsa.statespace.initialization import Initialization  # noqa: E402


class SeriesInState(MLEModel):
    def __init__(self, y, lags=12):
        k = 2 + lags
        super().__init__(y, k_states=k, k_posdef=k)
        self.L = lags
        z = np.zeros((1, k))
        z[0, 2] = 1
        self["design"] = z
        self["selection"] = np.eye(k)
        self["obs_cov"] = np.zeros((1, 1))
        init = Initialization(k)
        init.set(0, "known", constant=[0.0], stationary_cov=np.zeros((1, 1)))
        init.set((1, k), "diffuse")
        self.ssm.initialization = init

    @property
    def start_params(self):
        return np.r_[50000.0, 20000.0, 0.2]

    def transform_params(self, u):
        return np.r_[u[:2] ** 2, u[2]]

    def untransform_params(self, c):
        return np.r_[np.sqrt(c[:2]), c[2]]

    def update(self, params, **kwargs):
        params = super().update(params, **kwargs)
        irregular, level, c1 = params
        k = self.k_states
        T = np.zeros((k, k))
        T[1, 1] = T[2, 1] = 1
        T[2, 2], T[2, 1 + self.L] = c1, 0.8 - c1
        for i in range(1, self.L):
            T[2 + i, 1 + i] = 1
        self["transition"] = T
        Q = np.zeros((k, k))
        Q[0, 0] = Q[0, 2] = Q[2, 0] = irregular
        Q[1, 1] = Q[1, 2] = Q[2, 1] = level
        Q[2, 2] = irregular + level
        self["state_cov"] = Q


m = SeriesInState(y)
r = m.fit(method="lbfgs", maxiter=5000, disp=False)
r = m.fit(start_params=r.params, method="nm", maxiter=20000, xtol=1e-10, ftol=1e-12, disp=False)
c1 = r.params[2]
level = r.filtered_state[1, -1]
ext = list(y)
for h in range(3):
    ext.append(c1 * ext[-1] + (0.8 - c1) * ext[-12] + level)
print("lags 1 and 12 summing to 0.8: params", r.params, "c12", 0.8 - c1, "llf", r.llf, "forecasts", ext[-3:])
