#!/usr/bin/python3
"""Fits per second of statsmodels' exponential smoothing on the benchmark's series.

Arguments: the series file (one series a line, values separated by commas) and how many
series to fit. Prints "MODEL fits-per-second" lines. Run with the Debian python that has
python3-statsmodels.
"""
import sys
import time
import warnings

import numpy as np
from statsmodels.tsa.holtwinters import ExponentialSmoothing

warnings.simplefilter("ignore")
lines = open(sys.argv[1]).read().split()
count = min(int(sys.argv[2]), len(lines))
series = [np.array([float(v) for v in line.split(",")]) for line in lines[:count]]


def rate(**kw):
    start = time.perf_counter()
    for y in series:
        ExponentialSmoothing(y, initialization_method="estimated", **kw).fit()
    return count / (time.perf_counter() - start)


print("SIMPLE", rate())
print("LINEAR", rate(trend="add"))
print("DAMPTREND", rate(trend="add", damped_trend=True))
print("SEASONAL", rate(seasonal="add", seasonal_periods=12))
print("MULTSEASONAL", rate(seasonal="mul", seasonal_periods=12))
print("ADDWINTERS", rate(trend="add", seasonal="add", seasonal_periods=12))
print("WINTERS", rate(trend="add", seasonal="mul", seasonal_periods=12))
