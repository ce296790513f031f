# Peer values for eng_ucm_maximum.qtx (statsmodels): the maximum log-likelihood of log
# AirPassengers, log USAccDeaths (ucm_maximum.csv) and log UKgas (ucm_maximum_quarter.csv) with a
# local linear trend, a dummy season, an AR(1) and an irregular, every variance and the AR
# coefficient free, the states exact diffuse but the autoregression's (stationary, as in qtx).
# The best of several starts and two methods; qtx's log-likelihood counts the constant of the
# diffuse observations too, so the reference is llf + d ln(2 pi) / 2.
# Run: /usr/bin/python3 make_ucm_maximum_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))


def best_fit(m, rng):
    best = None
    for k in range(7):
        p = np.array(m.start_params, float)
        if k:
            for i, name in enumerate(m.param_names):
                if name.startswith("sigma2"):
                    p[i] *= np.exp(rng.normal(0, 2))
                elif name == "ar.L1":
                    p[i] = rng.uniform(-0.9, 0.9)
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
for name, m in cases:
    best = best_fit(m, rng)
    print(name, "log-likelihood %.6f" % (best.llf + best.nobs_diffuse * np.log(2 * np.pi) / 2),
          dict(zip(m.param_names, ["%.4g" % v for v in best.params])))
