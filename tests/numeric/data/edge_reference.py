#!/usr/bin/env python3
"""Reference values for the numerical edge cases (writes edge_reference.csv beside this file).

Run with Debian's python3 and python3-scipy:  python3 edge_reference.py
Every value comes from scipy or from the textbook definition, never from this project's code.
"""
import csv, math, os, statistics
from scipy import integrate, stats

rows = []
def put(name, value):
    rows.append((name, repr(float(value))))

# Box-Cox inverse inside the domain: x = (lambda y + 1)^(1/lambda).
for lam, y in [(0.5, 2.0), (0.5, -1.5), (1 / 3, -2.0), (-1.0, 0.5), (-0.5, 1.0)]:
    put("boxcox_inverse_%.6g_%g" % (lam, y), (lam * y + 1) ** (1 / lam))

# Box-Cox mean and standard error of g(Y), Y ~ N(m, s^2), over m +- 10 s (the span the
# project integrates over). With lambda > 0 values below the domain are the bound 0.
def moments(lam, m, s):
    def g(y):
        b = lam * y + 1
        return b ** (1 / lam) if b > 0 else 0.0
    pdf = stats.norm(m, s).pdf
    lo, hi = m - 10 * s, m + 10 * s
    pts = [-1 / lam] if lo < -1 / lam < hi else None
    e1 = integrate.quad(lambda y: g(y) * pdf(y), lo, hi, points=pts, epsabs=0, epsrel=1e-13, limit=200)[0]
    e2 = integrate.quad(lambda y: g(y) ** 2 * pdf(y), lo, hi, points=pts, epsabs=0, epsrel=1e-13, limit=200)[0]
    return e1, math.sqrt(e2 - e1 * e1)
for lam, m, s in [(0.5, -1.0, 1.0), (1 / 3, -2.0, 1.0), (-1.0, -3.0, 0.1), (-0.5, -2.0, 0.2)]:
    e1, sd = moments(lam, m, s)
    put("boxcox_mean_%.6g_%g_%g" % (lam, m, s), e1)
    put("boxcox_stderr_%.6g_%g_%g" % (lam, m, s), sd)

# Relative errors against a reference value r = 10: e_t / (y_t - r), e_t = y_t - f_t.
actual, predicted, ref = [12.0, 14.0, 11.0, 7.0], [11.0, 15.0, 10.0, 9.0], 10.0
rel = [(y - f) / (y - ref) for y, f in zip(actual, predicted)]
put("mre", statistics.mean(rel))
put("minre", min(rel))
put("maxre", max(rel))
put("mrae", statistics.mean(abs(v) for v in rel))
put("mdrae", statistics.median(abs(v) for v in rel))
put("gmrae", statistics.geometric_mean(abs(v) for v in rel))

# Large values with a small spread: standard deviation and corrected sum of squares.
big = [1e8 + 1, 1e8 + 2, 1e8 + 3]
put("big_std", statistics.stdev(big))
put("big_css", sum((v - statistics.mean(big)) ** 2 for v in big))
put("big_sst", sum((v - statistics.mean(big)) ** 2 for v in big))
put("big_rsquare", 1 - (0.25 / 3) / (2 / 3))  # predictions 1e8 + (1, 2, 3.5)

# Chi-square upper tails at x = df + k sqrt(2 df) and two-sided Student t tails.
for df in [1e4, 1e6, 1e8, 1e9, 2e9]:
    for k in [-3, 0, 1, 3, 6]:
        put("chisq_%g_%g" % (df, k), stats.chi2.sf(df + k * math.sqrt(2 * df), df))
for df in [1000, 100000, 10000000, 100000000]:
    for t in [0.5, 1.96, 3.0, 6.0, 30.0]:
        put("t_%d_%g" % (df, t), 2 * stats.t.sf(t, df))

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "edge_reference.csv"), "w", newline="") as out:
    w = csv.writer(out)
    w.writerow(["name", "value"])
    w.writerows(rows)
