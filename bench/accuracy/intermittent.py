#!/usr/bin/python3
"""Intermittent demand: both roads of qtx on generated series. 200 monthly series of 48, 60 or 84
months with a demand in 10-50% of the months (sizes 1 + exponential, mean 2-20), the next 12
months held back. Runs the diagnosis then the engine on the diagnosed lists, and the engine alone
with its defaults; then both again with Croston's method asked for (the diagnosis's
IDM METHOD=CROSTON, the engine's GLOBALSELECTION=CROSTON). Prints each road's mean and median
MASE (scaled by the in-sample one-step naive error, as usual for demand series), its bias (the
mean over the series of the mean forecast over the series' own mean, and the median of that
ratio), the share of series with a forecast or a lower limit below zero, and the model families
chosen.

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
PROC QTXDIAGNOSE DATA=b.train OUTEST=work.estc MODELREPOSITORY=work.modc;
   BY series; ID date INTERVAL=MONTH; FORECAST value; IDM METHOD=CROSTON;
RUN;
PROC RARUZERIR DATA=b.train INEST=work.estc MODELREPOSITORY=work.modc LEAD=12 OUTFOR=work.for_diagc
     OUTMODELINFO=work.info_diagc EXCEPTIONS=CATCH;
   BY series; ID date INTERVAL=MONTH; FORECAST value;
RUN;
PROC RARUZERIR DATA=b.train LEAD=12 GLOBALSELECTION=CROSTON OUTFOR=work.for_enginec
     OUTMODELINFO=work.info_enginec EXCEPTIONS=CATCH;
   BY series; ID date INTERVAL=MONTH; FORECAST value;
RUN;
"""
ROADS = [("diag", "diagnosis then engine"), ("engine", "engine alone (defaults)"),
         ("diagc", "diagnosis, METHOD=CROSTON"), ("enginec", "engine, CROSTON")]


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
    for road, title in ROADS:
        forecast, lower = collections.defaultdict(dict), collections.defaultdict(dict)
        for r in csv.DictReader(open(os.path.join(work, "for_%s.csv" % road))):
            if r["date"] in test[r["series"]] and r["PREDICT"] != "":
                forecast[r["series"]][r["date"]] = float(r["PREDICT"])
                if r["LOWER"] != "":
                    lower[r["series"]][r["date"]] = float(r["LOWER"])
        scores, ratios, negative, negative_lower = [], [], 0, 0
        for s, y in history.items():
            scale = statistics.mean(abs(y[i] - y[i - 1]) for i in range(1, len(y)))
            errors = [abs(v - forecast[s][d]) for d, v in test[s].items() if d in forecast[s]]
            if errors and scale > 0:
                scores.append(statistics.mean(errors) / scale)
            if forecast[s] and statistics.mean(y) > 0:
                ratios.append(statistics.mean(forecast[s].values()) / statistics.mean(y))
            negative += any(f < 0 for f in forecast[s].values())
            negative_lower += any(f < 0 for f in lower[s].values())
        families = collections.Counter(r["_MODELTYPE_"] for r in
                                       csv.DictReader(open(os.path.join(work, "info_%s.csv" % road))))
        print("%-26s series %3d  mean MASE %.3f  median MASE %.3f  bias mean %.3f median %.3f"
              "  forecast<0 %d  lower<0 %d  models %s" % (
                  title, len(scores), statistics.mean(scores), statistics.median(scores),
                  statistics.mean(ratios), statistics.median(ratios), negative, negative_lower,
                  ", ".join("%s %d" % kv for kv in families.most_common())))

if __name__ == "__main__":
    main()
