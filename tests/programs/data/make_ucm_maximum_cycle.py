# ucm_maximum_cycle.csv: a simulated level + damped cycle + irregular, the second of 40 such
# series drawn from one seed (127 months; level variance 0.0555, cycle period 8.40, damping
# 0.883, cycle disturbance variance 0.202, irregular variance 1).
# Run: /usr/bin/python3 make_ucm_maximum_cycle.py > ucm_maximum_cycle.csv
import numpy as np
import pandas as pd

rng = np.random.default_rng(80)


def lu(a, b):
    return float(np.exp(rng.uniform(np.log(a), np.log(b))))


for k in range(2):
    n = int(rng.integers(60, 151)); sl = lu(0.01, 0.3); per = rng.uniform(6, 20); rho = rng.uniform(0.85, 0.98)
    sc = lu(0.1, 2)
    lam = 2 * np.pi / per; c, s = rho * np.cos(lam), rho * np.sin(lam)
    mu, p, q, y = 100.0, 0.0, 0.0, []
    for t in range(n):
        y.append(mu + p + rng.normal())
        mu += rng.normal(0, np.sqrt(sl))
        p, q = c * p + s * q + rng.normal(0, np.sqrt(sc)), -s * p + c * q + rng.normal(0, np.sqrt(sc))
print("series,date,value")
for d, v in zip(pd.date_range("2000-01-01", periods=len(y), freq="MS"), y):
    print("simulated,%s,%.6f" % (d.strftime("%Y-%m-%d"), v))
