# A monthly series of 48 values with one value below zero (transform_nonpositive.csv): the
# logarithm cannot be taken.
import csv
import math
import random

random.seed(1)
with open("transform_nonpositive.csv", "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["date", "value"])
    for t in range(48):
        v = 10 + 5 * math.sin(t / 2) + random.gauss(0, 1) - (12 if t == 20 else 0)
        w.writerow([f"{2000 + t // 12}-{t % 12 + 1:02d}-01", f"{v:.4f}"])
