#!/usr/bin/python3
# Smoothed state disturbances of two models at fixed variances, made with statsmodels:
#   /usr/bin/python3 make_disturbance_reference.py > disturbance_reference.json
# Nile's local level with a step regressor from 1899 (its coefficient in the diffuse state),
# and log AirPassengers' local linear trend. Each time t holds the disturbance that carries the
# state from t to t + 1, its mean and the diagonal of its covariance, per disturbed state.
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

step = (np.arange(100) >= 28).astype(float)
m = UnobservedComponents(nile, level="llevel", exog=step, mle_regression=False, use_exact_diffuse=True)
m.ssm.tolerance = 0
r = m.smooth([15099.0, 1469.1])
out["nile_step"] = {"params": [15099.0, 1469.1],
                    "level": r.smoothed_state_disturbance[0].tolist(),
                    "level_var": r.smoothed_state_disturbance_cov[0, 0].tolist()}

p = [2.3e-4, 7.0e-4, 1.0e-5]
m = UnobservedComponents(air, level="lltrend", use_exact_diffuse=True)
# Its filter otherwise goes over to the steady state once the covariance settles, which moves
# these disturbances by up to 9e-8 (its own smoothed states then disagree with them by 6e-8).
m.ssm.tolerance = 0
r = m.smooth(p)
out["air_lltrend"] = {"params": p,
                      "level": r.smoothed_state_disturbance[0].tolist(),
                      "level_var": r.smoothed_state_disturbance_cov[0, 0].tolist(),
                      "slope": r.smoothed_state_disturbance[1].tolist(),
                      "slope_var": r.smoothed_state_disturbance_cov[1, 1].tolist()}
print(json.dumps(out, indent=1))
