# The series of diag_ucm_last_digit_trend.qtx: series 2 of bench/accuracy/ucm_kinds.py's local
# linear trends (numpy, seed [92, 0]; yearly, 84 values fitted), written twice: as generated
# (rounded to 6 decimals, then printed in full) and with its 21st value multiplied by 1 + 3e-16,
# a change in its last binary digits.
# Run: /usr/bin/python3 make_ucm_last_digit_trend.py > ucm_last_digit_trend.csv
import numpy as np

rng = np.random.default_rng([92, 0])
for _ in range(2):
    sl, ss = rng.uniform(0.2, 0.8), rng.uniform(0.02, 0.1)
    level, slope, y = 100.0, rng.normal(0, 0.5), []
    for _ in range(96):
        y.append(level + rng.normal())
        level += slope + rng.normal(0, sl)
        slope += rng.normal(0, ss)
print("series,date,value")
for name, nudge in (("asis", 1.0), ("nudged", 1 + 3e-16)):
    for k in range(84):
        v = float("%.6f" % y[k])
        if k == 20:
            v *= nudge
        print("%s,%d-01-01,%s" % (name, 1900 + k, repr(v)))
