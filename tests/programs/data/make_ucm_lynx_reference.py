# Peer for the lynx cycles of diag_ucm.qtx (and the unit test LynxTwoCyclesReachThePeersOptimum):
# the diagnosis' reduced model of lynx, a level (no irregular) and two stochastic damped cycles
# of order 1, written as a statsmodels MLEModel (statsmodels' UnobservedComponents has one cycle
# only): exact diffuse level, stationary cycles whose variance is the unconditional one (the
# disturbance variance is v (1 - rho^2)), started where qtx starts (its initial values: level
# 747852.1157, each cycle 1246420.1928 with rho 0.9, frequencies 0.661388 and 0.165347 from the
# periodogram). The log-likelihood is printed on qtx's scale (one diffuse element: plus
# ln(2 pi) / 2).
# Run: python3 make_ucm_lynx_reference.py (needs python3-statsmodels). Printed:
#   start -946.04; bfgs -940.78 and lbfgs -936.36 (stalled); nm -926.1119, periods 9.375, 38.69
#   qtx: -926.1139, periods 9.375175, 38.72263 (was -926.7535, periods 9.49, 39.03, with the
#   scale profiled on the collapsing level variance); statsmodels' log-likelihood at qtx's
#   estimates (level 1670.68; cycles' disturbance variances 473484 and 3.17354, rho 0.889772 and
#   0.999991, as printed) -926.1141.
# Then the model the diagnosis keeps: the fixed level and the first cycle alone, its frequency
# fixed at the UCMSpec's 0.670194 (the long cycle's variance is insignificant and, stationary at
# variance 0, it would be zero). Printed: optimum v 2418591, rho 0.880277077 (disturbance
# variance 544454.5), log-likelihood -930.3196 (qtx: 2418589.38, 0.88027699, 544454); forecasts
# 1935-1939 at qtx's estimates 2924.78076 2014.74145 1124.25826 600.79380 568.56901 (qtx
# 2924.780758 2014.741448 1124.258259 600.793812 568.569027).
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.mlemodel import MLEModel
from statsmodels.tsa.statespace.initialization import Initialization
warnings.simplefilter("ignore")
d = pd.read_csv(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ucm_yearly.csv"))
y = d[d.series == "lynx"].value.values.astype(float)

class TwoCycles(MLEModel):
    # state: level, cycle 1 (2), cycle 2 (2); params: level var, then per cycle
    # (unconditional variance, damping, frequency)
    def __init__(self, y):
        super().__init__(y, k_states=5, k_posdef=5)
        self.ssm["design"] = np.array([[1.0, 1, 0, 1, 0]])
        self.ssm["selection"] = np.eye(5)
        self.ssm["transition", 0, 0] = 1.0
        init = Initialization(5)
        init.set(0, "diffuse")
        init.set((1, 3), "stationary")
        init.set((3, 5), "stationary")
        self.ssm.initialization = init
    @property
    def param_names(self):
        return ["level", "v1", "rho1", "lam1", "v2", "rho2", "lam2"]
    def transform_params(self, u):
        p = np.array(u, dtype=float)
        p[0] = u[0] ** 2
        for k in (1, 4):
            p[k] = u[k] ** 2
            p[k + 1] = 1 / (1 + np.exp(-u[k + 1]))
            p[k + 2] = np.pi / (1 + np.exp(-u[k + 2]))
        return p
    def untransform_params(self, p):
        u = np.array(p, dtype=float)
        u[0] = np.sqrt(p[0])
        for k in (1, 4):
            u[k] = np.sqrt(p[k])
            u[k + 1] = np.log(p[k + 1] / (1 - p[k + 1]))
            u[k + 2] = np.log(p[k + 2] / (np.pi - p[k + 2]))
        return u
    def update(self, params, **kw):
        params = super().update(params, **kw)
        Q = np.zeros((5, 5))
        Q[0, 0] = params[0]
        for j, k in enumerate((1, 4)):
            v, rho, lam = params[k], params[k + 1], params[k + 2]
            a = 1 + 2 * j
            T = rho * np.array([[np.cos(lam), np.sin(lam)], [-np.sin(lam), np.cos(lam)]])
            self.ssm["transition", a:a + 2, a:a + 2] = T
            Q[a, a] = Q[a + 1, a + 1] = v * (1 - rho ** 2)
        self.ssm["state_cov"] = Q

m = TwoCycles(y)
start = [747852.11569713778, 1246420.192828563, 0.9, 0.66138792707153538, 1246420.192828563, 0.9, 0.16534698176788384]
shift = 0.5 * np.log(2 * np.pi)  # one diffuse element: qtx's log-likelihood = this + statsmodels'
print("start llf", m.loglike(start) + shift)
for method in ("bfgs", "lbfgs", "nm"):
    r = m.fit(start_params=start, method=method, maxiter=5000, disp=False)
    p = r.params
    print(method, "llf(qtx scale)", r.llf + shift, "periods", 2 * np.pi / p[3], 2 * np.pi / p[6], "rho", p[2], p[5], "var", p[0], p[1], p[4])


LAM = 0.670194


class LevelCycle(MLEModel):
    # state: level (fixed: diffuse, no disturbance), cycle (2); params: the cycle's
    # unconditional variance and damping
    def __init__(self, y):
        super().__init__(y, k_states=3, k_posdef=3)
        self.ssm["design"] = np.array([[1.0, 1, 0]])
        self.ssm["selection"] = np.eye(3)
        self.ssm["transition", 0, 0] = 1.0
        init = Initialization(3)
        init.set(0, "diffuse")
        init.set((1, 3), "stationary")
        self.ssm.initialization = init
    @property
    def param_names(self):
        return ["v", "rho"]
    def transform_params(self, u):
        return np.array([u[0] ** 2, 1 / (1 + np.exp(-u[1]))])
    def untransform_params(self, p):
        return np.array([np.sqrt(p[0]), np.log(p[1] / (1 - p[1]))])
    def update(self, params, **kw):
        params = super().update(params, **kw)
        v, rho = params
        self.ssm["transition", 1:3, 1:3] = rho * np.array([[np.cos(LAM), np.sin(LAM)], [-np.sin(LAM), np.cos(LAM)]])
        Q = np.zeros((3, 3))
        Q[1, 1] = Q[2, 2] = v * (1 - rho ** 2)
        self.ssm["state_cov"] = Q


kept = LevelCycle(y)
qtx = [2418589.38, 0.88027699]
r = kept.fit(start_params=qtx, method="nm", maxiter=20000, disp=False)
r = kept.fit(start_params=r.params, method="bfgs", maxiter=2000, disp=False)
print("kept model: optimum", r.params, "disturbance", r.params[0] * (1 - r.params[1] ** 2), "llf(qtx scale)", r.llf + shift)
print("forecasts 1935-1939 at qtx's estimates", kept.smooth(qtx).forecast(5))
