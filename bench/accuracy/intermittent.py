#!/usr/bin/python3
"""Intermittent demand: both roads of qtx on generated series. 200 monthly series of 48, 60 or 84
months with a demand in 10-50% of the months (sizes 1 + exponential, mean 2-20), the next 12
months held back. Runs the diagnosis then the engine on the diagnosed lists, and the engine alone
with its defaults; prints each road's mean and median MASE (scaled by the in-sample one-step naive
error, as usual for demand series) and the model families chosen.

Usage: intermittent.py QTX OUT_DIR
"""
import collections
import csv
import os
import random
import statistics
import subprocess
import sys

PROGRAM = """LIBRARY b "{dir}";
PROC QTXDIAGNOSE DATA=b.train OUTEST=work.est MODELREPOSITORY=work.mod;
   BY series; ID date INTERVAL=MONTH; FORECAST value;
RUN;
PROC RARUZERIR DATA=b.train INEST=work.est MODELREPOSITORY=work.mod LEAD=12 OUTFOR=work.for_diag
     OUTMODELINFO=work.info_diag EXCEPTIONS=CATCH;
   BY series; ID date INTERVAL=MONTH; FORECAST value;
RUN;
PROC RARUZERIR DATA=b.train LEAD=12 OUTFOR=work.for_engine OUTMODELINFO=work.info_engine EXCEPTIONS=CATCH;
   BY series; ID date INTERVAL=MONTH; FORECAST value;
RUN;
"""


def generate(out):
    rng = random.Random(7)
    train, test = [], collections.defaultdict(dict)
    for i in range(200):
        p, mu, n = rng.uniform(0.1, 0.5), rng.uniform(2, 20), rng.choice([48, 60, 84])
        values = [round(rng.expovariate(1 / mu)) + 1 if rng.random() < p else 0 for _ in range(n + 12)]
        if sum(1 for v in values[:n] if v > 0) < 3:
            values[0], values[5], values[9] = 5, 3, 4
        for k, v in enumerate(values):
            row = ("S%03d" % i, "%d-%02d-01" % (1990 + k // 12, k % 12 + 1), v)
            if k < n:
                train.append(row)
            else:
                test[row[0]][row[1]] = v
    with open(os.path.join(out, "train.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["series", "date", "value"])
        w.writerows(train)
    history = collections.defaultdict(list)
    for s, _, v in train:
        history[s].append(v)
    return history, test


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    qtx, out = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(out, exist_ok=True)
    history, test = generate(out)
    with open(os.path.join(out, "intermittent.qtx"), "w") as f:
        f.write(PROGRAM.format(dir=out))
    work = os.path.join(out, "work")
    subprocess.run([qtx, "run", os.path.join(out, "intermittent.qtx"), "--work", work,
                    "--log", os.path.join(out, "log.txt")], check=False)
    for road in ("diag", "engine"):
        forecast = collections.defaultdict(dict)
        for r in csv.DictReader(open(os.path.join(work, "for_%s.csv" % road))):
            if r["date"] in test[r["series"]] and r["PREDICT"] != "":
                forecast[r["series"]][r["date"]] = float(r["PREDICT"])
        scores = []
        for s, y in history.items():
            scale = statistics.mean(abs(y[i] - y[i - 1]) for i in range(1, len(y)))
            errors = [abs(v - forecast[s][d]) for d, v in test[s].items() if d in forecast[s]]
            if errors and scale > 0:
                scores.append(statistics.mean(errors) / scale)
        families = collections.Counter(r["_MODELTYPE_"] for r in
                                       csv.DictReader(open(os.path.join(work, "info_%s.csv" % road))))
        print("%-28s series %3d  mean MASE %.3f  median MASE %.3f  models %s" % (
            "diagnosis then engine" if road == "diag" else "engine alone (defaults)", len(scores),
            statistics.mean(scores), statistics.median(scores),
            ", ".join("%s %d" % kv for kv in families.most_common())))


if __name__ == "__main__":
    main()
