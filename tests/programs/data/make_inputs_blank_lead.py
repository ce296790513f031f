#!/usr/bin/python3
"""Product inputs_m0 of the road campaign's inputs set at seed 505 (bench/accuracy/products.py):
sales near 570 lifted by a promotion of 285.9 and lowered by a price (-39.0 a unit), with an input
that moves nothing and is blank in three lead months (xblank). The diagnosis kept xblank at
delay 8 with one numerator and two denominator terms and left the promotion out, so leads 9-12
had no forecast. Writes inputs_blank_lead.csv beside this script."""
import csv
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "bench", "accuracy"))
import products  # noqa: E402

p = [p for p in products.catalog(505) if p["name"] == "inputs_m0"][0]
n = len(p["y"])
with open(os.path.join(here, "inputs_blank_lead.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["date", "sales", "price", "promo", "xblank"])
    for k, d in enumerate(p["dates"]):
        w.writerow([d, products.fmt(p["y"][k]) if k < n else ""] +
                   [products.fmt(p["inputs"][c][k]) for c in ("price", "promo", "xblank")])
