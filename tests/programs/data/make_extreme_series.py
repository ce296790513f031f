# Fixture of diag_extreme.qtx: a monthly AR(1) series (phi 0.6, level 50, noise sd 1) of 120
# values with one value 25 above its neighbours in month 61 (January 2005).
import random
random.seed(5)
e = 0.0
rows = ["date,value"]
for t in range(120):
    e = 0.6 * e + random.gauss(0, 1)
    y = 50 + e + (25 if t == 60 else 0)
    rows.append(f"{2000 + t // 12}-{t % 12 + 1:02d}-01,{y:.3f}")
open("diag_extreme_series.csv", "w").write("\n".join(rows) + "\n")
