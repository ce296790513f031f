# Peer values for eng_ucm_disturbances.qtx: log AirPassengers under the model of
# data/ucm_component_models/AIRALL.xml (every parameter fixed), set up in statsmodels as
# make_ucm_components_reference.py does. Printed at a few months: the smoothed innovation u (the
# smoothing error, the measurement disturbance over the irregular variance h) with the root of
# its variance (h - Var e) / h^2, and the smoothed disturbance from that month to the next of
# the level, slope, season (its first state), cycle (its first state) and autoregression, each
# with its standard error; all on the log scale. Over the lead the disturbances are 0 with
# their own standard errors.
# Then Nile's local level beside a step input from 1899 (ucm_nile_step.csv, model
# ucm_component_models/NILESTEP.xml, variances fixed), whose coefficient rides in the diffuse part
# of the state: the level's smoothed disturbance with its standard error at a few years.
# Run: /usr/bin/python3 make_ucm_disturbances_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.initialization import Initialization
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "monthly.csv"))
y = np.log(d[d.series == "AirPassengers"].value.values.astype(float))
lead = 12
y = np.concatenate([y, np.full(lead, np.nan)])

m = UnobservedComponents(y, level="local linear trend", seasonal=12, cycle=True, stochastic_cycle=True,
                         damped_cycle=True, autoregressive=1, irregular=True, use_exact_diffuse=True)
init = Initialization(m.k_states)
init.set((0, 13), "diffuse")
init.set((13, 15), "stationary")
init.set((15, 16), "stationary")
m.ssm.initialization = init
params = [0.0002, 0.0003, 1e-6, 0.0005, 0.0004, 0.0003, 2 * np.pi / 40, 0.9, 0.5]
h = params[0]
m.ssm.tolerance = 0
r = m.smooth(params)
print("nobs_diffuse", r.nobs_diffuse)
e, ev = r.smoothed_measurement_disturbance[0], r.smoothed_measurement_disturbance_cov[0, 0]
# The disturbed states in statsmodels' order: level, trend, season, cycle (two), AR.
rows = {"level": 0, "slope": 1, "season": 2, "cycle": 3, "autoreg": 5}
months = {0: "1949-01", 13: "1950-02", 100: "1957-05", 143: "1960-12", 155: "1961-12"}
for t, label in months.items():
    if t < 144:
        print(f"innovation {label} value {e[t] / h:.10g} se {np.sqrt(h - ev[t]) / h:.10g}"
              f" smoothing_error {r.smoothing_error[0, t]:.10g}")
    for name, i in rows.items():
        v = r.smoothed_state_disturbance[i, t]
        s2 = r.smoothed_state_disturbance_cov[i, i, t]
        print(f"{name} {label} value {v:.10g} se {np.sqrt(s2):.10g}")

d = pd.read_csv(os.path.join(here, "ucm_nile_step.csv"))
y, x = d.value.values.astype(float), d.x.values.astype(float)
m = UnobservedComponents(y, level="llevel", exog=x, mle_regression=False, use_exact_diffuse=True)
m.ssm.tolerance = 0
r = m.smooth([15099.0, 1469.1])
for t in (0, 27, 28, 60, 99, 102):
    v, s2 = r.smoothed_state_disturbance[0, t], r.smoothed_state_disturbance_cov[0, 0, t]
    print(f"nile_step level {d.date[t][:4]} value {v:.10g} se {np.sqrt(s2):.10g}")
