#!/usr/bin/python3
# Aggregate component series, random-coefficient and spline-season series at fixed parameters,
# made with statsmodels:
#   /usr/bin/python3 make_aggregate_reference.py > aggregate_reference.json
# Each model runs over the series followed by a lead of missing values, so that the smoothed
# state there is the forecast of the state. Each series is a combination c'a(t) of the smoothed
# state (the fixed regression coefficients are constant diffuse states), with variance
# c'V(t)c from the smoothed state covariance.
import json
import numpy as np
import pandas as pd
import warnings
from scipy.interpolate import BSpline
from scipy.linalg import null_space
from statsmodels.tsa.statespace.mlemodel import MLEModel
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
data = pd.read_csv("series.csv")
series = lambda name: data[data.series == name].value.to_numpy(float)
out = {}


def combination(r, rows):
    """Value and variance of rows[t] . state(t) for every t (rows: T x k)."""
    a = r.smoothed_state.T
    V = r.smoothed_state_cov
    value = np.einsum("tk,tk->t", rows, a)
    var = np.einsum("tk,klt,tl->t", rows, V, rows)
    return value.tolist(), var.tolist()


def unobserved(y, x, lead, params, **kw):
    y = np.concatenate([y, np.full(lead, np.nan)])
    m = UnobservedComponents(y, exog=x, mle_regression=False, use_exact_diffuse=True, **kw)
    m.ssm.tolerance = 0
    return m, m.smooth(params)


# log AirPassengers: irregular, level, slope, dummy season of 12, AR(1) and a step from 1954
# with its coefficient fixed; lead 12. statsmodels' state: level, slope, season (11), AR,
# coefficient.
air = np.log(series("AirPassengers"))
step = (np.arange(156) >= 60).astype(float)
p = [1.0e-4, 3.0e-4, 1.0e-6, 5.0e-4, 2.0e-4, 0.6]
m, r = unobserved(air, step, 12, p, level="lltrend", seasonal=12, autoregressive=1)
k = m.k_states
rows = {name: np.zeros((156, k)) for name in ("trend", "regression", "cycles", "signal")}
for name in rows:
    rows[name][:, 0] = 1.0
for name in ("regression", "cycles", "signal"):
    rows[name][:, k - 1] = step
for name in ("cycles", "signal"):
    rows[name][:, 13] = 1.0
rows["signal"][:, 2] = 1.0
out["air"] = {"params": {"irregular": p[0], "level": p[1], "slope": p[2], "season": p[3], "ar_variance": p[4],
                         "ar": p[5]}, "lead": 12}
for name, c in rows.items():
    out["air"][name], out["air"][name + "_var"] = combination(r, c)

# USAccDeaths: irregular, level, dummy season of 12, a damped cycle (diffuse, as statsmodels
# starts it) and a fixed-coefficient pulse at 1975-07; lead 6. State: level, season (11),
# cycle (2), coefficient.
deaths = series("USAccDeaths")
pulse = np.zeros(78)
pulse[30] = 1.0
p = [60000.0, 20000.0, 3000.0, 30000.0, 2 * np.pi / 30, 0.8]
m, r = unobserved(deaths, pulse, 6, p, level="llevel", seasonal=12, cycle=True, stochastic_cycle=True,
                  damped_cycle=True)
k = m.k_states
rows = {name: np.zeros((78, k)) for name in ("trend", "regression", "cycles", "signal")}
for name in rows:
    rows[name][:, 0] = 1.0
for name in ("regression", "cycles", "signal"):
    rows[name][:, k - 1] = pulse
for name in ("cycles", "signal"):
    rows[name][:, 12] = 1.0
rows["signal"][:, 1] = 1.0
out["deaths"] = {"params": {"irregular": p[0], "level": p[1], "season": p[2], "cycle": p[3], "frequency": p[4],
                            "damping": p[5]}, "lead": 6}
for name, c in rows.items():
    out["deaths"][name], out["deaths"][name + "_var"] = combination(r, c)


class StateSpace(MLEModel):
    """A hand-built model: y(t) = Z(t) a(t) + e, a(t+1) = a(t) + n, all states diffuse."""

    def __init__(self, y, Z, irregular, variances):
        k = Z.shape[0]
        super().__init__(y, k_states=k, k_posdef=k)
        self.ssm.tolerance = 0
        self["design"] = Z[None, :, :]
        self["obs_cov", 0, 0] = irregular
        self["transition"] = np.eye(k)
        self["selection"] = np.eye(k)
        self["state_cov"] = np.diag(variances)
        self.ssm.initialize_diffuse()


# Nile with a random-walk coefficient on x(t) = 1 + (t mod 7) / 3, beside a local level; lead
# 3. State: level, coefficient.
nile = series("Nile")
x = 1 + (np.arange(103) % 7) / 3.0
y = np.concatenate([nile, np.full(3, np.nan)])
Z = np.vstack([np.ones(103), x])
p = {"irregular": 15099.0, "level": 1469.1, "coefficient": 40.0}
r = StateSpace(y, Z, p["irregular"], [p["level"], p["coefficient"]]).smooth([])
out["nile_random"] = {"params": p, "lead": 3, "x": x.tolist()}
one = np.zeros((103, 2))
one[:, 1] = 1.0
out["nile_random"]["coefficient"], out["nile_random"]["coefficient_var"] = combination(r, one)
effect = np.zeros((103, 2))
effect[:, 1] = x
out["nile_random"]["effect"], out["nile_random"]["effect_var"] = combination(r, effect)
out["nile_random"]["regression"], out["nile_random"]["regression_var"] = combination(r, Z.T)

# USAccDeaths with a stochastic spline season of 12 (cubic, knots at positions 4 and 8, offset
# 1) beside a local level; lead 6. The season's columns: the cubic B-spline basis over the
# positions 1..12, constrained to sum to zero over a season (an orthonormal basis of that
# null space; the component does not depend on which one when the columns' random walks share
# a variance).
P, Q = 12, 3
eps = 1.053671212772351e-8
knots = np.concatenate([np.full(Q + 1, 1 - eps), [4.0, 8.0], np.full(Q + 1, P + eps)])
B = BSpline.design_matrix(np.arange(1, P + 1, dtype=float), knots, Q).toarray()
C = B.sum(axis=0)[None, :]
D = B @ null_space(C)
cols = np.array([D[t % P] for t in range(78)])
y = np.concatenate([deaths, np.full(6, np.nan)])
Z = np.vstack([np.ones(78), cols.T])
p = {"irregular": 80000.0, "level": 30000.0, "season": 200.0}
z = cols.shape[1]
r = StateSpace(y, Z, p["irregular"], [p["level"]] + [p["season"]] * z).smooth([])
season = np.hstack([np.zeros((78, 1)), cols])
out["deaths_spline"] = {"params": p, "lead": 6, "columns": z}
out["deaths_spline"]["season"], out["deaths_spline"]["season_var"] = combination(r, season)
out["deaths_spline"]["signal"], out["deaths_spline"]["signal_var"] = combination(r, Z.T)


def exact_variances(Z, irregular, variances, n, rows):
    """Var(rows[t] . a(t) | y) over the sample from the model as one regression: a(0) flat,
    the disturbances n(0..n-2) with their variances, a(t) = a(0) + n(0) + ... + n(t-1)."""
    k = Z.shape[0]
    N = k * n
    H = np.zeros((n, N))
    for t in range(n):
        for s in range(t + 1):
            H[t, s * k:(s + 1) * k] = Z[:, t]
    precision = H.T @ H / irregular
    for s in range(1, n):
        precision[s * k:(s + 1) * k, s * k:(s + 1) * k] += np.diag(1 / np.asarray(variances))
    cov = np.linalg.inv(precision)
    out = []
    for t in range(n):
        c = np.zeros(N)
        for s in range(t + 1):
            c[s * k:(s + 1) * k] = rows[t]
        out.append(float(c @ cov @ c))
    return out


# statsmodels' exact diffuse smoother gives these variances 0.02 to 0.05 per cent too small
# while the diffuse phase lasts (the first 6 times); the model written as one regression gives
# them exactly, and agrees with statsmodels after that phase.
for name, rows in (("season", season), ("signal", Z.T)):
    exact = exact_variances(Z, p["irregular"], [p["level"]] + [p["season"]] * z, 72, rows)
    peer = out["deaths_spline"][name + "_var"]
    assert all(abs(a - b) <= 1e-8 * abs(b) for a, b in zip(exact[6:], peer[6:72]))
    out["deaths_spline"][name + "_var"][:72] = exact
print(json.dumps(out, indent=1))
