# Peer values for UcmArmaModelTest.ConstrainedCoefficient: Nile with a local level and an AR(1)
# irregular whose coefficient is held at most 0.15 (unconstrained it is 0.254, so the bound is
# met): the maximum with the coefficient fixed at 0.15, by statsmodels' UnobservedComponents
# (level plus a stationary AR(1) and no irregular of its own).
# Run: /usr/bin/python3 make_arma_constraint_reference.py (needs python3-statsmodels).
import os
import warnings

import pandas as pd
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "series.csv"))
nile = d[d.series == "Nile"].value.values.astype(float)
m = UnobservedComponents(nile, level=True, stochastic_level=True, irregular=False, autoregressive=1,
                         use_exact_diffuse=True)
f = m.fit_constrained({"ar.L1": 0.15}, disp=False, method="lbfgs", maxiter=1000)
f = m.fit_constrained({"ar.L1": 0.15}, start_params=f.params[:2], disp=False, method="nm", maxiter=20000,
                      xtol=1e-10, ftol=1e-12)
print(dict(zip(m.param_names, f.params)), "llf", f.llf)
