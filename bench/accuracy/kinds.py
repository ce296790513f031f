#!/usr/bin/python3
"""Kinds: both roads on the generated products of every kind (bench/accuracy/products.py, the
road campaign's generator), scored per kind against the lead's true values.

Roads: the diagnosis (ARIMAX, ESM and IDM; with the inputs and events of the inputs data set)
then the engine on its repository, and the engine alone on its defaults. Per kind and road: the
products scored, mean and median MASE (the lead's mean absolute error over the in-sample mean
absolute error of the seasonal naive forecast, lag 1 where the history is shorter than two
seasons; undefined, and left out, where that is 0) and the bias (the mean forecast less the mean
true value, over the mean absolute value of the history; mean over the products).

With --write-only the data sets and an R script are written and nothing is run: `Rscript
OUT/kinds.R OUT` prints the same table for R's ets and auto.arima (auto.arima with the price and
the promotion as xreg on the inputs products).

Usage: kinds.py QTX OUT_DIR [--seed N] [--per-kind N] [--kinds KIND,...] [--write-only]
"""
import argparse
import csv
import json
import math
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import products as P  # noqa: E402

INTERVAL = {"month": "MONTH", "qtr": "QTR", "week": "WEEK", "day": "DAY", "year": "YEAR", "inputs": "MONTH"}

R_SCRIPT = r"""# R's figures on the products of kinds.py: ets and auto.arima per product.
suppressMessages(library(forecast))
args <- commandArgs(TRUE)
meta <- read.csv(file.path(args[1], "products.csv"), stringsAsFactors = FALSE)
res <- list()
for (i in seq_len(nrow(meta))) {
  m <- meta[i, ]
  d <- read.csv(file.path(args[1], paste0(m$set, ".csv")))
  x <- d[d$series == m$series, ]
  y <- x$sales[seq_len(m$n)]
  freq <- if (m$n >= 2 * m$period + 2) m$period else 1
  f <- as.numeric(strsplit(m$future, ";")[[1]])
  h <- length(f)
  yy <- ts(y, frequency = freq)
  if (any(is.na(yy))) yy <- na.interp(yy)
  lag <- if (m$n >= 2 * m$period + 2) m$period else 1
  scale <- mean(abs(diff(as.numeric(yy), lag = lag)))
  lvl <- mean(abs(as.numeric(yy)))
  for (method in c("ets", "auto.arima")) {
    p <- tryCatch({
      if (method == "ets") forecast(ets(yy), h = h)$mean
      else if (m$set == "inputs") {
        xr <- as.matrix(x[seq_len(m$n), c("price", "promo")]); xf <- as.matrix(x[m$n + seq_len(h), c("price", "promo")])
        forecast(auto.arima(yy, xreg = xr), xreg = xf)$mean
      } else forecast(auto.arima(yy), h = h)$mean
    }, error = function(e) rep(NA, h))
    mase <- if (scale > 0) mean(abs(as.numeric(p) - f)) / scale else NA
    bias <- if (lvl > 0) (mean(as.numeric(p)) - mean(f)) / lvl else NA
    res[[length(res) + 1]] <- data.frame(kind = m$kind, road = method, mase = mase, bias = bias)
  }
}
r <- do.call(rbind, res)
for (k in unique(r$kind)) for (road in c("ets", "auto.arima")) {
  s <- r[r$kind == k & r$road == road, ]
  ok <- !is.na(s$mase)
  cat(sprintf("%-18s %-10s %3d  mean MASE %7.3f  median MASE %7.3f  bias %+7.3f\n", k, road, sum(ok),
              mean(s$mase[ok]), median(s$mase[ok]), mean(s$bias[ok])))
}
"""


def diag_program(ds, lead, events):
    iv = INTERVAL[ds]
    inp = "INPUT %s;" % " ".join(P.INPUT_COLUMNS) if ds == "inputs" else ""
    return """PROC QTXDIAGNOSE DATA=d.{ds} OUTEST=work.{ds}_dest MODELREPOSITORY=work.{ds}_models {dev};
   BY series; ID date INTERVAL={iv}; FORECAST sales; {inp} ARIMAX; ESM; IDM;
RUN;
PROC RARUZERIR DATA=d.{ds} INEST=work.{ds}_dest MODELREPOSITORY=work.{ds}_models LEAD={lead}
     OUTFOR=work.{ds}_fd {eev};
   BY series; ID date INTERVAL={iv}; FORECAST sales; {inp}
RUN;
PROC RARUZERIR DATA=d.{ds} LEAD={lead} OUTFOR=work.{ds}_fe;
   BY series; ID date INTERVAL={iv}; FORECAST sales;
RUN;
""".format(ds=ds, iv=iv, lead=lead, inp=inp, dev="INEVENT=d.events EVENTBY=d.eventby" if events else "",
           eev="INEVENT=d.events" if events else "")


def score(p, preds):
    y = [v for v in p["y"] if v is not None]
    period = p["truth"]["season"] or P.PERIODS[p["interval"]]
    lag = period if len(y) >= 2 * period + 2 else 1
    scale = statistics.mean(abs(a - b) for a, b in zip(y[lag:], y)) if len(y) > lag else 0
    level = statistics.mean(abs(v) for v in y)
    f = p["future"]
    if len(preds) < len(f) or None in preds[:len(f)]:
        return None, None
    mase = statistics.mean(abs(a - b) for a, b in zip(preds, f)) / scale if scale > 0 else None
    bias = (statistics.mean(preds[:len(f)]) - statistics.mean(f)) / level if level > 0 else None
    return mase, bias


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("qtx")
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=94)
    ap.add_argument("--per-kind", type=int, default=5)
    ap.add_argument("--kinds", help="the kinds to run, comma-separated (default: every kind)")
    ap.add_argument("--write-only", action="store_true")
    a = ap.parse_args()
    out = os.path.abspath(a.out)
    os.makedirs(out, exist_ok=True)
    prods = P.catalog(a.seed, per_kind=a.per_kind, kinds=a.kinds.split(",") if a.kinds else None)
    sets = P.write(out, prods)
    with open(os.path.join(out, "products.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["series", "kind", "set", "n", "period", "future"])
        for p in prods:
            w.writerow([p["name"], p["kind"], P.data_set(p), len(p["y"]), p["truth"]["season"] or P.PERIODS[p["interval"]],
                        ";".join("%.10g" % v for v in p["future"])])
    with open(os.path.join(out, "kinds.R"), "w") as f:
        f.write(R_SCRIPT)
    if a.write_only:
        return 0
    text = 'LIBRARY d "%s";\n' % out
    for ds, ps in sets.items():
        text += diag_program(ds, P.LEADS[INTERVAL[ds]], any(p["events"] for p in ps))
    open(os.path.join(out, "kinds.qtx"), "w").write(text)
    work = os.path.join(out, "work")
    subprocess.run([os.path.abspath(a.qtx), "run", os.path.join(out, "kinds.qtx"), "--work", work,
                    "--log", os.path.join(out, "log.txt"), "--listing", os.path.join(out, "listing.txt")], check=False)
    table = {}
    for ds, ps in sets.items():
        for road, member in (("diagnose", "fd"), ("engine", "fe")):
            rows = {}
            path = os.path.join(work, "%s_%s.csv" % (ds, member))
            for r in csv.DictReader(open(path)) if os.path.exists(path) else []:
                rows.setdefault(r["series"], {})[r["date"]] = float(r["PREDICT"]) if r["PREDICT"] else None
            for p in ps:
                # The forecasts past the history's last date, in order (a week's date is its start
                # as the interval aligns it, not the day the data gave); a history ending in
                # missing values is forecast from its last value, so its lead is not scored.
                last = p["dates"][len(p["y"]) - 1]
                fc = rows.get(p["name"], {})
                preds = [fc[d] for d in sorted(fc) if d > last] if p["y"][-1] is not None else []
                table.setdefault((p["kind"], road), []).append(score(p, preds))
    kinds = list(dict.fromkeys(k for k, _ in table))
    for kind in kinds:
        for road in ("diagnose", "engine"):
            s = [m for m in table.get((kind, road), []) if m[0] is not None]
            if not s:
                print("%-18s %-10s   0" % (kind, road))
                continue
            mases = [m for m, _ in s]
            print("%-18s %-10s %3d  mean MASE %7.3f  median MASE %7.3f  bias %+7.3f" % (
                kind, road, len(s), statistics.mean(mases), statistics.median(mases),
                statistics.mean(b for _, b in s if b is not None)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
