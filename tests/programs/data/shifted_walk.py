# One Gaussian random walk of 100 monthly values shifted to levels 1e3, 1e4, .. 1e7
# (shifted_walk.csv, BY variable "level"): a unit root at every level, so every copy is
# differenced once. shifted_walk.R gives the single-mean Dickey-Fuller tau, the same at every level.
import csv
import random

random.seed(73)
steps = [random.gauss(0, 1) for _ in range(100)]
with open("shifted_walk.csv", "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["level", "date", "value"])
    for e in range(3, 8):
        y = 0.0
        for t, step in enumerate(steps):
            y += step
            w.writerow([f"L{e}", f"{2000 + t // 12}-{t % 12 + 1:02d}-01", f"{10 ** e + y:.6f}"])
