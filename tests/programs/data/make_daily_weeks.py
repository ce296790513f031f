# 800 days of a slowly moving level with a weekly pattern (seeded): the fixture of the UCM
# budget tests (a 365-day season over it passes a model's budget; a weekly one fits).
import datetime
import math
import random

random.seed(7)
level = 50.0
with open("daily_weeks.csv", "w") as f:
    f.write("date,y\n")
    for t in range(800):
        level += random.gauss(0, 0.3)
        y = level + 4 * math.sin(2 * math.pi * t / 7) + random.gauss(0, 1)
        f.write(f"{datetime.date(2001, 1, 1) + datetime.timedelta(days=t)},{y:.3f}\n")
