# Peer for diag_ucm_idle_ar.qtx: the M1 yearly series YAB6 as a local level model (statsmodels'
# UnobservedComponents 'local level', exact diffuse level), the model the diagnosis keeps once
# its insignificant autoregression goes.
# Run: python3 make_ucm_yab6_reference.py (needs python3-statsmodels). Printed: irregular
# 7690.548, level 3753.970, log-likelihood -305.66970 (at qtx's 7686.13 and 3753.15:
# -305.66970); forecast at qtx's variances 938.43366.
import os
import warnings

import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
y = pd.read_csv(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ucm_yab6.csv")).value.values.astype(float)
model = UnobservedComponents(y, "local level")
r = model.fit(disp=False, maxiter=2000)
print("optimum", r.params, "llf", r.llf)
at = model.smooth([7686.13, 3753.15])
print("at qtx's variances: llf", at.llf, "forecasts", at.forecast(3))
