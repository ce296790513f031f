#!/usr/bin/python3
# The one-step (predicted) component series at fixed parameters, made with statsmodels:
#   /usr/bin/python3 make_filtered_reference.py > filtered_reference.json
# Each model runs over the series followed by a lead of missing values, so that the predicted
# state there is the forecast. Each series is a combination c'a(t|t-1) of the predicted state
# (the fixed regression coefficients are constant diffuse states), with variance c'P(t|t-1)c;
# "first" is the first time after the diffuse periods, from which the values are compared.
import json
import numpy as np
import pandas as pd
import warnings
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
data = pd.read_csv("series.csv")
series = lambda name: data[data.series == name].value.to_numpy(float)
out = {}


def combination(r, rows):
    """Value and variance of rows[t] . a(t|t-1) for every t (rows: T x k)."""
    T = rows.shape[0]
    a = r.predicted_state[:, :T].T
    P = r.predicted_state_cov[:, :, :T]
    value = np.einsum("tk,tk->t", rows, a)
    var = np.einsum("tk,klt,tl->t", rows, P, rows)
    return value.tolist(), var.tolist()


def unobserved(y, x, lead, params, **kw):
    y = np.concatenate([y, np.full(lead, np.nan)])
    m = UnobservedComponents(y, exog=x, mle_regression=False, use_exact_diffuse=True, **kw)
    m.ssm.tolerance = 0
    return m, m.filter(params)


def unit(T, k, *columns):
    rows = np.zeros((T, k))
    for c in columns:
        rows[:, c] = 1.0
    return rows


# log AirPassengers: irregular, level, slope, dummy season of 12, AR(1) and a step from 1954
# with its coefficient fixed; lead 12. State: level, slope, season (11), AR, coefficient.
air = np.log(series("AirPassengers"))
step = (np.arange(156) >= 60).astype(float)
p = [1.0e-4, 3.0e-4, 1.0e-6, 5.0e-4, 2.0e-4, 0.6]
m, r = unobserved(air, step, 12, p, level="lltrend", seasonal=12, autoregressive=1)
k = m.k_states
rows = {"level": unit(156, k, 0), "slope": unit(156, k, 1), "season": unit(156, k, 2), "ar": unit(156, k, 13),
        "coefficient": unit(156, k, k - 1), "signal": unit(156, k, 0, 2, 13)}
rows["signal"][:, k - 1] = step
out["air"] = {"params": {"irregular": p[0], "level": p[1], "slope": p[2], "season": p[3], "ar_variance": p[4],
                         "ar": p[5]}, "lead": 12, "first": int(r.nobs_diffuse)}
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
rows = {"level": unit(78, k, 0), "season": unit(78, k, 1), "cycle": unit(78, k, 12),
        "coefficient": unit(78, k, k - 1), "trend": unit(78, k, 0), "cycles": unit(78, k, 0, 12)}
rows["cycles"][:, k - 1] = pulse
out["deaths"] = {"params": {"irregular": p[0], "level": p[1], "season": p[2], "cycle": p[3], "frequency": p[4],
                            "damping": p[5]}, "lead": 6, "first": int(r.nobs_diffuse)}
for name, c in rows.items():
    out["deaths"][name], out["deaths"][name + "_var"] = combination(r, c)

# Nile, local level (no regressor); lead 3: the smoothed level with its variance, and the
# forecasts of the series with theirs. A model with a regressor that is constant over the
# sample has the same level plus coefficient, and where the regressor keeps its value, the same
# forecasts.
nile = series("Nile")
m = UnobservedComponents(np.concatenate([nile, np.full(3, np.nan)]), level="llevel", use_exact_diffuse=True)
m.ssm.tolerance = 0
r = m.smooth([15099.0, 1469.1])
out["nile_level"] = {"params": {"irregular": 15099.0, "level": 1469.1}, "lead": 3,
                     "level": r.smoothed_state[0].tolist(), "level_var": r.smoothed_state_cov[0, 0].tolist(),
                     "forecast": r.forecasts[0, 100:].tolist(), "forecast_var": r.forecasts_error_cov[0, 0, 100:].tolist()}

print(json.dumps(out, indent=1))
