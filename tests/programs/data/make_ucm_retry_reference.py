# Reference values of diag_ucm_retry.qtx: the irregular variance of a fixed level is the sample
# variance (divisor n - 1, the diffuse level taking one degree of freedom), that of a fixed
# straight-line trend the residual variance of the least-squares line (divisor n - 2).
# Run: python3 make_ucm_retry_reference.py. Printed: YAB8 422460582.235 (n 18),
# YAC28 24596.9645 (n 19).
import csv
import os

import numpy as np

series = {}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ucm_retry.csv")) as f:
    for row in csv.DictReader(f):
        series.setdefault(row["series"], []).append(float(row["value"]))
y = np.array(series["YAB8"])
print("YAB8", y.var(ddof=1), "n", len(y))
y = np.array(series["YAC28"])
x = np.arange(len(y))
r = y - np.polyval(np.polyfit(x, y, 1), x)
print("YAC28", (r ** 2).sum() / (len(y) - 2), "n", len(y))
