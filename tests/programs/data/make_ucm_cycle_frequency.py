# ucm_cycle_frequency.csv: two simulated level + damped cycle + irregular series whose
# likelihood is highest at a short period (about 3 months) far from the periodogram's peak:
# the 29th and 32nd of 40 such series drawn from one seed (the draw of make_ucm_maximum_cycle.py).
# Run: /usr/bin/python3 make_ucm_cycle_frequency.py > ucm_cycle_frequency.csv
import numpy as np
import pandas as pd

rng = np.random.default_rng(80)


def lu(a, b):
    return float(np.exp(rng.uniform(np.log(a), np.log(b))))


drawn = []
for k in range(32):
    n = int(rng.integers(60, 151)); sl = lu(0.01, 0.3); per = rng.uniform(6, 20); rho = rng.uniform(0.85, 0.98)
    sc = lu(0.1, 2)
    lam = 2 * np.pi / per; c, s = rho * np.cos(lam), rho * np.sin(lam)
    mu, p, q, y = 100.0, 0.0, 0.0, []
    for t in range(n):
        y.append(mu + p + rng.normal())
        mu += rng.normal(0, np.sqrt(sl))
        p, q = c * p + s * q + rng.normal(0, np.sqrt(sc)), -s * p + c * q + rng.normal(0, np.sqrt(sc))
    drawn.append(y)
print("series,date,value")
for k in (28, 31):
    for d, v in zip(pd.date_range("2000-01-01", periods=len(drawn[k]), freq="MS"), drawn[k]):
        print("sim%d,%s,%.6f" % (k, d.strftime("%Y-%m-%d"), v))
