# Reference standard errors for the airline model's MA terms in eng_print_tables.qtx (log
# AirPassengers, (0,1,1)(0,1,1)12, maximum likelihood). Run with a python that has numpy, scipy
# and statsmodels.
#
# The engine's standard errors come from the Gauss-Newton cross products of the residuals'
# Jacobian: cov = S / (n - k) * inv(J'J), with r the exact-likelihood residuals scaled by
# exp(D / 2n) (so that r'r is least at the likelihood's maximum), S their unscaled sum of squares.
# This script computes that from the exact Gaussian likelihood (Cholesky of the MA(13)
# autocovariance matrix) and, beside it, the observed information (the numerical Hessian of the
# concentrated log likelihood), which is what R's arima and statsmodels' cov_type="approx" give.
#
#   Gauss-Newton at the engine's estimates   0.07991 0.08409   (engine 0.07987669 0.08402742, within
#                                                               0.1%: its J is a forward difference
#                                                               from the last iteration's start)
#   observed information (Hessian)           0.08964 0.07311   (R arima 0.08964 0.07310)
#   statsmodels cov_type="oim"               0.08074 0.08514
import csv

import numpy as np
from scipy.linalg import cholesky, solve_triangular, toeplitz
from scipy.optimize import minimize

y = np.log([float(r['value']) for r in csv.DictReader(open('data/air.csv'))])
w = (y[13:] - y[12:-1]) - (y[1:-12] - y[:-13])
n, k = len(w), 2


def parts(p):
    th, seas = p
    b = np.zeros(14)
    b[0], b[1], b[12], b[13] = 1, -th, -seas, th * seas
    g = np.array([b[:14 - j] @ b[j:] for j in range(14)])
    col = np.zeros(n)
    col[:14] = g
    L = cholesky(toeplitz(col), lower=True)
    return solve_triangular(L, w, lower=True), 2 * np.log(np.diag(L)).sum()


def negll(p):
    u, D = parts(p)
    return 0.5 * (n * np.log(u @ u / n) + D)


def resid(p):
    u, D = parts(p)
    return u * np.exp(D / (2 * n))


def gauss_newton(p, h=1e-6):
    J = np.column_stack([(resid(p + h * e) - resid(p)) / h for e in np.eye(k)])
    u, _ = parts(p)
    return np.sqrt(np.diag(u @ u / (n - k) * np.linalg.inv(J.T @ J)))


p = minimize(negll, [0.4, 0.55], method='Nelder-Mead', options=dict(xatol=1e-12, fatol=1e-14)).x
print('ML estimates', p)
print('Gauss-Newton at the ML estimates', gauss_newton(p))
print('Gauss-Newton at the engine estimates', gauss_newton(np.array([0.40193633, 0.55686174])))
h, E = 1e-4, np.eye(k) * 1e-4
H = np.array([[(negll(p + E[i] + E[j]) - negll(p + E[i] - E[j]) - negll(p - E[i] + E[j]) + negll(p - E[i] - E[j]))
               / (4 * h * h) for j in range(k)] for i in range(k)])
print('observed information (Hessian)', np.sqrt(np.diag(np.linalg.inv(H))))
try:
    import statsmodels.api as sm
    m = sm.tsa.SARIMAX(y, order=(0, 1, 1), seasonal_order=(0, 1, 1, 12), simple_differencing=True)
    for ct in ('oim', 'approx'):
        print('statsmodels', ct, m.fit(disp=False, cov_type=ct).bse[:2])
except ImportError:
    pass
