# Peer values for eng_ucm_components.qtx: log AirPassengers under a model with every kind of
# component and all its parameters fixed (data/ucm_component_models/AIRALL.xml): local linear
# trend, dummy season of 12, damped stochastic cycle of period 40, stationary AR(1) and the
# irregular. statsmodels' UnobservedComponents gives the same model once its cycle starts from
# its stationary distribution, as ours does (statsmodels starts every state but the AR diffuse).
# The smoother over the series and twelve missing months after it gives each component smoothed
# in the sample and predicted over the lead, with its variance; the irregular is the smoothed
# measurement disturbance (0 with the irregular variance over the lead). Printed per component
# at a few months: the value v and variance s2 on the log scale, then the mean back on the
# series' scale, exp(v + s2 / 2), and its standard error exp(v + s2 / 2) sqrt(exp(s2) - 1); the
# slope is printed on the log scale with sqrt(s2).
# Run: /usr/bin/python3 make_ucm_components_reference.py (needs python3-statsmodels).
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
# States: level, trend, 11 seasonal, 2 cycle, 1 AR.
init = Initialization(m.k_states)
init.set((0, 13), "diffuse")
init.set((13, 15), "stationary")
init.set((15, 16), "stationary")
m.ssm.initialization = init
# sigma2.irregular, sigma2.level, sigma2.trend, sigma2.seasonal, sigma2.cycle, sigma2.ar,
# frequency.cycle, damping.cycle, ar.L1 (as written in AIRALL.xml).
params = [0.0002, 0.0003, 1e-6, 0.0005, 0.0004, 0.0003, 2 * np.pi / 40, 0.9, 0.5]
r = m.smooth(params)
comps = {
    "level": (r.level.smoothed, r.level.smoothed_cov),
    "slope": (r.trend.smoothed, r.trend.smoothed_cov),
    "season": (r.seasonal.smoothed, r.seasonal.smoothed_cov),
    "cycle": (r.cycle.smoothed, r.cycle.smoothed_cov),
    "autoreg": (r.autoregressive.smoothed, r.autoregressive.smoothed_cov),
    "irregular": (r.smoothed_measurement_disturbance[0], r.smoothed_measurement_disturbance_cov[0, 0]),
}
months = {0: "1949-01", 13: "1950-02", 100: "1957-05", 143: "1960-12", 144: "1961-01", 155: "1961-12"}
for name, (v, s2) in comps.items():
    for t, label in months.items():
        mean = np.exp(v[t] + s2[t] / 2)
        se = mean * np.sqrt(np.expm1(s2[t]))
        if name == "slope":
            print(f"{name} {label} value {v[t]:.10g} se {np.sqrt(s2[t]):.10g}")
        else:
            print(f"{name} {label} log {v[t]:.10g} var {s2[t]:.10g} mean {mean:.10g} se {se:.10g}")
