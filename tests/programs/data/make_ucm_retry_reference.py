# Reference values of diag_ucm_retry.qtx: the maximum likelihood of the model the diagnosis
# chose for each series, with no irregular: a deterministic level (YAB8) or straight-line trend
# (YAC28), exact diffuse, and a stationary stochastic cycle at the frequency the diagnosis fixed,
# its damping and disturbance variance free (its start from its stationary distribution).
# Printed: the damping and variance at the maximum, the exact diffuse log-likelihood there; then
# the same model with the level's (and slope's) variance free too, the one the diagnosis writes
# since the two (three) variances are jointly significant, and the likelihood ratio.
# Run: /usr/bin/python3 make_ucm_retry_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from scipy.optimize import minimize
from statsmodels.tsa.statespace.initialization import Initialization
from statsmodels.tsa.statespace.mlemodel import MLEModel

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))


class LevelCycle(MLEModel):
    def __init__(self, y, frequency, trend, free=False):
        k = 4 if trend else 3
        super().__init__(y, k_states=k, k_posdef=2 + (k - 2 if free else 0))
        self.frequency, self.j, self.free = frequency, k - 2, free
        z = np.zeros((1, k))
        z[0, 0] = z[0, self.j] = 1
        self["design"] = z
        r = np.zeros((k, 2 + (k - 2 if free else 0)))
        r[self.j, 0] = r[self.j + 1, 1] = 1
        if free:
            for i in range(k - 2):
                r[i, 2 + i] = 1
        self["selection"] = r
        t = np.zeros((k, k))
        t[0, 0] = 1
        if trend:
            t[0, 1] = t[1, 1] = 1
        self["transition"] = t

    def update(self, params, **kw):
        rho, variance = params[:2]
        j = self.j
        c, s = rho * np.cos(self.frequency), rho * np.sin(self.frequency)
        self["transition", j:j + 2, j:j + 2] = [[c, s], [-s, c]]
        self["state_cov"] = np.diag([variance, variance] + list(params[2:]))
        init = Initialization(self.k_states)
        init.set((0, j), "diffuse")
        init.set((j, j + 2), "known", constant=[0, 0], stationary_cov=np.eye(2) * variance / (1 - rho * rho))
        self.ssm.initialization = init


d = pd.read_csv(os.path.join(here, "ucm_retry.csv"))
for name, frequency, trend in (("YAB8", 1.3628275780117847, False), ("YAC28", 1.5125998005704642, True)):
    y = d[d.series == name].value.to_numpy(float)
    fits = []
    for free in (False, True):
        m = LevelCycle(y, frequency, trend, free)
        extra = (2 if trend else 1) if free else 0
        objective = lambda u: -m.loglike([np.tanh(u[0])] + list(np.exp(u[1:])))
        best = None
        for rho in (0.05, 0.3, 0.6, 0.9):
            for share in ((1.0,) if not free else (0.01, 0.3)):
                v = np.var(np.diff(y))
                start = [np.arctanh(rho), np.log(v)] + [np.log(share * v)] * extra
                o = minimize(objective, start, method="Nelder-Mead",
                             options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 20000, "maxfev": 40000})
                o = minimize(objective, o.x, method="Nelder-Mead",
                             options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 20000, "maxfev": 40000})
                if best is None or o.fun < best.fun:
                    best = o
        fits.append(-best.fun)
        print(name, "free" if free else "fixed", "damping %.6f variance %.4f" % (np.tanh(best.x[0]), np.exp(best.x[1])),
              " ".join("%.6g" % np.exp(u) for u in best.x[2:]), "llf %.6f" % -best.fun)
    print(name, "likelihood ratio %.4f" % (2 * (fits[1] - fits[0])))
