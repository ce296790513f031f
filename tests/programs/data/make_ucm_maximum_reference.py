# Peer values for eng_ucm_maximum.qtx (statsmodels): the maximum log-likelihood of log
# AirPassengers and log USAccDeaths with a local linear trend, a dummy season of 12, an AR(1)
# and an irregular, every variance and the AR coefficient free, the states exact diffuse but
# the autoregression's (stationary, as in qtx). The best of several starts and two methods;
# qtx's log-likelihood counts the constant of the 13 diffuse observations too, so the
# reference is llf + 13 ln(2 pi) / 2.
# Run: /usr/bin/python3 make_ucm_maximum_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "ucm_maximum.csv"))
rng = np.random.default_rng(1)
for name in ("AirPassengers", "USAccDeaths"):
    y = np.log(d[d.series == name].value.to_numpy(float))
    m = UnobservedComponents(y, level="lltrend", seasonal=12, autoregressive=1, use_exact_diffuse=True)
    best = None
    for k in range(7):
        p = np.array(m.start_params, float)
        if k:
            p[:-1] *= np.exp(rng.normal(0, 2, len(p) - 1))
            p[-1] = rng.uniform(-0.9, 0.9)
        for method in ("lbfgs", "nm"):
            r = m.fit(start_params=p, disp=False, method=method, maxiter=20000)
            if method == "nm":
                r = m.fit(start_params=r.params, disp=False, method="lbfgs", maxiter=20000)
            if best is None or r.llf > best.llf:
                best = r
    print(name, "log-likelihood %.6f" % (best.llf + best.nobs_diffuse * np.log(2 * np.pi) / 2),
          dict(zip(m.param_names, ["%.4g" % v for v in best.params])))
