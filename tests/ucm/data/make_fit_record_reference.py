#!/usr/bin/python3
# Reference values of the fit record test (fit_test.cpp, FitRecord*), made with statsmodels
# (Debian python3-statsmodels 0.13.5): /usr/bin/python3 make_fit_record_reference.py
#
# 1. log AirPassengers, local linear trend + dummy season of 12 + irregular at the parameters of
#    reference.json's air_bsm. The exact diffuse phase ends after 13 observations in both
#    filters. Our diffuse-phase log-likelihood has no constant, statsmodels' per-observation
#    log-likelihoods of that phase have -log(2 pi)/2 each: ours = sum of the first 13 llf_obs +
#    13 log(2 pi)/2. With the diffuse part exactly identified after 13 observations nothing of
#    it is left over, so the generalised sum of squares is the sum of v^2/F after the phase.
# 2. log lynx, level + damped cycle (no irregular): the period's standard error at our estimates
#    (given in OURS, as the test's comment lists them) by the delta method from the frequency's,
#    the frequency's from the inverse of statsmodels' numerical Hessian of the log-likelihood
#    (the cycle started from its stationary distribution, as ours is):
#    OURS="0.101196340134 0.0740564209894 0.638282821982 0.968651615727" /usr/bin/python3 ...
#    gives period 9.84388908927, standard error 0.293107396935 (ours 0.293107691).
import json
import os

import numpy as np
import pandas as pd
from statsmodels.tools.numdiff import approx_hess3
from statsmodels.tsa.statespace.initialization import Initialization
from statsmodels.tsa.statespace.structural import UnobservedComponents

here = os.path.dirname(os.path.abspath(__file__))
data = pd.read_csv(os.path.join(here, "series.csv"))
ref = json.load(open(os.path.join(here, "reference.json")))

air = np.log(data[data.series == "AirPassengers"].value.to_numpy(float))
m = UnobservedComponents(air, level="lltrend", seasonal=12, use_exact_diffuse=True)
r = m.smooth(ref["air_bsm"]["params"])
nd = r.nobs_diffuse
v = r.forecasts_error[0]
F = r.forecasts_error_cov[0, 0]
print("air nobs_diffuse", nd)
print("air diffuse loglik %.12g" % (r.llf_obs[:nd].sum() + nd * np.log(2 * np.pi) / 2))
print("air sum of squares %.12g" % (v[nd:] ** 2 / F[nd:]).sum())

lynx = np.log(data[data.series == "lynx"].value.to_numpy(float))
m = UnobservedComponents(lynx, level=True, stochastic_level=True, irregular=False, cycle=True, stochastic_cycle=True, damped_cycle=True,
                         use_exact_diffuse=True)
init = Initialization(m.k_states)
init.set((0, 1), "diffuse")
init.set((1, 3), "stationary")
m.ssm.initialization = init
# Our estimates: level and cycle disturbance variances, frequency, damping.
ours = np.array([float(x) for x in os.environ.get("OURS", "").split()]) if os.environ.get("OURS") else None
if ours is not None:
    print("params", m.param_names)
    H = approx_hess3(ours, m.loglike)
    cov = np.linalg.inv(-H)
    se = np.sqrt(np.diag(cov))
    omega = ours[2]
    print("lynx llf %.12g" % m.loglike(ours))
    print("lynx se", se)
    print("lynx period %.12g se %.12g" % (2 * np.pi / omega, 2 * np.pi / omega ** 2 * se[2]))
