#!/usr/bin/python3
"""Reference values for damped-trend smoothing at fixed weights, from statsmodels.

Run with the Debian python that has python3-statsmodels: /usr/bin/python3 damped_reference.py > damped_reference.csv

The model's passes start from the last value as level and minus the least-squares slope as
trend, run backwards over the series, turn the states (level + p trend, -p trend) and run
forwards. Both runs are made here with statsmodels' ExponentialSmoothing (additive damped
trend, known initial states): the backward run on the reversed series. The lead standard
errors come from statsmodels' ETSModel (additive errors, additive damped trend) with
smoothing_trend = a g, the error-correction form of the same model; only their ratio to the
one-step standard error is kept, since the variance estimate is the caller's.
"""
import csv
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.exponential_smoothing.ets import ETSModel
from statsmodels.tsa.holtwinters import ExponentialSmoothing

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))
rows = list(csv.DictReader(open(os.path.join(here, "series.csv"))))
LEAD = 12


def series(name):
    return np.array([float(r["value"]) for r in rows if r["series"] == name])


def run(y, a, g, p, level, trend):
    model = ExponentialSmoothing(y, trend="add", damped_trend=True, initialization_method="known",
                                 initial_level=level, initial_trend=trend)
    return model.fit(smoothing_level=a, smoothing_trend=g, damping_trend=p, optimized=False)


def emit(name, what, values):
    for i, v in enumerate(np.atleast_1d(values)):
        print(f"DAMPTREND,{name},{what},{i},{float(v)!r}")


print("model,series,what,index,value")
for name, a, g, p in (("AirPassengers", 0.7, 0.2, 0.9), ("Nile", 0.3, 0.1, 0.95)):
    y = series(name)
    n = len(y)
    slope = np.polyfit(np.arange(1, n + 1), y, 1)[0]
    l0, b0 = y[-1], -slope
    back = run(y[::-1], a, g, p, l0, b0)
    lb, bb = back.level[-1], back.trend[-1]
    la, ta = lb + p * bb, -p * bb
    fit = run(y, a, g, p, la, ta)
    emit(name, "start", [l0, b0])
    emit(name, "initial", [la, ta])
    emit(name, "predicted", fit.fittedvalues)
    emit(name, "forecast", fit.forecast(LEAD))
    ets = ETSModel(pd.Series(y), error="add", trend="add", damped_trend=True, initialization_method="known",
                   initial_level=la, initial_trend=ta)
    assert ets.param_names == ["smoothing_level", "smoothing_trend", "damping_trend"]
    res = ets.smooth([a, a * g, p])
    var = np.asarray(res.get_prediction(start=n, end=n + LEAD - 1).forecast_variance)
    emit(name, "multiplier", var / var[0])
