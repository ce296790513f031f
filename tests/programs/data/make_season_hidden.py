#!/usr/bin/python3
"""Two monthly products of bench/accuracy/inputs.py (seed 1, P14 and P22): a promotion lifting
sales by 18% and 36% of the level in a fifth of the months, a price, a sinusoidal season of 10%
of the level and AR(1) noise. The promotion hides the season from the series' own tests. Writes
season_hidden.csv beside this script: 60 months of sales, then 12 of inputs only."""
import csv
import os
import random
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "bench", "accuracy"))
import products  # noqa: E402

rng = random.Random(1)
rows = []
for i in range(30):
    r, _ = products.price_promo(rng, "P%02d" % (i + 1))
    if r[0][0] in ("P14", "P22"):
        rows += r
with open(os.path.join(here, "season_hidden.csv"), "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["series", "date", "sales", "promo", "price"])
    w.writerows(rows)
