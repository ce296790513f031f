# Peer values for eng_ucm_constraint.qtx: Nile's local level model fitted under linear
# constraints on its variances, each written as the one-parameter model the constraint leaves
# (statsmodels, exact diffuse likelihood, maximised over that parameter):
# 1. level variance = 0.1 x irregular variance (EQ): irregular s, level 0.1 s.
# 2. level variance + irregular variance <= 15000 (LE): active at the optimum (the unconstrained
#    sum is 16568), so level 15000 - s, irregular s.
# Printed: the variances, the log-likelihood, the forecast (flat, the filtered level) and the
# standard errors the constraint leaves: those of the one parameter s, 1 / sqrt(-l''(s)) by
# numerical second differences, carried to both variances (level: 0.1 se(s) and se(s)).
# Run: /usr/bin/python3 make_ucm_constraint_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from scipy.optimize import minimize_scalar
from statsmodels.tools.numdiff import approx_hess3
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "ucm_yearly.csv"))
y = d[d.series == "Nile"].value.values.astype(float)
m = UnobservedComponents(y, level="local level", irregular=True, use_exact_diffuse=True)


def report(name, irregular, level, one):
    p = np.array([irregular, level])
    r = m.smooth(p)
    se = 1 / np.sqrt(approx_hess3(np.array([irregular]), lambda v: -one(v[0]))[0, 0])
    print(name, "irregular", irregular, "level", level, "llf", m.loglike(p),
          "forecast", r.get_forecast(2).predicted_mean, "se(s)", se)


ratio = lambda s: m.loglike(np.array([s, 0.1 * s]))
r = minimize_scalar(lambda s: -ratio(s), bounds=(1000, 50000), method="bounded", options={"xatol": 1e-6})
report("ratio", r.x, 0.1 * r.x, ratio)
total = lambda s: m.loglike(np.array([s, 15000 - s]))
r = minimize_scalar(lambda s: -total(s), bounds=(1, 14999), method="bounded", options={"xatol": 1e-6})
report("total", r.x, 15000 - r.x, total)
print("unconstrained sum", sum(m.fit(disp=False).params))
