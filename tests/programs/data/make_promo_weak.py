#!/usr/bin/python3
"""Monthly products with a promotion of moderate effect (5% to 18% of the level, on in 20% of
the months), a trend on some, a sinusoidal season and AR(1) noise: W19 and W22 of seed 5, whose
promotion (R t 4.05 and 4.71 on the noise models written) the regressors-first identification
left out. Writes promo_weak.csv beside this script."""
import csv
import math
import os
import random

rng = random.Random(5)
rows = []
for i in range(30):
    s = "W%02d" % (i + 1)
    level = rng.uniform(100, 500)
    trend = rng.choice([0.0, 0.004]) * level
    effect = rng.uniform(0.05, 0.18) * level
    e, noise = 0.0, []
    for k in range(72 + 50):
        e = 0.5 * e + rng.gauss(0, 0.04 * level)
        noise.append(e)
    noise = noise[50:]
    for k in range(72):
        promo = 1 if rng.random() < 0.2 else 0
        y = level + trend * k + 0.1 * level * math.sin(2 * math.pi * k / 12) + effect * promo + noise[k]
        if s in ("W19", "W22"):
            rows.append((s, "%d-%02d-01" % (2021 + k // 12, k % 12 + 1), "%.3f" % y if k < 60 else "", promo))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "promo_weak.csv"), "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["series", "date", "sales", "promo"])
    w.writerows(rows)
