#!/usr/bin/python3
"""Three monthly products of bench/accuracy/inputs.py (seed 1, P06, P19 and P25): a promotion, a
price, a sinusoidal season of 10% of the level, a trend on some, AR(1) noise. Writes
noise_compete.csv beside this script (60 months of sales, then 12 of inputs only) and
noise_compete_future.csv (the 12 months' true sales, noise included)."""
import csv
import os
import random
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "bench", "accuracy"))
import products  # noqa: E402

KEEP = ("P06", "P19", "P25")
rng = random.Random(1)
rows, future = [], []
for i in range(30):
    r, t = products.price_promo(rng, "P%02d" % (i + 1))
    if r[0][0] in KEEP:
        rows += r
        future += [(s, d, y) for s, d, y, *_ in t]
with open(os.path.join(here, "noise_compete.csv"), "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["series", "date", "sales", "promo", "price"])
    w.writerows(rows)
with open(os.path.join(here, "noise_compete_future.csv"), "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["series", "date", "sales"])
    w.writerows(future)
