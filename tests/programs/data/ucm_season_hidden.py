# Reference for diag_ucm_season_hidden: a monthly product (bench/accuracy/products.py, inputs_m0
# at seed 907: a level near 271, a season, a promotion worth 131 and a price effect of -19 per
# unit, AR(1) noise) whose promotions hide its season from a test of the series itself. With the
# price and promotion as regressors, statsmodels' likelihood rises by some 35 when a season is
# added; the model written (a random-walk level, a fixed trigonometric season, the price and the
# promotion, no irregular) is fitted here with its forecasts of the 12 months after the data.
# Run: /usr/bin/python3 ucm_season_hidden.py > ucm_season_hidden.py.out
import csv
import os
import warnings

import numpy as np
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
rows = list(csv.DictReader(open(os.path.join(here, "ucm_season_hidden.csv"))))
y = np.array([float(r["sales"]) for r in rows if r["sales"]])
x = np.array([[float(r["price"]), float(r["promo"])] for r in rows])
n = len(y)


def fit(**spec):
    m = UnobservedComponents(y, exog=x[:n], use_exact_diffuse=True, **spec)
    r = m.fit(disp=False, method="powell", maxiter=5000)
    return m.fit(r.params, disp=False, method="lbfgs", maxiter=5000)


plain = fit(level="lltrend")
seasonal = fit(level="llevel", freq_seasonal=[{"period": 12}], stochastic_freq_seasonal=[False])
print("log likelihood without a season %.3f, with a fixed season %.3f" % (plain.llf, seasonal.llf))
written = fit(level="rwalk", freq_seasonal=[{"period": 12}], stochastic_freq_seasonal=[False])
print("written model:", " ".join("%s %.4f" % p for p in zip(written.model.param_names, written.params)))
print("forecasts:", " ".join("%.2f" % v for v in written.forecast(12, exog=x[n:])))
