"""Mean MASE of the held-out year of the off-season products: OUTFOR= of qtx (argument) against
R's ets (offseason_truth.csv, written by offseason.R). Fails unless qtx's is within 1.25 times
ets' and qtx's forecasts of the off-season months are near zero."""
import collections
import csv
import os
import statistics
import sys

here = os.path.dirname(os.path.abspath(__file__))
train = collections.defaultdict(list)
for r in csv.DictReader(open(os.path.join(here, "offseason.csv"))):
    train[r["series"]].append(float(r["value"]))
truth = {(r["series"], r["date"]): (float(r["actual"]), float(r["ets"]))
         for r in csv.DictReader(open(os.path.join(here, "offseason_truth.csv")))}
ours = {(r["series"], r["date"]): float(r["PREDICT"]) for r in csv.DictReader(open(sys.argv[1]))
        if (r["series"], r["date"]) in truth}
assert len(ours) == len(truth), "forecasts missing"
mase = {"qtx": [], "ets": []}
for s, y in train.items():
    scale = statistics.mean(abs(y[t] - y[t - 12]) for t in range(12, len(y)))
    keys = [k for k in truth if k[0] == s]
    mase["qtx"].append(statistics.mean(abs(truth[k][0] - ours[k]) for k in keys) / scale)
    mase["ets"].append(statistics.mean(abs(truth[k][0] - truth[k][1]) for k in keys) / scale)
    level = statistics.mean(v for v in y if v > 0)
    off = [abs(ours[k]) for k in keys if truth[k][0] == 0]
    assert max(off) < 0.2 * level, (s, max(off), level)
q, e = statistics.mean(mase["qtx"]), statistics.mean(mase["ets"])
print("mean MASE qtx %.4f ets %.4f" % (q, e))
sys.exit(0 if q <= 1.25 * e else 1)
