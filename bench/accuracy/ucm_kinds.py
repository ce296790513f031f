#!/usr/bin/python3
"""UCM road on generated series of known structure: the diagnosis with `UCM;` (and `INPUT x;`
where the series has an input) writes each series' model, the engine forecasts it (INEST=,
LEAD=12), and the forecasts of the 12 periods held back are scored by MASE (scaled by the
in-sample mean absolute error of the naive forecast, seasonal for the monthly kind). The peer is
statsmodels' UnobservedComponents on the true structure of each series (every variance free,
exact diffuse start), forecast over the same periods.

Kinds (COUNT series each):
  llt  local linear trend, yearly, 84 values fitted + 12 held back: irregular variance 1, level
       standard deviation U(0.2, 0.8), slope standard deviation U(0.02, 0.1), level started at 100;
  rwx  random-walk level plus a regression on an input x, yearly, 84 + 12 (x known there too):
       irregular 1, level standard deviation U(0.3, 1), x an AR(1) (0.5) of unit innovations,
       coefficient U(1, 3);
  bsm  basic structural model, monthly, 132 + 12: trend as llt (slope standard deviation
       U(0.01, 0.05)), a dummy season of 12 (standard deviation U(0.05, 0.3), a sinusoidal start
       of amplitude 5), irregular 1.

Prints per series the model the diagnosis wrote and both MASEs, then per kind the mean MASE of
the road and of the peer, their ratio and the worst series.

Usage: ucm_kinds.py QTX OUT_DIR [--seed N] [--count N] [--kinds llt,rwx,bsm] [--no-peer]
"""
import csv
import math
import os
import re
import subprocess
import sys

import numpy as np

PROGRAM = """LIBRARY b "{dir}";
PROC QTXDIAGNOSE DATA=b.{kind} OUTEST=work.est MODELREPOSITORY=work.mod;
   BY series; ID date INTERVAL={interval}; FORECAST y;{inputs}
   UCM;
RUN;
PROC RARUZERIR DATA=b.{kind} INEST=work.est MODELREPOSITORY=work.mod LEAD=12 OUTFOR=work.fc
     EXCEPTIONS=CATCH;
   BY series; ID date INTERVAL={interval}; FORECAST y;{inputs}
RUN;
"""

H = 12


def simulate(kind, rng):
    """One series: (fitted values, held-back values, x over all periods or None, season)."""
    if kind == "llt":
        n, season = 96, 1
        sl, ss = rng.uniform(0.2, 0.8), rng.uniform(0.02, 0.1)
        level, slope, y = 100.0, rng.normal(0, 0.5), []
        for _ in range(n):
            y.append(level + rng.normal())
            level += slope + rng.normal(0, sl)
            slope += rng.normal(0, ss)
        x = None
    elif kind == "rwx":
        n, season = 96, 1
        sl, beta = rng.uniform(0.3, 1.0), rng.uniform(1, 3)
        level, a, y, x = 100.0, 0.0, [], []
        for _ in range(n):
            a = 0.5 * a + rng.normal()
            x.append(a)
            y.append(level + beta * a + rng.normal())
            level += rng.normal(0, sl)
    else:
        n, season = 144, 12
        sl, ss, sw = rng.uniform(0.2, 0.8), rng.uniform(0.01, 0.05), rng.uniform(0.05, 0.3)
        level, slope, y = 100.0, rng.normal(0, 0.1), []
        gamma = [5 * math.sin(2 * math.pi * j / 12) for j in range(11)]  # the last 11 effects
        for _ in range(n):
            y.append(level + gamma[0] + rng.normal())
            level += slope + rng.normal(0, sl)
            slope += rng.normal(0, ss)
            gamma = [-sum(gamma) + rng.normal(0, sw)] + gamma[:-1]
        x = None
    y = np.array(y)
    return y[:-H], y[-H:], (np.array(x) if x is not None else None), season


def mase(fit, actual, forecast, season):
    scale = np.mean(np.abs(fit[season:] - fit[:-season]))
    return float(np.mean(np.abs(np.asarray(forecast) - actual)) / scale)


def peer(kind, fit, x):
    import warnings
    from statsmodels.tsa.statespace.structural import UnobservedComponents
    warnings.simplefilter("ignore")
    if kind == "llt":
        m = UnobservedComponents(fit, level="lltrend", use_exact_diffuse=True)
    elif kind == "rwx":
        m = UnobservedComponents(fit, level="llevel", exog=x[:-H], use_exact_diffuse=True)
    else:
        m = UnobservedComponents(fit, level="lltrend", seasonal=12, use_exact_diffuse=True)
    best = None
    for method in ("lbfgs", "nm"):
        r = m.fit(disp=False, method=method, maxiter=5000)
        if method == "nm":
            r = m.fit(start_params=r.params, disp=False, method="lbfgs", maxiter=5000)
        if best is None or r.llf > best.llf:
            best = r
    return best.forecast(H, exog=x[-H:, None] if x is not None else None)


def dates(kind, count):
    if kind == "bsm":
        return ["%d-%02d-01" % (2000 + k // 12, k % 12 + 1) for k in range(count)]
    return ["%d-01-01" % (1900 + k) for k in range(count)]


def structure(repository, select):
    """The UCM a selection list names: its components, each with '0' when its variance is fixed."""
    try:
        listing = open(os.path.join(repository, select + ".xml"), errors="replace").read()
        for name in re.findall(r'<ModelSpec file="([^"]+)"', listing):
            text = open(os.path.join(repository, name + ".xml"), errors="replace").read()
            if "<UCMSpec" not in text:
                continue
            parts = []
            for tag, attrs in re.findall(r"<(Level|Slope|Irregular|Season|Cycle|Autoregression|Input)\b([^>]*)>", text):
                fixed = 'fixedVariance="1"' in attrs
                parts.append(tag[:3] + ("0" if fixed else ""))
            return " ".join(parts)
    except OSError:
        pass
    return "?"


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    opts = dict(a[2:].split("=", 1) if "=" in a else (a[2:], "1") for a in sys.argv[1:] if a.startswith("--"))
    if len(args) != 2:
        sys.exit(__doc__)
    qtx, out = (os.path.abspath(a) for a in args)
    seed, count = int(opts.get("seed", "91")), int(opts.get("count", "15"))
    kinds = opts.get("kinds", "llt,rwx,bsm").split(",")
    os.makedirs(out, exist_ok=True)
    summary = []
    for kind in kinds:
        rng = np.random.default_rng([seed, ["llt", "rwx", "bsm"].index(kind)])
        series = {}
        rows = []
        for i in range(count):
            name = "%s%02d" % (kind, i + 1)
            fit, held, x, season = simulate(kind, rng)
            series[name] = (fit, held, x, season)
            total = len(fit) + (H if x is not None else 0)
            for k, d in enumerate(dates(kind, total)):
                row = [name, d, "%.6f" % fit[k] if k < len(fit) else ""]
                if x is not None:
                    row.append("%.6f" % x[k])
                rows.append(row)
        with open(os.path.join(out, kind + ".csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["series", "date", "y"] + (["x"] if kind == "rwx" else []))
            w.writerows(rows)
        work = os.path.join(out, "work_" + kind)
        program = os.path.join(out, kind + ".qtx")
        with open(program, "w") as f:
            f.write(PROGRAM.format(dir=out, kind=kind, interval="MONTH" if kind == "bsm" else "YEAR",
                                   inputs=" INPUT x;" if kind == "rwx" else ""))
        subprocess.run([qtx, "run", program, "--work", work, "--log", os.path.join(work + ".log"),
                        "--listing", os.path.join(work + ".lst")], check=False, stdout=subprocess.DEVNULL)
        forecast = {}
        for r in csv.DictReader(open(os.path.join(work, "fc.csv"))):
            if r["PREDICT"] != "":
                forecast.setdefault(r["series"], {})[r["date"]] = float(r["PREDICT"])
        labels = {}
        for r in csv.DictReader(open(os.path.join(work, "est.csv"))):
            labels[r["series"]] = structure(os.path.join(work, "mod"), r["_SELECT_"])
        road, ref = [], []
        for name, (fit, held, x, season) in series.items():
            ds = dates(kind, len(fit) + H)[-H:]
            f = forecast.get(name, {})
            q = mase(fit, held, [f[d] for d in ds], season) if all(d in f for d in ds) else float("nan")
            p = float("nan") if "no-peer" in opts else mase(fit, held, peer(kind, fit, x), season)
            road.append(q)
            ref.append(p)
            print("%-6s %-40s road %7.3f  peer %7.3f" % (name, labels.get(name, "?")[:40], q, p))
        r, s = float(np.nanmean(road)), float(np.nanmean(ref))
        worst = int(np.nanargmax(road))
        summary.append("%-4s n=%d seed %d: road mean MASE %.3f  peer %.3f  ratio %.2f  worst %.2f (peer %.2f)  "
                       "missing %d" % (kind, count, seed, r, s, r / s if s else float("nan"), road[worst], ref[worst],
                                       sum(math.isnan(v) for v in road)))
    print("\n".join(summary))


if __name__ == "__main__":
    main()
