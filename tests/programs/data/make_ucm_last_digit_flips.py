# The series of diag_ucm_last_digit_flips.qtx: series of bench/accuracy/ucm_kinds.py (numpy, seed
# [S, kind]: 0 local linear trends, 1 random-walk levels with an input x; yearly, 84 values, x
# over 12 more) whose written structure changed when one value changed in its last binary
# digits. Each is written twice: as generated (rounded to 6 decimals, then printed in full) and
# with its 21st value multiplied by 1 + 3e-16.
# Run: /usr/bin/python3 make_ucm_last_digit_flips.py
import os

import numpy as np

H = 12
here = os.path.dirname(os.path.abspath(__file__))


def simulate(kind, rng):
    level, y, x = 100.0, [], []
    if kind == 0:
        sl, ss = rng.uniform(0.2, 0.8), rng.uniform(0.02, 0.1)
        slope = rng.normal(0, 0.5)
        for _ in range(96):
            y.append(level + rng.normal())
            level += slope + rng.normal(0, sl)
            slope += rng.normal(0, ss)
    else:
        sl, beta = rng.uniform(0.3, 1.0), rng.uniform(1, 3)
        a = 0.0
        for _ in range(96):
            a = 0.5 * a + rng.normal()
            x.append(a)
            y.append(level + beta * a + rng.normal())
            level += rng.normal(0, sl)
    return y, x


def series(seed, kind, number):
    rng = np.random.default_rng([seed, kind])
    for _ in range(number):
        y, x = simulate(kind, rng)
    return y, x


def write(name, picks, kind):
    with open(os.path.join(here, name), "w") as f:
        f.write("series,date,y" + (",x" if kind else "") + "\n")
        for seed, number in picks:
            y, x = series(seed, kind, number)
            for copy, nudge in (("a", 1.0), ("b", 1 + 3e-16)):
                for k in range(96 if kind else 84):
                    v = ""
                    if k < 84:
                        v = float("%.6f" % y[k])
                        v = repr(v * nudge if k == 20 else v)
                    f.write("s%dn%02d%s,%d-01-01,%s%s\n" % (seed, number, copy, 1900 + k, v,
                                                          ",%.6f" % x[k] if kind else ""))


write("ucm_last_digit_trends.csv", [(92, 2), (95, 3)], 0)
write("ucm_last_digit_inputs.csv", [(93, 4)], 1)
