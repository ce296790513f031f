# The series of diag_ucm_joint_kinds.qtx, from bench/accuracy/ucm_kinds.py's generator (numpy,
# seed [91, kind]): series 8 of its local linear trends (yearly, 84 values: irregular variance 1,
# level and slope standard deviations U(0.2, 0.8) and U(0.02, 0.1)) and series 9 of its
# random-walk levels with an input x (yearly, 84 values and x over 12 more: irregular 1, level
# standard deviation U(0.3, 1), x an AR(1) of 0.5, coefficient U(1, 3)).
# Run: /usr/bin/python3 make_ucm_joint_kinds.py (writes ucm_joint_llt.csv and ucm_joint_rwx.csv).
# The statsmodels part (needs python3-statsmodels) prints, for each, the maximum exact diffuse
# log-likelihood of the true structure with its variances free and with the level's (and
# slope's) fixed at 0, their likelihood ratio, the estimates with them free and the forecasts.
import math
import os
import warnings

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))


def llt(rng):
    sl, ss = rng.uniform(0.2, 0.8), rng.uniform(0.02, 0.1)
    level, slope, y = 100.0, rng.normal(0, 0.5), []
    for _ in range(96):
        y.append(level + rng.normal())
        level += slope + rng.normal(0, sl)
        slope += rng.normal(0, ss)
    return np.array(y), None


def rwx(rng):
    sl, beta = rng.uniform(0.3, 1.0), rng.uniform(1, 3)
    level, a, y, x = 100.0, 0.0, [], []
    for _ in range(96):
        a = 0.5 * a + rng.normal()
        x.append(a)
        y.append(level + beta * a + rng.normal())
        level += rng.normal(0, sl)
    return np.array(y), np.array(x)


series = {}
for kind, make, index in (("llt", llt, 8), ("rwx", rwx, 9)):
    rng = np.random.default_rng([91, ["llt", "rwx", "bsm"].index(kind)])
    for _ in range(index):
        y, x = make(rng)
    series[kind] = (y, x)
    with open(os.path.join(here, "ucm_joint_%s.csv" % kind), "w") as f:
        f.write("series,date,value" + (",x\n" if x is not None else "\n"))
        for k in range(96 if x is not None else 84):
            v = "%.6f" % y[k] if k < 84 else ""
            f.write("%s%02d,%d-01-01,%s" % (kind, index, 1900 + k, v) + (",%.6f\n" % x[k] if x is not None else "\n"))

try:
    from statsmodels.tsa.statespace.structural import UnobservedComponents
except ImportError:
    raise SystemExit(0)
warnings.simplefilter("ignore")


def best(m):
    top = None
    for method in ("lbfgs", "nm"):
        r = m.fit(disp=False, method=method, maxiter=20000)
        if method == "nm":
            r = m.fit(start_params=r.params, disp=False, method="lbfgs", maxiter=20000)
        if top is None or r.llf > top.llf:
            top = r
    return top


for kind, (y, x) in series.items():
    fit = np.round(y[:84], 6)
    exog = None if x is None else np.round(x, 6)
    if kind == "llt":
        free = best(UnobservedComponents(fit, level="lltrend", use_exact_diffuse=True))
        fixed = best(UnobservedComponents(fit, level="dtrend", use_exact_diffuse=True))
    else:
        # The coefficient in the state, diffuse, as qtx has it (not a parameter of the search).
        free = best(UnobservedComponents(fit, level="llevel", exog=exog[:84], use_exact_diffuse=True,
                                         mle_regression=False))
        fixed = best(UnobservedComponents(fit, level="dconstant", exog=exog[:84], use_exact_diffuse=True,
                                          mle_regression=False))
    # Log-likelihoods with the constant of the diffuse observations, as qtx counts them.
    c = lambda r: r.llf + r.nobs_diffuse * math.log(2 * math.pi) / 2
    print(kind, "free %.6f fixed %.6f ratio %.4f" % (c(free), c(fixed), 2 * (c(free) - c(fixed))))
    print(kind, "estimates", dict(zip(free.model.param_names, ["%.6g" % v for v in free.params])))
    f = free.forecast(12, exog=None if exog is None else exog[84:, None])
    print(kind, "forecasts", " ".join("%.6f" % v for v in f))
