#!/usr/bin/python3
"""Monthly series on a random-walk level (steps of standard deviation 1.5) with a sinusoidal
season and AR(1) noise (phi 0.5, innovations 1.5), moved by a sale (+40 in September 2022), a
store opening (a level shift from July 2023) and a ramp (+36 over the six months from May 2024,
then held), events of events_kept_strong_defs.csv; an audit in January 2024 moves nothing. RAMP
(30 series of seed 1, the opening +30: its 30th) had its ramp and SHIFT (seed 2, the opening +15:
its 8th) its opening left out as insignificant by the screening of the differenced model, though
R's arima on the model written gives them t above 4 (events_kept_strong.R). Writes
events_kept_strong.csv and events_kept_strong_defs.csv beside this script."""
import csv
import math
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
picks = {(1, 30.0, "E30"): "RAMP", (2, 15.0, "E08"): "SHIFT"}
rows = []
for seed, opening, pick in picks:
    rng = random.Random(seed)
    for s in ["E%02d" % j for j in range(1, 31)]:
        level = rng.uniform(150, 300)
        walk = e = 0.0
        amp = rng.uniform(3, 10)
        for k in range(72):
            walk += rng.gauss(0, 1.5)
            e = 0.5 * e + rng.gauss(0, 1.5)
            sale = 1 if k == 20 else 0
            shift = 1 if k >= 30 else 0
            ramp = min(max((k - 40) / 6, 0), 1)
            y = level + walk + amp * math.sin(2 * math.pi * k / 12) + 40 * sale + opening * shift + 36 * ramp + e
            if s == pick:
                rows.append((picks[(seed, opening, pick)], "%d-%02d-01" % (2021 + k // 12, k % 12 + 1),
                             "%.3f" % y if k < 60 else ""))
with open(os.path.join(here, "events_kept_strong.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["series", "date", "sales"])
    w.writerows(sorted(rows))
with open(os.path.join(here, "events_kept_strong_defs.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["_NAME_", "_STARTDATE_", "_TYPE_", "_DUR_AFTER_"])
    w.writerows([("sale", "2022-09-01", "POINT", "0"), ("opening", "2023-07-01", "LS", ""),
                 ("ramp", "2024-05-01", "RAMP", "6"), ("audit", "2024-01-01", "POINT", "0")])
