#!/usr/bin/python3
"""christmas_monthly.csv (make_christmas_monthly.py) with an input, xmas, that is 1 each December
and 0 otherwise: differenced as the series is (once and seasonally) it is all zero. Writes
christmas_input.csv beside this script."""
import csv
import os

here = os.path.dirname(os.path.abspath(__file__))
rows = list(csv.reader(open(os.path.join(here, "christmas_monthly.csv"))))
with open(os.path.join(here, "christmas_input.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(rows[0] + ["xmas"])
    for r in rows[1:]:
        w.writerow(r + ["1" if r[0][5:7] == "12" else "0"])
