# Peer values for eng_ucm_fit_record.qtx (statsmodels):
# 1. log lynx, a level and a stochastic damped cycle (no irregular; the cycle started from its
#    stationary distribution, the level exact diffuse): the maximum (Nelder-Mead from qtx's
#    estimates; its cycle variance is the disturbance's, qtx's the stationary one), the cycle's period 2 pi /
#    frequency and the period's standard error by the delta method from the frequency's, which
#    comes from the inverse of the numerical Hessian of the log-likelihood at the maximum.
# 2. log AirPassengers, local linear trend, dummy season of 12 and irregular at the variances of
#    ucm_print_models/AIRBSM.xml: the log-likelihood (qtx's has no constant for the 13
#    observations of the exact diffuse phase: plus 13 ln(2 pi) / 2), the diffuse phase's
#    log-likelihood without its constant and the sum of v^2 / F after the phase (the diffuse part
#    is exactly identified by then, so nothing of it is left over).
# Run: /usr/bin/python3 make_ucm_fit_record_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tools.numdiff import approx_hess3
from statsmodels.tsa.statespace.initialization import Initialization
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))

d = pd.read_csv(os.path.join(here, "ucm_yearly.csv"))
lynx = np.log(d[d.series == "lynx"].value.to_numpy(float))


def lynx_model():
    """Log lynx's level and stochastic damped cycle, the level exact diffuse, the cycle stationary."""
    m = UnobservedComponents(lynx, level=True, stochastic_level=True, irregular=False, cycle=True,
                             stochastic_cycle=True, damped_cycle=True, use_exact_diffuse=True)
    init = Initialization(m.k_states)
    init.set((0, 1), "diffuse")
    init.set((1, 3), "stationary")
    m.ssm.initialization = init
    return m


m = lynx_model()
# From qtx's estimates (lbfgs from statsmodels' own start ends with the cycle gone).
start = [0.101196340134, 0.0740564209894, 0.638282821982, 0.968651615727]
r = m.fit(start_params=start, disp=False, method="nm", maxiter=20000, xtol=1e-12, ftol=1e-14)
p = r.params
se = np.sqrt(np.diag(np.linalg.inv(-approx_hess3(p, m.loglike))))
omega = p[2]
print(dict(zip(m.param_names, p)), "llf", r.llf + np.log(2 * np.pi) / 2)
print("lynx period %.10g se %.10g" % (2 * np.pi / omega, 2 * np.pi / omega ** 2 * se[2]))

air = np.log(pd.read_csv(os.path.join(here, "air.csv")).value.to_numpy(float))
m = UnobservedComponents(air, level="lltrend", seasonal=12, use_exact_diffuse=True)
r = m.smooth([0.00012974628237005182, 0.0006985351920640934, 2.4994864060429165e-11, 6.427189351222248e-05])
nd = r.nobs_diffuse
v, F = r.forecasts_error[0], r.forecasts_error_cov[0, 0]
print("air llf %.12g diffuse %.12g sum of squares %.12g" % (r.llf + nd * np.log(2 * np.pi) / 2,
      r.llf_obs[:nd].sum() + nd * np.log(2 * np.pi) / 2, (v[nd:] ** 2 / F[nd:]).sum()))

# 3. log lynx forecast at the rows of ucm_lynx_inest.csv (TASK=FORECAST): level variance 0.1,
#    damping 0.97, frequency 0.64 and the cycle's own variance 1.2, so its disturbance variance
#    1.2 (1 - 0.97^2); two forecasts, back on the series' scale by the median (exp).
m = lynx_model()
r = m.smooth([0.1, 1.2 * (1 - 0.97 ** 2), 0.64, 0.97])
print("lynx forecasts at the rows", ["%.10g" % x for x in np.exp(r.forecast(2))])
