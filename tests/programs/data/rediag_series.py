# 24 monthly series (36 values each) for the re-diagnosis tests: rediag_series.csv, and
# rediag_series_changed.csv where only series s012 differs (a trend with a summer peak).
import datetime
import random

rng = random.Random(11)
series = []
for s in range(24):
    level, phi, e, values = rng.uniform(50, 150), rng.uniform(-0.5, 0.8), 0.0, []
    slope = rng.choice([0, 0.3])
    for t in range(36):
        e = phi * e + rng.gauss(0, 3)
        values.append(level + e + t * slope)
    series.append(values)
noise = random.Random(5)
changed = [100 + 3 * t + 30 * ((t % 12) in (5, 6, 7)) + noise.gauss(0, 1) for t in range(36)]
for name, swap in (("rediag_series.csv", None), ("rediag_series_changed.csv", 12)):
    with open(name, "w") as f:
        f.write("series,date,value\n")
        for s, values in enumerate(series):
            for t, v in enumerate(changed if s == swap else values):
                f.write(f"s{s:03d},{datetime.date(2000 + t // 12, t % 12 + 1, 1)},{v:.3f}\n")
