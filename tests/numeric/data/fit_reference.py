#!/usr/bin/env python3
"""Independent reference values for the statistics of fit on AirPassengers.

Predictions: 1.1 times the value twelve months earlier (none for the first year), the
prediction at index 60 and the actual value at index 100 removed; 2 parameters; no value
before the series. Each statistic is computed from its textbook definition.
"""
import csv, math, statistics

y = [float(r["value"]) for r in csv.DictReader(open(__file__.rsplit("/", 1)[0] + "/airpassengers.csv"))]
n = len(y)
f = [None] * 12 + [1.1 * y[t - 12] for t in range(12, n)]
f[60] = None
y[100] = None
k = 2

first = next(t for t in range(n) if f[t] is not None)
last = max(t for t in range(n) if f[t] is not None)
kept = range(first, last + 1)
pairs = [t for t in kept if y[t] is not None and f[t] is not None]
ys = [y[t] for t in kept if y[t] is not None]
e = {t: y[t] - f[t] for t in pairs}
c = len(pairs)
sse = sum(v * v for v in e.values())
mean_y = sum(ys) / len(ys)
out = {}
out["N"] = len(kept); out["NMISSA"] = sum(1 for t in range(n) if y[t] is None)
out["NMISSP"] = sum(1 for t in range(n) if f[t] is None); out["DFE"] = c - k
out["mean"] = mean_y; out["TSS"] = sum(v * v for v in ys)
out["SST"] = sum((v - mean_y) ** 2 for v in ys)
out["SSE"] = sse; out["MSE"] = sse / c; out["RMSE"] = math.sqrt(sse / c)
out["UMSE"] = sse / (c - k); out["URMSE"] = math.sqrt(sse / (c - k))
out["AIC"] = 2 * k + c * math.log(sse / c)
out["SBC"] = c * math.log(sse / c) + k * math.log(c)
out["AICC"] = out["AIC"] + 2 * k * (k + 1) / (c - k - 1)
out["APC"] = sse * (c + k) / (c - k) / c
var_y = statistics.pvariance(ys)
out["RSQUARE"] = 1 - (sse / c) / var_y
out["ADJRSQ"] = 1 - (c - 1) * (sse / c) / var_y / (len(ys) - k)
out["AADJRSQ"] = 1 - (c + k) * (sse / c) / var_y / (len(ys) - k)
# Random-walk R-square: first differences between consecutive usable actual values from the
# first prediction on.
usable = [t for t in range(n) if y[t] is not None]
d = [y[b] - y[a] for a, b in zip(usable, usable[1:]) if b >= first]
out["RWRSQ"] = 1 - (sse / c) / statistics.pvariance(d)
ev = [e[t] for t in pairs]
out["ME"] = sum(ev) / c; out["MAE"] = sum(abs(v) for v in ev) / c
out["MAXERR"] = max(ev); out["MINERR"] = min(ev)

def gm(vals):
    return math.exp(sum(math.log(v) if v > 0 else -709.782712893384 for v in vals) / len(vals))

def family(name, vals, scale):
    out["M" + name] = 100 * sum(vals) / len(vals) if scale else sum(vals) / len(vals)

pe = [e[t] / y[t] for t in pairs]
ppe = [e[t] / f[t] for t in pairs]
spe = [e[t] / ((y[t] + f[t]) / 2) for t in pairs]
sd_y = statistics.stdev(ys)
apes = [abs(e[t]) / sd_y for t in pairs]
for name, vals in (("PE", pe), ("PPE", ppe), ("SPE", spe)):
    out["MIN" + name] = 100 * min(vals); out["MAX" + name] = 100 * max(vals)
    out["M" + name] = 100 * sum(vals) / len(vals)
    a = [abs(v) for v in vals]
    out["MA" + name] = 100 * sum(a) / len(a)
    out["MDA" + name] = 100 * statistics.median(a)
    out["GMA" + name] = 100 * gm(a)
out["MAPES"] = 100 * sum(apes) / len(apes); out["MDAPES"] = 100 * statistics.median(apes)
out["GMAPES"] = 100 * gm(apes); out["MAXAPES"] = 100 * max(apes); out["MINAPES"] = 100 * min(apes)
# Relative errors against the change from the previous usable actual value.
re = []
prev = None
for t in range(n):
    if y[t] is not None and f[t] is not None and prev is not None:
        den = y[t] - prev
        if den != 0:
            re.append(e[t] / den)
    if y[t] is not None:
        prev = y[t]
out["MRE"] = sum(re) / len(re); out["MINRE"] = min(re); out["MAXRE"] = max(re)
are = [abs(v) for v in re]
out["MRAE"] = sum(are) / len(are); out["MDRAE"] = statistics.median(are); out["GMRAE"] = gm(are)
steps = [max(abs(y[t] - y[t - 1]), 1.053671212772351e-8) for t in range(1, n)
         if y[t] is not None and y[t - 1] is not None]
scale = sum(steps) / len(steps)
out["MASE"] = sum(abs(v) for v in ev) / c / scale
for key, value in out.items():
    print(f'{{"{key}", {value!r}}},')

# The single-pass basic record: R-square from SSE / SST, and first differences only between
# neighbouring observations that both have an actual value.
print("basic:")
sst = out["SST"]
basic = {"RSQUARE": 1 - sse / sst, "ADJRSQ": 1 - (c - 1) * (sse / sst) / (c - k),
         "AADJRSQ": 1 - (c + k) * (sse / sst) / (c - k)}
db = [y[t] - y[t - 1] for t in kept if t >= 1 and y[t] is not None and y[t - 1] is not None]
basic["RWRSQ"] = 1 - (sse / c) / statistics.pvariance(db)
for key, value in basic.items():
    print(f'{{"{key}", {value!r}}},')

# fitStatistic on the whole series: the R-square family and the scaled errors see every
# actual value, not only those between the first and the last prediction.
print("whole:")
ya = [v for v in y if v is not None]
var_all = statistics.pvariance(ya)
whole = {"RSQUARE": 1 - (sse / c) / var_all,
         "ADJRSQ": 1 - (c - 1) * (sse / c) / var_all / (len(ya) - k),
         "AADJRSQ": 1 - (c + k) * (sse / c) / var_all / (len(ya) - k)}
sd_all = statistics.stdev(ya)
apes = [abs(e[t]) / sd_all for t in pairs]
whole.update({"MAPES": 100 * sum(apes) / len(apes), "MDAPES": 100 * statistics.median(apes),
              "GMAPES": 100 * gm(apes), "MAXAPES": 100 * max(apes), "MINAPES": 100 * min(apes)})
for key, value in whole.items():
    print(f'{{"{key}", {value!r}}},')
