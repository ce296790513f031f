#!/usr/bin/python3
"""Products of a promotion flag and a log price with 2-4 changes of +-20% (some in the lead),
elasticity -0.5 to -2.5 times the level, a sinusoidal season, AR(1) noise and on some a
planted outlier, whose price was written with a positive coefficient at a delay under
`INPUT lprice / NEGATIVE;` with the outlier search: POS8 (seed 1, P02: +94.0 at delay 8),
POS2 (seed 3, P22: +14.1 at delay 2), POS10 (seed 4, P29: +67.6 at delay 10), and KEPTLAG2
(seed 8, P17: +40.2 at delay 2, the sign turned by an outlier the search added after the sign
was checked). Writes
negative_written.csv beside this script and prints each product's true price effect (level
times elasticity, per unit of the log price)."""
import csv
import math
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
picks = {(1, "P02"): "POS8", (3, "P22"): "POS2", (4, "P29"): "POS10", (8, "P17"): "KEPTLAG2"}
rows = []
for seed in sorted({s for s, _ in picks}):
    rng = random.Random(seed)
    for j in range(1, 31):
        n, lead = 60, 12
        L = rng.uniform(100, 500)
        tr = rng.choice([0, 0, 0.004]) * L
        el = rng.uniform(-2.5, -0.5)
        pe = rng.uniform(0.3, 0.8) * L
        lp = math.log(rng.uniform(5, 20))
        cuts = sorted(rng.sample(range(6, n + lead - 2), rng.randint(2, 4)))
        out_at = rng.randint(10, n - 5) if rng.random() < 0.5 else -1
        out_size = rng.choice([-1, 1]) * rng.uniform(0.3, 0.6) * L
        e, prices, cur = 0, [], lp
        for k in range(n + lead):
            if k in cuts:
                cur += math.log(1 + rng.choice([-0.2, 0.2]))
            prices.append(cur)
        name = picks.get((seed, "P%02d" % j))
        if name:
            print("%s: true price effect %.3f" % (name, L * el))
        for k in range(n + lead):
            e = 0.5 * e + rng.gauss(0, 0.04 * L)
            promo = 1 if rng.random() < 0.2 else 0
            y = L + tr * k + 0.1 * L * math.sin(2 * math.pi * k / 12) + pe * promo + L * el * (prices[k] - lp) + e
            if k == out_at:
                y += out_size
            if name:
                rows.append((name, "%d-%02d-01" % (2021 + k // 12, k % 12 + 1), "%.3f" % y if k < n else "", promo,
                             "%.5f" % prices[k]))
with open(os.path.join(here, "negative_written.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["series", "date", "sales", "promo", "lprice"])
    w.writerows(sorted(rows))
