#!/usr/bin/env python3
"""Writes diag_rediag_a.csv (N monthly series of 60 values), diag_rediag_b.csv, the same
with only the first series changed (a strong season in place of its drift), and
diag_rediag_c.csv, the same with the first series a copy of the sixth (whose specifications are
stored again under later series), for the re-diagnosis test. Usage: make_diag_rediag.py [N] [folder]."""
import math
import random
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 40
folder = sys.argv[2] if len(sys.argv) > 2 else "."
rng = random.Random(83)
series = []
for k in range(n):
    level, slope, values = 100 + 10 * k, rng.uniform(-0.5, 1.5), []
    for t in range(60):
        level += slope + rng.gauss(0, 2)
        values.append(round(level, 3))
    series.append(values)
changed = [round(200 + 60 * math.sin(2 * math.pi * t / 12) + 0.5 * t, 3) for t in range(60)]


def write(path, first):
    with open(path, "w") as f:
        f.write("series,date,value\n")
        for k, values in enumerate(series):
            for t, v in enumerate(first if k == 0 else values):
                f.write("s%04d,%04d-%02d-01,%s\n" % (k, 2000 + t // 12, t % 12 + 1, v))


write(folder + "/diag_rediag_a.csv", series[0])
write(folder + "/diag_rediag_b.csv", changed)
write(folder + "/diag_rediag_c.csv", series[5])
