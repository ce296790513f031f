# Reference for eng_ucm_hessian.qtx: the Hessian of minus the log-likelihood of Nile's local
# level model with respect to the variances (level, irregular), at the estimates qtx printed
# in OUTEST (level 1469.1760950296161, irregular 15098.518807057859), by statsmodels' exact
# diffuse likelihood and numerical second differences; and its inverse.
# Run: python3 make_ucm_hessian_reference.py (needs python3-statsmodels). Printed:
#   hessian [[9.716203e-07 2.412795e-07] [2.412795e-07 1.609827e-07]]   qtx 9.7162181E-7 2.4127959E-7 1.6098269E-7
#   inverse [[1639363.87 -2457064.22] [-2457064.22 9894473.52]]          qtx 1639360.7595 -2457060.972 9894471.515
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tools.numdiff import approx_hess3
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
d = pd.read_csv(os.path.join(here, "ucm_yearly.csv"))
y = d[d.series == "Nile"].value.values.astype(float)
m = UnobservedComponents(y, level="local level", irregular=True, use_exact_diffuse=True)
level, irregular = 1469.1760950296161, 15098.518807057859
H = approx_hess3(np.array([level, irregular]), lambda p: -m.loglike(np.array([p[1], p[0]])))
np.set_printoptions(precision=6)
print("hessian", H)
print("inverse", np.linalg.inv(H))
