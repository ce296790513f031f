# Peer values for the smoothing choice of the diagnosis: for each series of the example data,
# the in-sample RMSE of the three seasonal smoothing candidates (seasonal, additive Winters,
# multiplicative Winters) fitted by statsmodels, and the candidate with the smallest RMSE.
# Run with the Debian python3 (statsmodels 0.13.5): /usr/bin/python3 peer_smoothing.py
import csv, math, sys
import numpy as np
from statsmodels.tsa.holtwinters import ExponentialSmoothing

rows = list(csv.DictReader(open(sys.argv[1] if len(sys.argv) > 1 else "../../programs/data/monthly.csv")))
series = {}
for r in rows:
    series.setdefault(r["series"], []).append(float(r["value"]))
for name, y in series.items():
    y = np.array(y)
    fits = {
        "SEASONAL": ExponentialSmoothing(y, trend=None, seasonal="add", seasonal_periods=12),
        "ADDWINTERS": ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=12),
        "WINTERS": ExponentialSmoothing(y, trend="add", seasonal="mul", seasonal_periods=12),
    }
    rmse = {}
    for k, m in fits.items():
        f = m.fit(optimized=True)
        rmse[k] = math.sqrt(np.mean((y - f.fittedvalues) ** 2))
    best = min(rmse, key=rmse.get)
    print(name, best, " ".join(f"{k}={v:.4f}" for k, v in rmse.items()))
