#!/usr/bin/python3
"""Two monthly series of 48 months with an input x: SPARSE sells in one month of about three
(intervals between sales cycling 2, 3, 3, 4: median 3, an intermittent series at the default
INTERMITTENT=2), STEADY every month. Writes required_intermittent.csv beside this script and
prints SPARSE's median interval between sales, the measure the diagnosis tests."""
import csv
import os
import statistics

here = os.path.dirname(os.path.abspath(__file__))
rows, sold, k, step = [], [], 0, 0
while k < 48:
    sold.append(k)
    k += (2, 3, 3, 4)[step % 4]
    step += 1
for t in range(48):
    date = "%d-%02d-01" % (2020 + t // 12, t % 12 + 1)
    x = (t * 7) % 5
    rows.append(("SPARSE", date, (4 + t % 3) if t in sold else 0, x))
    rows.append(("STEADY", date, 50 + 10 * (t % 12 == 11) + 2 * x + (t * 13) % 7, x))
rows.sort()
with open(os.path.join(here, "required_intermittent.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["series", "date", "sales", "x"])
    w.writerows(rows)
print("SPARSE median interval between sales: %.2f" % statistics.median(b - a for a, b in zip(sold, sold[1:])))
