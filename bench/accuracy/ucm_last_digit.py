#!/usr/bin/python3
"""Whether the UCM structure the diagnosis writes hangs on rounding: the series of ucm_kinds.py
(COUNT a kind), each written twice, as generated (rounded to 6 decimals, printed in full) and
with one value multiplied by 1 + 3e-16 (a change in its last binary digits). The diagnosis
(`UCM;`, `INPUT x;` where the series has one) runs on both copies; a series whose two copies are
written with different components, or different variances fixed at 0, is a flip.

Prints each flip (both structures) and per seed the flips, the series scanned and the time the
diagnosis took.

Usage: ucm_last_digit.py QTX OUT_DIR [--seed N[,N...]] [--count N] [--at K] [--kinds llt,rwx,bsm]
"""
import csv
import os
import subprocess
import sys
import time

import numpy as np

from ucm_kinds import H, dates, simulate, structure

PROGRAM = """LIBRARY b "{dir}";
PROC QTXDIAGNOSE DATA=b.{kind} OUTEST=work.est MODELREPOSITORY=work.mod;
   BY series; ID date INTERVAL={interval}; FORECAST y;{inputs}
   UCM;
RUN;
"""


def scan(qtx, out, seed, count, at, kinds):
    flips, total, seconds = [], 0, 0.0
    for kind in kinds:
        rng = np.random.default_rng([seed, ["llt", "rwx", "bsm"].index(kind)])
        rows = []
        for i in range(count):
            fit, _, x, _ = simulate(kind, rng)
            total_len = len(fit) + (H if x is not None else 0)
            for copy, nudge in (("a", 1.0), ("b", 1 + 3e-16)):
                name = "%s%02d%s" % (kind, i + 1, copy)
                for k, d in enumerate(dates(kind, total_len)):
                    v = ""
                    if k < len(fit):
                        v = float("%.6f" % fit[k])
                        v = repr(v * nudge if k == at else v)
                    rows.append([name, d, v] + (["%.6f" % x[k]] if x is not None else []))
        d = os.path.join(out, "s%d" % seed)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, kind + ".csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["series", "date", "y"] + (["x"] if kind == "rwx" else []))
            w.writerows(rows)
        work = os.path.join(d, "work_" + kind)
        program = os.path.join(d, kind + ".qtx")
        with open(program, "w") as f:
            f.write(PROGRAM.format(dir=d, kind=kind, interval="MONTH" if kind == "bsm" else "YEAR",
                                   inputs=" INPUT x;" if kind == "rwx" else ""))
        began = time.time()
        subprocess.run([qtx, "run", program, "--work", work, "--log", work + ".log", "--listing", work + ".lst"],
                       check=False, stdout=subprocess.DEVNULL)
        seconds += time.time() - began
        labels = {}
        for r in csv.DictReader(open(os.path.join(work, "est.csv"))):
            labels[r["series"]] = structure(os.path.join(work, "mod"), r["_SELECT_"])
        for i in range(count):
            a, b = ("%s%02d%s" % (kind, i + 1, c) for c in "ab")
            total += 1
            if labels.get(a) != labels.get(b):
                flips.append("%s%02d: %s | %s" % (kind, i + 1, labels.get(a), labels.get(b)))
    return flips, total, seconds


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    opts = dict(a[2:].split("=", 1) if "=" in a else (a[2:], "1") for a in sys.argv[1:] if a.startswith("--"))
    if len(args) != 2:
        sys.exit(__doc__)
    qtx, out = (os.path.abspath(a) for a in args)
    count, at = int(opts.get("count", "15")), int(opts.get("at", "20"))
    kinds = opts.get("kinds", "llt,rwx,bsm").split(",")
    for seed in (int(v) for v in opts.get("seed", "92").split(",")):
        flips, total, seconds = scan(qtx, out, seed, count, at, kinds)
        for line in flips:
            print("seed %d flip %s" % (seed, line))
        print("seed %d: %d flips of %d series, diagnosis %.1f s" % (seed, len(flips), total, seconds), flush=True)


if __name__ == "__main__":
    main()
