# Fixture of diag_eventby_limit.qtx: a monthly random walk that shifts up by 8 in June 2003 and
# down by 8 in January 2007.
import random
random.seed(3)
level = 50.0
rows = ["date,y"]
for t in range(120):
    level += random.gauss(0, 1)
    shift = (8 if t >= 41 else 0) + (-8 if t >= 84 else 0)
    rows.append(f"{2000 + t // 12}-{t % 12 + 1:02d}-01,{level + shift:.3f}")
open("diag_two_shifts.csv", "w").write("\n".join(rows) + "\n")
