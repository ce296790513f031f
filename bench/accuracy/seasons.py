#!/usr/bin/python3
"""Seasons and trends: both roads on generated products of the kinds that used to get forecasts a
user would throw away, beside R's ets, auto.arima and croston.

Kinds (20 series each, seeded):
  clean      monthly, 60-84 months, level 100-1000, a season of amplitude 10-30%, a slight trend
  last_x2    the same with the last month doubled (a promotion)
  last_x03   the same with the last month at 30% (a stock-out)
  weekly2y   weekly, 104-130 weeks, an annual wave of 15-35%
  offseason  monthly, 5-7 years, no sales in the same 7 or 8 months every year
  discont    monthly, 48-72 months of a seasonal product, then its last 6-12 months 0
  last_x15   as clean, the last month x1.5; last_x06: x0.6; back4_x2: the month four before the
             last doubled

Each series loses its last h values (12 monthly, 26 weekly). Ours: the diagnosis then the engine
on its repository ("road"), and the engine alone on its defaults ("engine"). MASE: the mean
absolute error over the in-sample mean absolute error of the seasonal naive forecast (lag 12,
52); bias: the sum of forecasts over the sum of actual values, or, when the actual values are all
0, the mean forecast over the mean of the training values (0 is then right).

Usage: seasons.py QTX OUT_DIR [--seed N] [--write-only]
With --write-only the data and R's script are written and nothing is run: `Rscript
OUT/seasons.R OUT` writes OUT/peers.csv, which a later run without --write-only reads when it is
there (the R script is run when Rscript is found and peers.csv is missing).
"""
import collections
import csv
import datetime
import math
import os
import random
import shutil
import statistics
import subprocess
import sys

KINDS = ["clean", "last_x2", "last_x03", "weekly2y", "offseason", "discont", "last_x15", "last_x06", "back4_x2"]
PER_KIND = 20

PROGRAM = """LIBRARY b "{dir}";
PROC QTXDIAGNOSE DATA=b.{d} OUTEST=work.est_{d} MODELREPOSITORY=work.mod_{d};
   BY series NOTSORTED; ID date INTERVAL={iv}; FORECAST value;
RUN;
PROC RARUZERIR DATA=b.{d} INEST=work.est_{d} MODELREPOSITORY=work.mod_{d} LEAD={h} OUTFOR=work.road_{d}
     OUTMODELINFO=work.roadinfo_{d} EXCEPTIONS=CATCH;
   BY series NOTSORTED; ID date INTERVAL={iv}; FORECAST value;
RUN;
PROC RARUZERIR DATA=b.{d} LEAD={h} OUTFOR=work.eng_{d} OUTMODELINFO=work.enginfo_{d} EXCEPTIONS=CATCH;
   BY series NOTSORTED; ID date INTERVAL={iv}; FORECAST value;
RUN;
"""

R_SCRIPT = r"""# R's forecasts on the products of seasons.py: ets, auto.arima and croston.
suppressMessages(library(forecast))
args <- commandArgs(TRUE)
out <- NULL
for (d in c("monthly", "weekly")) {
  x <- read.csv(file.path(args[1], paste0(d, ".csv")))
  f <- if (d == "monthly") 12 else 52
  h <- if (d == "monthly") 12 else 26
  for (s in unique(x$series)) {
    y <- ts(x$value[x$series == s], frequency = f)
    fc <- list(
      ets = tryCatch(as.numeric(forecast(ets(y), h = h)$mean), error = function(e) rep(NA, h)),
      auto.arima = tryCatch(as.numeric(forecast(auto.arima(y), h = h)$mean), error = function(e) rep(NA, h)),
      croston = tryCatch(as.numeric(croston(y, h = h)$mean), error = function(e) rep(NA, h)))
    for (m in names(fc))
      out <- rbind(out, data.frame(series = s, method = m, step = seq_len(h), forecast = fc[[m]]))
  }
}
write.csv(out, file.path(args[1], "peers.csv"), row.names = FALSE)
"""


def month(k, start=2015):
    return "%d-%02d-01" % (start + k // 12, k % 12 + 1)


def week(k):
    return (datetime.date(2018, 1, 1) + datetime.timedelta(weeks=k)).isoformat()


def seasonal(rng, n, level, amp, trend, s=12):
    phase = rng.uniform(0, 2 * math.pi)
    return [level * (1 + trend * k / s) * (1 + amp * math.sin(2 * math.pi * k / s + phase)) +
            rng.gauss(0, 0.04 * level) for k in range(n)]


def generate(seed):
    """Series by kind: name, interval, training values, held-out values."""
    rng = random.Random(seed)
    out = []
    for kind in KINDS:
        for i in range(PER_KIND):
            name = "%s_%02d" % (kind, i + 1)
            level = rng.uniform(100, 1000)
            if kind in ("clean", "last_x2", "last_x03", "last_x15", "last_x06", "back4_x2"):
                n = rng.randint(60, 84)
                y = seasonal(rng, n + 12, level, rng.uniform(0.1, 0.3), rng.uniform(-0.03, 0.05))
                train, test = y[:n], y[n:]
                if kind == "last_x2":
                    train[-1] *= 2
                if kind == "last_x03":
                    train[-1] *= 0.3
                if kind == "last_x15":
                    train[-1] *= 1.5
                if kind == "last_x06":
                    train[-1] *= 0.6
                if kind == "back4_x2":
                    train[-5] *= 2
                out.append((name, kind, "monthly", train, test))
            elif kind == "weekly2y":
                n = rng.randint(104, 130)
                y = seasonal(rng, n + 26, level, rng.uniform(0.15, 0.35), rng.uniform(-0.03, 0.05), 52)
                out.append((name, kind, "weekly", y[:n], y[n:]))
            elif kind == "offseason":
                years = rng.randint(5, 7)
                off = rng.choice([7, 8])
                first = rng.randint(0, 11)
                on = [(first + j) % 12 for j in range(12 - off)]
                shape = [math.sin(math.pi * (j + 1) / (13 - off)) for j in range(12 - off)]
                y = []
                for k in range(12 * years + 12):
                    m = k % 12
                    y.append(max(0.0, round(level * shape[on.index(m)] * (1 + rng.gauss(0, 0.1))))
                             if m in on else 0.0)
                out.append((name, kind, "monthly", y[:-12], y[-12:]))
            else:  # discont
                n = rng.randint(48, 72)
                zeros = rng.randint(6, 12)
                y = seasonal(rng, n, level, rng.uniform(0.1, 0.3), rng.uniform(-0.1, 0.0))
                # Sales fall off over the last months before the product is dropped.
                fade = rng.randint(3, 8)
                for j in range(fade):
                    y[n - zeros - fade + j] *= 1 - (j + 1) / (fade + 1)
                y = [max(0.0, round(v, 1)) for v in y[:n - zeros]] + [0.0] * zeros
                out.append((name, kind, "monthly", y, [0.0] * 12))
    return out


def write(series, out):
    for interval in ("monthly", "weekly"):
        with open(os.path.join(out, interval + ".csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["series", "date", "value"])
            for name, _, iv, train, _ in series:
                if iv == interval:
                    for k, v in enumerate(train):
                        w.writerow([name, month(k) if iv == "monthly" else week(k), repr(round(v, 3))])
    with open(os.path.join(out, "seasons.R"), "w") as f:
        f.write(R_SCRIPT)


def ours(work, d, road, lengths):
    """The held-out forecasts of one road: series -> list."""
    path = os.path.join(work, "%s_%s.csv" % (road, d))
    fc = collections.defaultdict(list)
    if not os.path.exists(path):
        return fc
    for r in csv.DictReader(open(path)):
        fc[r["series"]].append(r["PREDICT"])
    out = {}
    for s, v in fc.items():
        n = lengths[s]
        out[s] = [float(x) if x not in ("", ".") else float("nan") for x in v[n:]]
    return out


def scores(train, test, fc, s):
    if not fc or len(fc) < len(test) or any(math.isnan(x) for x in fc[:len(test)]):
        return None, None, False
    fc = fc[:len(test)]
    scale = statistics.mean(abs(train[k] - train[k - s]) for k in range(s, len(train)))
    mase = statistics.mean(abs(a - f) for a, f in zip(test, fc)) / scale if scale > 0 else None
    if sum(test) > 0:
        bias = sum(fc) / sum(test)
    else:
        bias = statistics.mean(fc) / statistics.mean(train)
    return mase, bias, min(fc) < -1e-9


def main():
    argv = sys.argv[1:]
    seed = 90
    if "--seed" in argv:
        i = argv.index("--seed")
        seed = int(argv[i + 1])
        del argv[i:i + 2]
    args = [a for a in argv if not a.startswith("--")]
    if len(args) != 2:
        sys.exit(__doc__)
    qtx, out = (os.path.abspath(a) for a in args)
    os.makedirs(out, exist_ok=True)
    series = generate(seed)
    write(series, out)
    if "--write-only" in sys.argv:
        return
    peers_csv = os.path.join(out, "peers.csv")
    if not os.path.exists(peers_csv) and shutil.which("Rscript") and "--no-peers" not in sys.argv:
        subprocess.run(["Rscript", os.path.join(out, "seasons.R"), out], check=True)
    peers = collections.defaultdict(list)
    if os.path.exists(peers_csv):
        for r in csv.DictReader(open(peers_csv)):
            peers[(r["series"], r["method"])].append(float(r["forecast"]) if r["forecast"] != "NA" else float("nan"))
    prog = os.path.join(out, "seasons.qtx")
    with open(prog, "w") as f:
        f.write(PROGRAM.format(dir=out, d="monthly", iv="MONTH", h=12))
        f.write(PROGRAM.format(dir=out, d="weekly", iv="WEEK", h=26))
    work = os.path.join(out, "work")
    shutil.rmtree(work, ignore_errors=True)
    r = subprocess.run([qtx, "run", prog, "--work", work, "--log", os.path.join(out, "log.txt"),
                        "--listing", os.path.join(out, "listing.txt")], check=False)
    print("qtx exit status %d (seed %d)" % (r.returncode, seed))
    lengths = {name: len(train) for name, _, _, train, _ in series}
    fc = {}
    for road in ("road", "eng"):
        for d in ("monthly", "weekly"):
            fc.setdefault(road, {}).update(ours(work, d, road, lengths))
    methods = [("road", "qtx road"), ("eng", "qtx engine"), ("ets", "ets"), ("auto.arima", "auto.arima"),
               ("croston", "croston")]
    print("%-10s" % "kind" + "".join("%22s" % label for _, label in methods))
    print("%-10s" % "" + "".join("%22s" % "MASE   bias  neg" for _ in methods))
    rows = []
    for kind in KINDS:
        line = "%-10s" % kind
        for key, _ in methods:
            m, b, neg, missing = [], [], 0, 0
            for name, k, iv, train, test in series:
                if k != kind:
                    continue
                f = fc[key].get(name) if key in fc else peers.get((name, key))
                mase, bias, negative = scores(train, test, f, 52 if iv == "weekly" else 12)
                if bias is None:
                    missing += 1
                    continue
                if mase is not None:
                    m.append(mase)
                b.append(bias)
                neg += negative
            line += "%10s %6s %3s" % ("%.3f" % statistics.mean(m) if m else "-",
                                      "%.2f" % statistics.mean(b) if b else "-",
                                      "%d" % neg if b else "-")
            if missing:
                line += "!"
            rows.append((kind, key, statistics.mean(m) if m else None, statistics.mean(b) if b else None, neg))
        print(line)
    print("neg: series with a forecast below zero; !: series without forecasts")


if __name__ == "__main__":
    main()
