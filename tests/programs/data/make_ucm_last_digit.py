# The series of diag_ucm_last_digit.qtx: series 6 of bench/accuracy/ucm_kinds.py's random-walk
# levels with an input x (numpy, seed [91, 1]; yearly, 84 values and x over 12 more), written
# twice: as generated (rounded to 6 decimals, then printed in full) and with its 21st value
# multiplied by 1 + 3e-16, a change in its last binary digits.
# Run: /usr/bin/python3 make_ucm_last_digit.py > ucm_last_digit.csv
import numpy as np

rng = np.random.default_rng([91, 1])
for _ in range(6):
    sl, beta = rng.uniform(0.3, 1.0), rng.uniform(1, 3)
    level, a, y, x = 100.0, 0.0, [], []
    for _ in range(96):
        a = 0.5 * a + rng.normal()
        x.append(a)
        y.append(level + beta * a + rng.normal())
        level += rng.normal(0, sl)
print("series,date,value,x")
for name, nudge in (("asis", 1.0), ("nudged", 1 + 3e-16)):
    for k in range(96):
        v = float("%.6f" % y[k])
        if k == 20:
            v *= nudge
        print("%s,%d-01-01,%s,%.6f" % (name, 1900 + k, repr(v) if k < 84 else "", x[k]))
