#!/usr/bin/python3
"""Inputs: the diagnosis's road with a promotion flag and a price, on generated series with a
known truth. 30 monthly products over 5 years (60 months) plus 12 future months whose inputs are
given. Each product: a level L from U(100, 500); a trend of 0 or 0.4% of L a month; a sinusoidal
season of amplitude 10% of L; a promotion flag on in 20% of the months, with an effect of 30% to
80% of L; a price from N(10, 1) with an effect of -8% of L per unit (about 10) at lag 0; AR(1)
noise with phi 0.5 and innovations of standard deviation 4% of L.

Runs `INPUT promo price; ARIMAX; ESM;` in the diagnosis, then the engine with INEST= (LEAD=12),
and prints per input the share of products where it is right: kept at lag 0 with the true sign (and how many
of those carry numerator or denominator terms as well);
and the mean lead RMSE over the 30 products. With --write-only the data and R's script are
written and nothing is run: `Rscript OUT/inputs.R OUT` then prints R's figures
(`auto.arima(y, xreg=)` on the same series) in the same form.

With --junk each product also gets an input that moves nothing (`junk`, standard normal, its
own random stream, so the products are those of the same seed without it), named on INPUT after
the others, and the count of products that keep it is printed (in the diagnosis's ARIMA model, and
in the model the engine forecasts with).

Usage: inputs.py QTX OUT_DIR [--identify-reg] [--junk] [--write-only]
"""
import collections
import csv
import math
import os
import random
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import products  # noqa: E402

PROGRAM = """LIBRARY b "{dir}";
PROC QTXDIAGNOSE DATA=b.products OUTEST=work.est MODELREPOSITORY=work.mod;
   BY series; ID date INTERVAL=MONTH; FORECAST sales; INPUT promo price{junk};
   ARIMAX{arimax}; ESM;
RUN;
PROC RARUZERIR DATA=b.products INEST=work.est MODELREPOSITORY=work.mod LEAD=12 OUTFOR=work.fc
     OUTEST=work.pe OUTMODELINFO=work.info EXCEPTIONS=CATCH;
   BY series; ID date INTERVAL=MONTH; FORECAST sales; INPUT promo price{junk};
RUN;
"""

R_SCRIPT = r"""# R's figures on the products of inputs.py: auto.arima(y, xreg = cbind(promo, price)).
suppressMessages(library(forecast))
args <- commandArgs(TRUE)
d <- read.csv(file.path(args[1], "products.csv"))
truth <- read.csv(file.path(args[1], "truth.csv"))
ok <- c(promo = 0, price = 0); rmse <- c()
for (s in unique(d$series)) {
  x <- d[d$series == s, ]; h <- is.na(x$sales)
  y <- ts(x$sales[!h], frequency = 12)
  xr <- as.matrix(x[!h, c("promo", "price")]); xf <- as.matrix(x[h, c("promo", "price")])
  f <- auto.arima(y, xreg = xr)
  b <- coef(f); se <- sqrt(diag(f$var.coef))
  t <- truth[truth$series == s, ]
  for (v in c("promo", "price")) {
    sig <- abs(b[v] / se[v]) > 1.96
    if (isTRUE(sig) && sign(b[v]) == sign(t[[paste0(v, "_effect")]][1])) ok[v] <- ok[v] + 1
  }
  fc <- forecast(f, xreg = xf)$mean
  rmse <- c(rmse, sqrt(mean((fc - t$sales)^2)))
  cat(sprintf("%s %-28s promo %8.3f price %8.3f rmse %6.2f\n", s, as.character(f), b["promo"], b["price"],
              tail(rmse, 1)))
}
cat(sprintf("R auto.arima: promo right %d/30  price right %d/30  mean lead RMSE %.2f\n",
            ok["promo"], ok["price"], mean(rmse)))
"""


def generate(out, junk=False):
    seed = int(os.environ.get("INPUTS_SEED", "82"))
    rng = random.Random(seed)
    rows, truth = [], []
    for i in range(30):
        r, t = products.price_promo(rng, "P%02d" % (i + 1))
        rows += r
        truth += t
    if junk:
        other = random.Random(seed + 1000)
        rows = [r + ("%.3f" % other.gauss(0, 1),) for r in rows]
    with open(os.path.join(out, "products.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["series", "date", "sales", "promo", "price"] + (["junk"] if junk else []))
        w.writerows(rows)
    with open(os.path.join(out, "truth.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["series", "date", "sales", "promo_effect", "price_effect", "trend"])
        w.writerows(truth)
    with open(os.path.join(out, "inputs.R"), "w") as f:
        f.write(R_SCRIPT)
    return truth


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        sys.exit(__doc__)
    qtx, out = (os.path.abspath(a) for a in args)
    os.makedirs(out, exist_ok=True)
    junk = "--junk" in sys.argv
    truth = generate(out, junk)
    if "--write-only" in sys.argv:
        return
    with open(os.path.join(out, "inputs.qtx"), "w") as f:
        f.write(PROGRAM.format(dir=out, arimax=" IDENTIFY=REG" if "--identify-reg" in sys.argv else "",
                               junk=" junk" if junk else ""))
    work = os.path.join(out, "work")
    subprocess.run([qtx, "run", os.path.join(out, "inputs.qtx"), "--work", work,
                    "--log", os.path.join(out, "log.txt"), "--listing", os.path.join(out, "listing.txt")],
                   check=False)
    actual = {(s, d): float(y) for s, d, y, *_ in truth}
    effects = {s: {"promo": float(p), "price": float(q)} for s, _, _, p, q, _ in truth}
    forecast = collections.defaultdict(dict)
    for r in csv.DictReader(open(os.path.join(work, "fc.csv"))):
        if (r["series"], r["date"]) in actual and r["PREDICT"] != "":
            forecast[r["series"]][r["date"]] = float(r["PREDICT"])
    # The ARIMA model the diagnosis wrote for each series, and what the engine estimated in the
    # series' chosen model (the scale of each input and its delay, from the model's label).
    labels = {}
    for name in os.listdir(os.path.join(work, "mod")) if os.path.isdir(os.path.join(work, "mod")) else []:
        text = open(os.path.join(work, "mod", name), errors="replace").read()
        m = re.search(r'label="(ARIMA:[^"]*)"', text)
        if m:
            labels[name] = m.group(1)
    scale, shift, terms = (collections.defaultdict(dict) for _ in range(3))
    for r in csv.DictReader(open(os.path.join(work, "pe.csv"))):
        if r["_VARTYPE_"] != "INPUT":
            continue
        v = r["_DSVAR_"].lower()
        if r["_COMPONENT_"] == "SCALE":
            scale[r["series"]][v] = float(r["_EST_"])
            shift[r["series"]][v] = int(r["_SHIFT_"] or 0)
        else:
            terms[r["series"]][v] = terms[r["series"]].get(v, 0) + 1
    models = {r["series"]: r["_MODEL_"] for r in csv.DictReader(open(os.path.join(work, "info.csv")))}
    right, extra, rmses = collections.Counter(), collections.Counter(), []
    for s in sorted(effects):
        f = forecast.get(s, {})
        errors = [(f[d] - actual[(s, d)]) ** 2 for (t, d) in actual if t == s and d in f]
        rmse = math.sqrt(statistics.mean(errors)) if len(errors) == 12 else float("nan")
        rmses.append(rmse)
        est = scale.get(s, {})
        for v in ("promo", "price"):
            if v in est and est[v] * effects[s][v] > 0 and shift[s][v] == 0:
                right[v] += 1
                extra[v] += terms[s].get(v, 0) > 0
        print("%s promo %8s (true %7.2f)  price %8s (true %7.2f)  rmse %7.2f  %s" % (
            s, "%.2f" % est["promo"] if "promo" in est else "-", effects[s]["promo"],
            "%.2f" % est["price"] if "price" in est else "-", effects[s]["price"], rmse,
            labels.get(models.get(s, "") + ".xml", models.get(s, ""))))
    good = [r for r in rmses if not math.isnan(r)]
    if junk:
        # Every input the diagnosis leaves out of a series' ARIMA model gets a note naming it.
        log = open(os.path.join(out, "log.txt"), errors="replace").read()
        out_of = set(re.findall(r"The input junk is not kept .*?series=(\w+)", log))
        print("qtx: junk kept in the diagnosis's ARIMA model %d/30, in the model forecast %d/30" % (
            sum(1 for s in effects if s not in out_of), sum(1 for s in effects if "junk" in scale.get(s, {}))))
    print("qtx: promo right %d/30 (%d with NUM/DEN terms)  price right %d/30 (%d with NUM/DEN terms)"
          "  mean lead RMSE %.2f (%d series forecast)" % (
              right["promo"], extra["promo"], right["price"], extra["price"], statistics.mean(good), len(good)))


if __name__ == "__main__":
    main()
