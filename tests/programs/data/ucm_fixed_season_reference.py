# Reference for eng_ucm_fixed_season.qtx: USAccDeaths with a random-walk level, a fixed dummy
# season (variance 0) and an irregular, fitted by maximising the diffuse likelihood of the
# augmented Kalman filter (the 12 initial states as diffuse coefficients b: -1/2 (sum log F +
# sum v'v/F - q'S^-1 q + log|S|)), written here from scratch with numpy and scipy, and its first
# forecasts with their standard errors (b at its GLS estimate, its variance added).
# Run: python3 ucm_fixed_season_reference.py. Printed:
#   level 24241.52 irregular 33447.87 loglik -446.564302
#   forecasts 8315.8052 7564.4577 8351.7768  s.e. 299.4036 340.7697 376.7752
# (statsmodels' exact diffuse start, which leaves out log|S|, peaks elsewhere: level 15913.9,
# irregular 40109.4.)
import csv
import os

import numpy as np
from scipy.optimize import minimize

here = os.path.dirname(os.path.abspath(__file__))
y = np.array([float(r["value"]) for r in csv.DictReader(open(os.path.join(here, "monthly.csv")))
              if r["series"] == "USAccDeaths"])
n, s = len(y), 12
m = s  # level and s - 1 dummy season states
T = np.zeros((m, m))
T[0, 0] = 1
T[1, 1:] = -1
for i in range(2, m):
    T[i, i - 1] = 1
Z = np.zeros(m)
Z[0] = Z[1] = 1


def run(level, irregular, lead=0):
    Q = np.zeros((m, m))
    Q[0, 0] = level
    a, A, P = np.zeros(m), np.eye(m), np.zeros((m, m))  # state = a + A b, b diffuse
    sum_log_f = ssq = 0.0
    S, q = np.zeros((m, m)), np.zeros(m)
    for t in range(n):
        v, za = y[t] - Z @ a, Z @ A
        F = Z @ P @ Z + irregular
        K = T @ P @ Z / F
        sum_log_f += np.log(F)
        ssq += v * v / F
        q += za * v / F
        S += np.outer(za, za) / F
        a, A = T @ a + K * v, T @ A - np.outer(K, za)
        P = T @ P @ T.T - np.outer(K, K) * F + Q
    b = np.linalg.solve(S, q)
    loglik = -0.5 * (n * np.log(2 * np.pi) + sum_log_f + ssq - q @ b + np.linalg.slogdet(S)[1])
    means, ses = [], []
    for h in range(lead):
        za = Z @ A
        means.append(Z @ a + za @ b)
        ses.append(np.sqrt(Z @ P @ Z + irregular + za @ np.linalg.solve(S, za)))
        a, A, P = T @ a, T @ A, T @ P @ T.T + Q
    return loglik, means, ses


r = minimize(lambda th: -run(*np.exp(th))[0], np.log([20000.0, 35000.0]), method="Nelder-Mead",
             options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 4000})
level, irregular = np.exp(r.x)
loglik, means, ses = run(level, irregular, 3)
print("level %.2f irregular %.2f loglik %.6f" % (level, irregular, loglik))
print("forecasts", " ".join("%.4f" % x for x in means), " s.e.", " ".join("%.4f" % x for x in ses))
