# 100 Gaussian random walks of 100 monthly values (random_walks.csv): none has a double unit
# root, so the joint test may keep one for about its level's share of them.
import csv
import random

random.seed(58)
with open("random_walks.csv", "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["series", "date", "value"])
    for k in range(100):
        y = 0.0
        for t in range(100):
            y += random.gauss(0, 1)
            w.writerow([f"w{k:03d}", f"{2000 + t // 12}-{t % 12 + 1:02d}-01", f"{y:.6f}"])
