# Intermittent products of a known demand per period (idm_known_rate.csv): 24 monthly series of
# 120 months, a demand in 15% (P01-P12) or 30% (P13-P24) of the months, sizes 3 to 7 alike
# (mean 5): 0.75 and 1.5 a month.
import csv
import random

rng = random.Random(7)
with open("idm_known_rate.csv", "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["series", "date", "value"])
    for i in range(24):
        p = 0.15 if i < 12 else 0.30
        for t in range(120):
            v = rng.randint(3, 7) if rng.random() < p else 0
            w.writerow([f"P{i + 1:02d}", f"{2000 + t // 12}-{t % 12 + 1:02d}-01", v])
