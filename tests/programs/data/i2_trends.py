# 100 trending series with a double unit root, 50 + cumsum(cumsum(e)) with Gaussian e, 120
# monthly values each (i2_trends.csv): each needs at least one difference.
import csv
import random

random.seed(120)
with open("i2_trends.csv", "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["series", "date", "value"])
    for k in range(100):
        slope = level = 0.0
        for t in range(120):
            slope += random.gauss(0, 1)
            level += slope
            w.writerow([f"s{k:03d}", f"{2000 + t // 12}-{t % 12 + 1:02d}-01", f"{50 + level:.6f}"])
