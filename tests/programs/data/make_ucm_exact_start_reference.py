# Peer values for eng_ucm_exact_start.qtx (statsmodels): two M1 yearly series (ucm_retry.csv)
# under two models without an irregular, whose first values the state predicts exactly given
# its diffuse part: a smooth trend (level variance 0, slope variance free) and a random walk
# (level variance free). For each, at a fixed variance (8e8, 2e8) and at the maximum: the exact
# diffuse log-likelihood, the forecasts of three leads and their standard errors; for the
# smooth trend at the fixed variance, the smoothing error (the smoothed innovation) of 1979.
# qtx's log-likelihood counts the constant of the diffuse observations too, so the reference is
# llf + d ln(2 pi) / 2. The maximum is found on the log of the variance (statsmodels' own
# search stalls at a variance of 0 here).
# Run: /usr/bin/python3 make_ucm_exact_start_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from scipy.optimize import minimize_scalar
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "ucm_retry.csv"))


def model(y, kind):
    if kind == "smooth":
        return UnobservedComponents(y, level=True, trend=True, stochastic_level=False, stochastic_trend=True,
                                    irregular=False, use_exact_diffuse=True)
    return UnobservedComponents(y, level=True, stochastic_level=True, irregular=False, use_exact_diffuse=True)


def show(label, r):
    f = r.get_forecast(3)
    c = r.nobs_diffuse * np.log(2 * np.pi) / 2
    print(label, "variance %.6f" % r.params[0], "loglik %.9f" % (r.llf + c))
    print("  forecasts", " ".join("%.9g" % v for v in f.predicted_mean), "std", " ".join("%.10g" % v for v in f.se_mean))


for kind, fixed in (("smooth", 8e8), ("walk", 2e8)):
    for name in ("YAB8", "YAC28"):
        y = d[d.series == name].value.to_numpy(float)
        m = model(y, kind)
        r = m.smooth([fixed])
        show("%s %s fixed" % (kind, name), r)
        if kind == "smooth":
            print("  smoothed innovation 1979 %.10g" % r.smoothing_error[0, 2])
        v0 = np.var(np.diff(y, 2 if kind == "smooth" else 1))
        o = minimize_scalar(lambda u: -m.filter([v0 * np.exp(u)]).llf, bounds=(-10, 10), method="bounded",
                            options={"xatol": 1e-10})
        show("%s %s maximum" % (kind, name), m.filter([v0 * np.exp(o.x)]))
