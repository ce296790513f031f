#!/usr/bin/python3
# Reference values of the UCM tests, made with statsmodels (Debian python3-statsmodels 0.13.5):
#   /usr/bin/python3 make_reference.py > reference.json
# statsmodels' exact diffuse log-likelihood omits d/2 log(2 pi) that our form-0 likelihood
# keeps (its constant counts N - d observations); the tests add it.
import json
import numpy as np
import pandas as pd
import warnings
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
data = pd.read_csv("series.csv")
nile = data[data.series == "Nile"].value.to_numpy(float)
air = np.log(data[data.series == "AirPassengers"].value.to_numpy(float))
out = {}

# Nile, local level, at the published (15099, 1469.1) and at the maximum.
m = UnobservedComponents(nile, level="llevel", use_exact_diffuse=True)
r = m.smooth([15099.0, 1469.1])
out["nile_fixed"] = {
    "params": [15099.0, 1469.1],
    "llf": float(r.llf),
    "smoothed_level": r.smoothed_state[0].tolist(),
    "smoothed_level_var": r.smoothed_state_cov[0, 0].tolist(),
    "filtered_level": r.filtered_state[0].tolist(),
    "forecast_mean": r.get_forecast(5).predicted_mean.tolist(),
    "forecast_var": r.get_forecast(5).var_pred_mean.tolist(),
}
f = m.fit(disp=False, method="lbfgs", maxiter=500)
# Standard errors from the numerical Hessian of the log-likelihood at the published maximum
# (statsmodels' default covariance is the outer product of gradients, 2590 and 846).
h = m.fit([15098.5, 1469.18], disp=False, cov_type="approx", maxiter=0)
out["nile_mle"] = {"params": f.params.tolist(), "llf": float(f.llf), "bse_opg": f.bse.tolist(),
                   "bse_hessian": h.bse.tolist()}

# Nile with a step regressor from 1899 (index 28) whose coefficient is in the diffuse state,
# like our augmented regression coefficients.
step = (np.arange(100) >= 28).astype(float)
m = UnobservedComponents(nile, level="llevel", exog=step, mle_regression=False, use_exact_diffuse=True)
r = m.smooth([15099.0, 1469.1])
out["nile_step"] = {
    "params": [15099.0, 1469.1],
    "llf": float(r.llf),
    "beta": float(r.smoothed_state[1][-1]),
    "beta_var": float(r.smoothed_state_cov[1, 1][-1]),
    "smoothed_level": r.smoothed_state[0].tolist(),
    "forecast_mean": r.get_forecast(3, exog=np.ones(3)).predicted_mean.tolist(),
    "forecast_var": r.get_forecast(3, exog=np.ones(3)).var_pred_mean.tolist(),
}

# Nile, level plus a stationary AR(1) component and no irregular: params are the level
# variance, the AR disturbance variance and the coefficient.
m = UnobservedComponents(nile, level=True, stochastic_level=True, irregular=False, autoregressive=1,
                         use_exact_diffuse=True)
r = m.smooth([1469.1, 11324.25, 0.5])
f = m.fit(disp=False, method="lbfgs", maxiter=1000)
out["nile_ar"] = {"params": [1469.1, 11324.25, 0.5], "llf": float(r.llf), "mle": f.params.tolist(),
                  "mle_llf": float(f.llf)}

# log AirPassengers: level, slope and dummy season of 12 at the maximum (notes' values).
m = UnobservedComponents(air, level="lltrend", seasonal=12, use_exact_diffuse=True)
f = m.fit(disp=False, method="lbfgs", maxiter=1000)
fc = f.get_forecast(24)
out["air_bsm"] = {
    "params": f.params.tolist(),
    "llf": float(f.llf),
    "forecast_mean": fc.predicted_mean.tolist(),
    "forecast_var": fc.var_pred_mean.tolist(),
    "smoothed_level": f.smoothed_state[0].tolist(),
}
# The trigonometric season of 12: statsmodels keeps a degenerate Nyquist sine state that never
# leaves its exact diffuse phase, so it runs with an approximate diffuse start and the first
# 13 observations burnt; its likelihood then differs from ours by a constant only.
m = UnobservedComponents(air, level="lltrend", freq_seasonal=[{"period": 12}], loglikelihood_burn=13)
f = m.fit(disp=False, method="lbfgs", maxiter=2000)
out["air_bsm_trig"] = {"params": f.params.tolist(), "llf": float(f.llf)}

print(json.dumps(out, indent=1))
