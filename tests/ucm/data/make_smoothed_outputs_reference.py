#!/usr/bin/python3
# What a forecast's smoother gives beside the components, made with statsmodels at fixed
# variances:
#   /usr/bin/python3 make_smoothed_outputs_reference.py > smoothed_outputs_reference.json
# Nile's local level with a step regressor from 1899 (its coefficient in the diffuse state), and
# log AirPassengers' level, slope and dummy season of 12. Per time: the smoothing error u (the
# smoothed standardised innovation), the smoothed measurement disturbance and its variance, the
# smoothed state disturbances (from t to t + 1) of each disturbed state with their variances,
# and the one-step prediction errors with their variances; nobs_diffuse is the number of
# periods of the exact diffuse phase.
import json
import numpy as np
import pandas as pd
import warnings
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
data = pd.read_csv("series.csv")
nile = data[data.series == "Nile"].value.to_numpy(float)
air = np.log(data[data.series == "AirPassengers"].value.to_numpy(float))


def outputs(r, names):
    out = {"nobs_diffuse": int(r.nobs_diffuse),
           "smoothing_error": r.smoothing_error[0].tolist(),
           "measurement": r.smoothed_measurement_disturbance[0].tolist(),
           "measurement_var": r.smoothed_measurement_disturbance_cov[0, 0].tolist(),
           "forecasts_error": r.forecasts_error[0].tolist(),
           "forecasts_error_var": r.forecasts_error_cov[0, 0].tolist()}
    for i, name in enumerate(names):
        out[name] = r.smoothed_state_disturbance[i].tolist()
        out[name + "_var"] = r.smoothed_state_disturbance_cov[i, i].tolist()
    return out


res = {}
step = (np.arange(100) >= 28).astype(float)
m = UnobservedComponents(nile, level="llevel", exog=step, mle_regression=False, use_exact_diffuse=True)
m.ssm.tolerance = 0
p = [15099.0, 1469.1]
res["nile_step"] = dict(params=p, **outputs(m.smooth(p), ["level"]))

m = UnobservedComponents(air, level="lltrend", seasonal=12, use_exact_diffuse=True)
m.ssm.tolerance = 0
p = [1.3e-4, 7.0e-4, 1.0e-6, 6.4e-5]
res["air_bsm"] = dict(params=p, **outputs(m.smooth(p), ["level", "slope", "season"]))
print(json.dumps(res, indent=1))
