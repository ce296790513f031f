# Reference standard errors of smoothing weights for eng_esm_weight_se.qtx: the Gauss-Newton ones
# of least squares, sqrt(S / (n - k) x diag(inv(J'J))), with S the sum of squared one-step errors
# and J their derivatives with respect to the weights (central differences through the whole
# fit: the start values, the backward pass that sets the states at the first value, the forward
# pass), at the engine's estimates. Run with a python that has numpy: python3 eng_esm_weight_se.py
#
# Each model starts from the last value as level (and minus the least-squares slope as trend),
# runs backwards over the series, turns its states (level + trend, -trend; damped: level + p trend,
# -p trend) and runs forwards; the one-step errors agree with OUTFOR's ERROR to 1e-12. DOUBLE
# (Brown, weight w) runs in its linear form: weights w(2 - w) and w/(2 - w), level S + B(1 - w)/w.
#
# The observed information (the curvature of the sum of squares, 2 S/(n - k) / S'') gives larger
# standard errors still: 0.1118 for SIMPLE on Nile (statsmodels' ETSModel 0.1133).
import csv

import numpy as np


def series(name, column):
    return np.array([float(r[column]) for r in csv.DictReader(open(f'data/{name}.csv'))])


def damped(x, a, g, p, level, trend):
    e = np.empty(len(x))
    for i, v in enumerate(x):
        f = level + p * trend
        e[i] = v - f
        level, trend = f + a * e[i], p * trend + a * g * e[i]
    return e, level, trend


def errors(y, w):
    if len(w) == 1:  # SIMPLE: no trend
        w = (w[0], 0.0, 0.0)
    elif len(w) == 2:  # LINEAR: no damping
        w = (w[0], w[1], 1.0)
    a, g, p = w
    slope = np.polyfit(np.arange(1, len(y) + 1), y, 1)[0] if p > 0 else 0.0
    _, level, trend = damped(y[::-1], a, g, p, y[-1], -slope)
    return damped(y, a, g, p, level + p * trend, -p * trend)[0]


def brown(y, w):
    w = w[0]
    a, g, k = w * (2 - w), w / (2 - w), (1 - w) / w
    slope = np.polyfit(np.arange(1, len(y) + 1), y, 1)[0]
    _, level, trend = damped(y[::-1], a, g, 1.0, y[-1] - slope * k, -slope)
    s = level - trend * k + trend
    return damped(y, a, g, 1.0, s - trend * k, -trend)[0]


def standard_errors(y, w, errors=errors):
    w = np.array(w)
    e = errors(y, w)
    h = 1e-6
    J = np.column_stack([(errors(y, w + h * d) - errors(y, w - h * d)) / (2 * h) for d in np.eye(len(w))])
    return np.sqrt((e @ e) / (len(y) - len(w)) * np.diag(np.linalg.inv(J.T @ J)))


nile = series('ucm_nile', 'value')
bj = series('bjsales', 'sales')
for label, y, w in (('SIMPLE Nile', nile, [0.24589879794723352]),
                    ('LINEAR BJsales', bj, [0.999, 0.24513088474741654]),
                    ('DAMPTREND Nile', nile, [0.20646444664548855, 0.001, 0.999])):
    print(label, ' '.join(f'{s:.10f}' for s in standard_errors(y, w)))
print('DOUBLE Nile', ' '.join(f'{s:.10f}' for s in standard_errors(nile, [0.09947976580407296], brown)))
