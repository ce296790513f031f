#!/usr/bin/python3
"""Products of bench/accuracy/inputs.py (promotion flag and price, AR(1) noise, a sinusoidal
season) whose price the screening lost: LAGGED (seed 1, P06), DROPPED (seed 1, P10), DELAYED
(seed 1, P17), and CRASH (seed 6, P21: the price's transfer function and its plain regression
both fail beside the promotion). Writes inputs_written.csv beside this script."""
import csv
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
bench = os.path.join(here, "..", "..", "..", "bench", "accuracy", "inputs.py")
picks = [(1, "P06", "LAGGED"), (1, "P10", "DROPPED"), (1, "P17", "DELAYED"), (6, "P21", "CRASH")]
rows = []
with tempfile.TemporaryDirectory() as tmp:
    for seed in sorted({p[0] for p in picks}):
        out = os.path.join(tmp, str(seed))
        subprocess.run([sys.executable, bench, "/bin/true", out, "--write-only"], check=True,
                       env=dict(os.environ, INPUTS_SEED=str(seed)))
        products = list(csv.DictReader(open(os.path.join(out, "products.csv"))))
        truth = {(r["series"], r["date"]): r["sales"] for r in csv.DictReader(open(os.path.join(out, "truth.csv")))}
        for s, p, name in picks:
            if s != seed:
                continue
            for r in products:
                if r["series"] == p:
                    rows.append((name, r["date"], r["sales"], r["promo"], r["price"], truth.get((p, r["date"]), "")))
with open(os.path.join(here, "inputs_written.csv"), "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["series", "date", "sales", "promo", "price", "actual"])
    w.writerows(sorted(rows, key=lambda r: (r[0], r[1])))
