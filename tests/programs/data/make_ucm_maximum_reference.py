# Peer values for eng_ucm_maximum.qtx (statsmodels): the maximum log-likelihood of
# - log AirPassengers, log USAccDeaths (ucm_maximum.csv) and log UKgas (ucm_maximum_quarter.csv)
#   with a local linear trend, a dummy season, an AR(1) and an irregular, every variance and the
#   AR coefficient free, the states exact diffuse but the autoregression's (stationary, as in qtx),
#   and the first two again without the autoregression; log AirPassengers and log UKgas with a
#   level (no slope), a dummy season, an AR(1) and an irregular;
# - a simulated level + damped cycle + irregular (ucm_maximum_cycle.csv from
#   make_ucm_maximum_cycle.py, 127 months: level variance 0.055, cycle period 8.40, damping 0.883,
#   disturbance variance 0.20, irregular 1). Two changes to statsmodels' state set-up make it the
#   model qtx fits: the level exact diffuse (use_exact_diffuse; its default is an approximate
#   diffuse prior), and the cycle's two states from their stationary distribution (its default
#   makes them diffuse too, which would take two more observations out of the likelihood).
# The best of several starts (40 for the level models) and two methods; qtx's log-likelihood counts the constant of the
# diffuse observations too, so the reference is llf + d ln(2 pi) / 2.
# Run: /usr/bin/python3 make_ucm_maximum_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.initialization import Initialization
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))


class StationaryCycle(UnobservedComponents):
    # The level diffuse, the cycle's two states stationary.
    def initialize_default(self, approximate_diffuse_variance=None):
        init = Initialization(self.k_states)
        init.set((0, 1), "diffuse")
        init.set((1, 3), "stationary")
        self.ssm.initialization = init


def best_fit(m, rng, starts=7):
    best = None
    for k in range(starts):
        p = np.array(m.start_params, float)
        if k:
            for i, name in enumerate(m.param_names):
                if name.startswith("sigma2"):
                    p[i] *= np.exp(rng.normal(0, 2))
                elif name == "ar.L1":
                    p[i] = rng.uniform(-0.9, 0.9)
                elif name == "frequency.cycle":
                    p[i] = rng.uniform(0.2, 1.5)
                elif name == "damping.cycle":
                    p[i] = rng.uniform(0.3, 0.97)
        for method in ("lbfgs", "nm"):
            r = m.fit(start_params=p, disp=False, method=method, maxiter=20000)
            if method == "nm":
                r = m.fit(start_params=r.params, disp=False, method="lbfgs", maxiter=20000)
            if best is None or r.llf > best.llf:
                best = r
    return best


rng = np.random.default_rng(1)
cases = []
d = pd.read_csv(os.path.join(here, "ucm_maximum.csv"))
for name in ("AirPassengers", "USAccDeaths"):
    y = np.log(d[d.series == name].value.to_numpy(float))
    cases.append((name, UnobservedComponents(y, level="lltrend", seasonal=12, autoregressive=1,
                                             use_exact_diffuse=True)))
y = np.log(pd.read_csv(os.path.join(here, "ucm_maximum_quarter.csv")).value.to_numpy(float))
cases.append(("UKgas", UnobservedComponents(y, level="lltrend", seasonal=4, autoregressive=1, use_exact_diffuse=True)))
y = pd.read_csv(os.path.join(here, "ucm_maximum_cycle.csv")).value.to_numpy(float)
cases.append(("simulated", StationaryCycle(y, level="llevel", cycle=True, stochastic_cycle=True, damped_cycle=True,
                                           use_exact_diffuse=True)))
# The trend + dummy season + irregular model without the autoregression.
for name in ("AirPassengers", "USAccDeaths"):
    y = np.log(d[d.series == name].value.to_numpy(float))
    cases.append((name + " without AR", UnobservedComponents(y, level="lltrend", seasonal=12, use_exact_diffuse=True)))
# A level (no slope), a dummy season, an AR(1) and an irregular on log AirPassengers and log UKgas.
y = np.log(d[d.series == "AirPassengers"].value.to_numpy(float))
cases.append(("AirPassengers level", UnobservedComponents(y, level="llevel", seasonal=12, autoregressive=1,
                                                          use_exact_diffuse=True)))
y = np.log(pd.read_csv(os.path.join(here, "ucm_maximum_quarter.csv")).value.to_numpy(float))
cases.append(("UKgas level", UnobservedComponents(y, level="llevel", seasonal=4, autoregressive=1,
                                                  use_exact_diffuse=True)))
for name, m in cases:
    # The level models' maximum lies where the autoregression takes the irregular's place, which
    # few starts reach.
    best = best_fit(m, rng, 40 if name.endswith(" level") else 7)
    print(name, "log-likelihood %.6f" % (best.llf + best.nobs_diffuse * np.log(2 * np.pi) / 2),
          dict(zip(m.param_names, ["%.4g" % v for v in best.params])))
