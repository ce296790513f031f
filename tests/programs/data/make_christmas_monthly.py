#!/usr/bin/python3
"""A monthly series of six years whose season wanders (each month's effect a random walk) on
a random-walk level, with December 30 higher: the diagnosis differences it once and seasonally.
Differenced so, the monthly CHRISTMAS dummy (1 each December) is all zero, as printed below.
Writes christmas_monthly.csv beside this script."""
import csv
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(3)
level, season = 200.0, [rng.gauss(0, 20) for _ in range(12)]
rows = []
for k in range(72):
    season[k % 12] += rng.gauss(0, 3)
    level += rng.gauss(0, 4)
    y = level + season[k % 12] + (30 if k % 12 == 11 else 0) + rng.gauss(0, 2)
    rows.append(("%d-%02d-01" % (2018 + k // 12, k % 12 + 1), "%.2f" % y))
with open(os.path.join(here, "christmas_monthly.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["date", "sales"])
    w.writerows(rows)
x = [1 if k % 12 == 11 else 0 for k in range(72)]
d = [x[t] - x[t - 1] - x[t - 12] + x[t - 13] for t in range(13, 72)]
print("CHRISTMAS differenced (1-B)(1-B**12): %d values, nonzero: %d" % (len(d), sum(v != 0 for v in d)))
