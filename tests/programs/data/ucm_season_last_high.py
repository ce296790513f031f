# Reference for diag_ucm_season_last_high: the written model (a fixed level, a fixed quarterly
# season and an irregular) fitted by statsmodels to the values before the last (the outlying
# last value takes no part in the estimation), then filtered over every value with those
# estimates, with its forecasts of the 8 quarters after the last value. The series: product
# last_high_q0 of bench/accuracy/products.py at seed 131 (a level near 650, a quarterly season
# of amplitude 0.4, noise 3%, its last value doubled).
# Run: /usr/bin/python3 ucm_season_last_high.py > ucm_season_last_high.py.out
import csv
import os
import warnings

import numpy as np
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
y = np.array([float(r["sales"]) for r in csv.DictReader(open(os.path.join(here, "ucm_season_last_high.csv")))])
spec = dict(level="dconstant", freq_seasonal=[{"period": 4}], stochastic_freq_seasonal=[False], use_exact_diffuse=True)
r = UnobservedComponents(y[:-1], **spec).fit(disp=False, method="lbfgs", maxiter=5000)
print("irregular variance %.6f  log likelihood %.6f (without the last value)" % (r.params[0], r.llf))
for k, v in enumerate(UnobservedComponents(y, **spec).filter(r.params).forecast(8), 1):
    print("lead %d %.6f" % (k, v))
