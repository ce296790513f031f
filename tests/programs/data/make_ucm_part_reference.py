# Peer values for eng_ucm_component_series.qtx, from statsmodels at the models' fixed values
# (ucm_part_models/): each component series is a combination c'a(t) of the smoothed state, the
# fixed coefficients being constant diffuse states, with variance c'V(t)c; each model runs
# over its series followed by missing values over the lead, so that the smoothed state there
# is the state's forecast. Prints the _PREDICT_ and _STD_ values the .expect file checks.
# 1. log AirPassengers (AGGREG): irregular, level, slope, dummy season of 12, AR(1) and a
#    step from 1954: the four aggregates, taken back from the log as the engine takes every
#    component (the mean exp(v + q/2) and its standard error).
# 2. Nile (RANDCOEF): level and a random-walk coefficient of x(t) = 1 + (t mod 7) / 3: the
#    coefficient and its effect x(t) b(t), on the model's scale.
# 3. USAccDeaths (SPLSEAS): level and a stochastic spline season (12, cubic, knots 4 and 8):
#    the season's columns from scipy's B-splines and the null space of its sum (any orthonormal
#    basis of it gives the same component, the columns sharing one variance).
# 4. BJsales (SPLINPUT): local linear trend and a degree-2 spline of lead3 with the interior
#    knot 12, its basis columns less the last as fixed coefficients: the input's effect (its
#    basis row times the coefficients, the variance from their covariance).
# Run: /usr/bin/python3 make_ucm_part_reference.py > make_ucm_part_reference.py.out
import os
import warnings

import numpy as np
import pandas as pd
from scipy.interpolate import BSpline
from scipy.linalg import null_space
from statsmodels.tsa.statespace.mlemodel import MLEModel
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
eps = 1.053671212772351e-8


def combination(r, rows):
    value = np.einsum("tk,tk->t", rows, r.smoothed_state.T)
    var = np.einsum("tk,klt,tl->t", rows, r.smoothed_state_cov, rows)
    return value, var


def show(title, dates, value, std, at):
    print(title)
    for t in at:
        print("  %s %.17g %.17g" % (dates[t], value[t], std[t]))


class RandomWalks(MLEModel):
    """y(t) = Z(t) a(t) + e, a(t+1) = a(t) + n: every state a random walk, all diffuse."""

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


def basis(x, degree, knots):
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


# 1.
d = pd.read_csv(os.path.join(here, "ucm_parts_air.csv"))
y = np.log(d.air.to_numpy(float))
step = d.step.to_numpy(float)
m = UnobservedComponents(y, exog=step, mle_regression=False, use_exact_diffuse=True, level="lltrend", seasonal=12,
                         autoregressive=1)
m.ssm.tolerance = 0
r = m.smooth([1e-4, 3e-4, 1e-6, 5e-4, 2e-4, 0.6])
k = m.k_states  # level, slope, season (11), AR, step's coefficient
rows = {}
for name, parts in (("Smoothed Trend", [0]), ("Smoothed Trend and Regression", [0, k - 1]),
                    ("Smoothed Trend Reg AR Cycles", [0, 13, k - 1]), ("Smoothed All But Irregular", [0, 2, 13, k - 1])):
    c = np.zeros((156, k))
    for i in parts:
        c[:, i] = step if i == k - 1 else 1.0
    v, q = combination(r, c)
    mean = np.exp(v + q / 2)
    show("air " + name, d.date, mean, mean * np.sqrt(np.expm1(q)), [0, 59, 60, 143, 155])

# 1b. The same model's one-step series: the level and the season given the values before each
#    time (the predicted state, statsmodels' filter), taken back from the log likewise, from the
#    end of the diffuse start-up (1954-02, the step's first value resolving the last element);
#    and the step's coefficient, the same at every time: its estimate given the whole sample,
#    on the model's scale.
f = m.filter([1e-4, 3e-4, 1e-6, 5e-4, 2e-4, 0.6])
print("air first one-step time", d.date[f.nobs_diffuse])
for name, i in (("Filtered Level", 0), ("Filtered Season", 2)):
    v, q = f.predicted_state[i, :156], f.predicted_state_cov[i, i, :156]
    mean = np.exp(v + q / 2)
    show("air " + name, d.date, mean, mean * np.sqrt(np.expm1(q)), [61, 100, 143, 155])
show("air Coefficient step", d.date, r.smoothed_state[k - 1], np.sqrt(r.smoothed_state_cov[k - 1, k - 1]),
     [0, 100, 155])

# 2.
d = pd.read_csv(os.path.join(here, "ucm_parts_nile.csv"))
x = d.x.to_numpy(float)
Z = np.vstack([np.ones(103), x])
r = RandomWalks(d.nile.to_numpy(float), Z, 15099.0, [1469.1, 40.0]).smooth([])
for name, c in (("Coefficient x", np.c_[np.zeros(103), np.ones(103)]), ("x", np.c_[np.zeros(103), x])):
    v, q = combination(r, c)
    show("nile " + name, d.date, v, np.sqrt(q), [0, 50, 99, 102])

# 3.
d = pd.read_csv(os.path.join(here, "monthly.csv"))
d = d[d.series == "USAccDeaths"]
y = np.r_[d.value.to_numpy(float), np.full(6, np.nan)]
dates = list(d.date) + ["1979-%02d-01" % i for i in range(1, 7)]
P = 12
B = basis(np.arange(1, P + 1, dtype=float), 3, np.r_[[1 - eps] * 4, 4.0, 8.0, [P + eps] * 4])
D = B @ null_space(B.sum(axis=0, keepdims=True))
cols = np.array([D[t % P] for t in range(78)])
Z = np.vstack([np.ones(78), cols.T])
r = RandomWalks(y, Z, 80000.0, [30000.0] + [200.0] * cols.shape[1]).smooth([])
v, q = combination(r, np.c_[np.zeros(78), cols])
# Past the diffuse phase (the first 6 months, where statsmodels' exact diffuse smoother gives
# variances a little small; tests/ucm/data/make_aggregate_reference.py shows it).
show("deaths Smoothed Spline Season", dates, v, np.sqrt(q), [6, 40, 71, 77])

# 4.
d = pd.read_csv(os.path.join(here, "ucm_bjsales.csv"))
x = d.lead3.to_numpy(float)
span = x[3:150]
X = basis(x, 2, np.r_[[span.min() - eps] * 3, 12.0, [span.max() + eps] * 3])[:, :-1]
y = np.r_[d.sales.to_numpy(float)[3:150], np.full(3, np.nan)]
m = UnobservedComponents(y, exog=X[3:153], mle_regression=False, use_exact_diffuse=True, level="lltrend")
m.ssm.tolerance = 0
r = m.smooth([1.0, 0.2, 0.01])
# The coefficients are constant states: their estimate and covariance given the whole sample
# are those of the last sample time (statsmodels' smoother moves that covariance by up to 0.1
# per cent going back in time, the coefficients being nearly collinear with the trend).
b = r.smoothed_state[2:, 146]
G = r.smoothed_state_cov[2:, 2:, 146]
v = X[3:153] @ b
q = np.einsum("tk,kl,tl->t", X[3:153], G, X[3:153])
show("bjsales lead3", list(d.date[3:153]), v, np.sqrt(q), [0, 73, 146, 149])
