# Peer forecasts for diag_ucm.qtx: the models the UCM diagnosis chose for log AirPassengers
# (stochastic level, fixed slope, stochastic trigonometric season, irregular) and log
# USAccDeaths (stochastic level, fixed trigonometric season, irregular), fitted by
# statsmodels on the log series, their first and twelfth forecasts transformed back with the
# mean (exp(m + v/2)). Approximate diffuse start with the diffuse elements' observations burnt
# (statsmodels' exact diffuse start keeps an even season's Nyquist sine state diffuse).
# Run: python3 make_ucm_reference.py (needs python3-statsmodels). Printed, beside qtx's:
#   AirPassengers mean [454.585 487.986]    qtx 454.577 487.977
#   USAccDeaths   mean [8272.119 9097.952]  qtx 8271.988 9097.801
# (within 2e-5 relative: both fit the same model, each to its own optimum).
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "monthly.csv"))


def fit(name, level, stochastic_season, burn):
    y = np.log(d[d.series == name].value.values.astype(float))
    m = UnobservedComponents(y, level=level, irregular=True,
                             freq_seasonal=[{"period": 12}], stochastic_freq_seasonal=[stochastic_season],
                             use_exact_diffuse=False, loglikelihood_burn=burn)
    r = m.fit(method="lbfgs", maxiter=2000, disp=False)
    f = r.get_forecast(12)
    mean, var = f.predicted_mean, f.var_pred_mean
    print(name, "params", r.params, "llf", r.llf)
    print(name, "mean", np.exp(mean[[0, 11]] + var[[0, 11]] / 2))


fit("AirPassengers", "local linear deterministic trend", True, 13)
fit("USAccDeaths", "local level", False, 12)
