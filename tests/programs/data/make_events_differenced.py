#!/usr/bin/python3
"""Monthly series with a random-walk level (steps of standard deviation 1.5), a sinusoidal season of amplitude 5 and white noise, moved by a sale
(+40 in September 2022), a store opening (a level shift of +30 from July 2023) and a ramp (+40
over the six months from May 2024, then held), each an event of events_differenced_defs.csv.
Series E08, E10 and E13 of 24 of seed 17: on the differenced model the screening left out E10's
sale (R t 22) and the ramp of E08 and E13 (R t 3.6 and 3.3). An audit in January 2024 moves
nothing. Writes events_differenced.csv and events_differenced_defs.csv beside
this script."""
import csv
import math
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(17)
rows = []
for s in ["E%02d" % j for j in range(1, 25)]:
    level = rng.uniform(150, 300)
    walk = 0.0
    for k in range(72):
        walk += rng.gauss(0, 1.5)
        sale = 1 if k == 20 else 0
        shift = 1 if k >= 30 else 0
        ramp = min(max((k - 40) / 6, 0), 1)
        y = level + walk + 5 * math.sin(2 * math.pi * k / 12) + 40 * sale + 30 * shift + 40 * ramp + rng.gauss(0, 1)
        if s in ("E08", "E10", "E13"):
            rows.append((s, "%d-%02d-01" % (2021 + k // 12, k % 12 + 1), "%.3f" % y if k < 60 else ""))
with open(os.path.join(here, "events_differenced.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["series", "date", "sales"])
    w.writerows(rows)
with open(os.path.join(here, "events_differenced_defs.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["_NAME_", "_STARTDATE_", "_TYPE_", "_DUR_AFTER_"])
    w.writerows([("sale", "2022-09-01", "POINT", "0"), ("opening", "2023-07-01", "LS", ""),
                 ("ramp", "2024-05-01", "RAMP", "6"), ("audit", "2024-01-01", "POINT", "0")])
