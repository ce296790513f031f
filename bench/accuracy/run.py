#!/usr/bin/python3
"""Forecast accuracy and speed of qtx against R's forecast package on the series of
bench/accuracy/data/: each series loses its last h values, is fit on the rest and forecasts h;
MASE (scaled by the in-sample seasonal-naive error) and sMAPE score every method here, and
nowhere else.

Usage: run.py QTX DATA_DIR OUT_DIR [--reuse-peers]

Our system is one qtx run of a program this script writes: for each group of series with the
same interval and the same end of fit, a QTXDIAGNOSE step and then a RARUZERIR step with
EXCEPTIONS=CATCH (a series the engine cannot model gets its fallback forecast instead of ending
the step). The series of a group are the variables of one data set, so the engine's messages,
which name the variable, tell which series fell back or failed and why. A series without
forecasts is reported with its reason; it never stops the benchmark.
"""
import csv
import datetime
import math
import os
import re
import statistics
import subprocess
import sys
import time

PEERS = ["ets", "auto.arima", "thetaf", "snaive"]
OURS = "qtx"
INTERVAL_KEYWORD = {"monthly": "MONTH", "quarterly": "QTR", "yearly": "YEAR", "daily": "DAY"}
QTX_TIMEOUT = 3600  # seconds: a run that hangs is stopped and reported, not waited on forever
HERE = os.path.dirname(os.path.abspath(__file__))


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def number(text):
    try:
        x = float(text)
    except (TypeError, ValueError):
        return None
    return x if math.isfinite(x) else None


# ---- scoring ---------------------------------------------------------------------------------

def mase(train, actual, forecast, season):
    """Mean absolute forecast error over the in-sample mean absolute seasonal-naive error."""
    diffs = [abs(train[t] - train[t - season]) for t in range(season, len(train))]
    scale = sum(diffs) / len(diffs) if diffs else 0.0
    if scale == 0.0:
        return None
    return sum(abs(a - f) for a, f in zip(actual, forecast)) / len(actual) / scale


def smape(actual, forecast):
    """Mean of 200 |a - f| / (|a| + |f|), in percent; a term with a = f = 0 counts 0."""
    terms = []
    for a, f in zip(actual, forecast):
        d = abs(a) + abs(f)
        terms.append(0.0 if d == 0.0 else 200.0 * abs(a - f) / d)
    return sum(terms) / len(terms)


def score(series, forecast):
    """(MASE, sMAPE) of a complete forecast of the hold-out, or (None, None)."""
    if not forecast or any(f is None for f in forecast):
        return None, None
    h = series["holdout"]
    train, actual = series["values"][:-h], series["values"][-h:]
    return mase(train, actual, forecast, series["season"]), smape(actual, forecast)


# ---- the series --------------------------------------------------------------------------------

def load_series(data_dir):
    catalog = read_csv(os.path.join(data_dir, "catalog.csv"))
    by_interval = {}
    for row in catalog:
        by_interval.setdefault(row["interval"], None)
    obs = {}
    for interval in by_interval:
        for row in read_csv(os.path.join(data_dir, interval + ".csv")):
            obs.setdefault(row["series"], []).append((row["date"], float(row["value"])))
    series = []
    for row in catalog:
        points = obs[row["series"]]
        series.append({
            "name": row["series"], "interval": row["interval"], "source": row["source"],
            "holdout": int(row["holdout"]), "season": int(row["season"]),
            "dates": [d for d, _ in points], "values": [v for _, v in points],
        })
    return series


def variable_names(series):
    """A distinct qtx variable name (at most 32 characters) for each series."""
    used = {"date"}
    for s in series:
        base = re.sub(r"[^a-z0-9_]", "_", s["name"].lower())[:32]
        if not re.match(r"[a-z_]", base):
            base = ("s_" + base)[:32]
        name, k = base, 1
        while name in used:
            k += 1
            name = base[:32 - len(str(k)) - 1] + "_" + str(k)
        used.add(name)
        s["var"] = name


# ---- our system --------------------------------------------------------------------------------

def write_our_inputs(series, ours_dir):
    """One wide data set per (interval, end of fit) and the program of both steps for each."""
    data_dir = os.path.join(ours_dir, "data")
    os.makedirs(data_dir, exist_ok=True)
    groups = {}
    for s in series:
        end = s["dates"][-s["holdout"] - 1]
        groups.setdefault((s["interval"], end), []).append(s)
    lines = ["/* Written by bench/accuracy/run.py: diagnose, then forecast the hold-out. */",
             'LIBRARY b "%s";' % data_dir]
    for (interval, end), members in sorted(groups.items()):
        member = "%s_%s" % (interval, end.replace("-", ""))
        h = members[0]["holdout"]
        dates = sorted({d for s in members for d in s["dates"][:-s["holdout"]]})
        columns = {s["var"]: dict(zip(s["dates"][:-h], s["values"][:-h])) for s in members}
        with open(os.path.join(data_dir, member + ".csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["date"] + [s["var"] for s in members])
            for d in dates:
                w.writerow([d] + [repr(columns[s["var"]][d]) if d in columns[s["var"]] else ""
                                  for s in members])
        for s in members:
            s["member"] = member
        names = " ".join(s["var"] for s in members)
        lines += [
            "PROC QTXDIAGNOSE DATA=b.%s OUTEST=work.est_%s MODELREPOSITORY=work.mod_%s;"
            % (member, member, member),
            "   ID date INTERVAL=%s;" % INTERVAL_KEYWORD[interval],
            "   FORECAST %s;" % names,
            "RUN;",
            "PROC RARUZERIR DATA=b.%s INEST=work.est_%s MODELREPOSITORY=work.mod_%s LEAD=%d"
            % (member, member, member, h),
            "               OUTFOR=work.for_%s OUT=work.out_%s EXCEPTIONS=CATCH;" % (member, member),
            "   ID date INTERVAL=%s;" % INTERVAL_KEYWORD[interval],
            "   FORECAST %s;" % names,
            "RUN;",
        ]
    program = os.path.join(ours_dir, "bench.qtx")
    with open(program, "w") as f:
        f.write("\n".join(lines) + "\n")
    return program


def run_qtx(qtx, program, ours_dir):
    work = os.path.join(ours_dir, "work")
    if os.path.isdir(work):
        for name in os.listdir(work):
            path = os.path.join(work, name)
            if os.path.isdir(path):
                for sub in os.listdir(path):
                    os.remove(os.path.join(path, sub))
                os.rmdir(path)
            else:
                os.remove(path)
    os.makedirs(work, exist_ok=True)
    log = os.path.join(ours_dir, "log.txt")
    for old in (log, os.path.join(ours_dir, "listing.txt")):
        if os.path.exists(old):
            os.remove(old)
    cmd = [qtx, "run", program, "--work", work, "--log", log,
           "--listing", os.path.join(ours_dir, "listing.txt")]
    start = time.perf_counter()
    try:
        status = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=QTX_TIMEOUT).returncode
        how = "exit status %d" % status
    except subprocess.TimeoutExpired:
        status, how = None, "stopped after %d s" % QTX_TIMEOUT
    except OSError as e:
        status, how = None, "could not start: %s" % e
    seconds = time.perf_counter() - start
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    return {"status": status, "how": how, "seconds": seconds, "log": text, "work": work}


def read_date(text):
    """A date as yyyy-mm-dd; a bare number is days from 1960-01-01."""
    if text is None:
        return None
    text = text.strip()
    if re.match(r"\d{4}-\d{2}-\d{2}", text):
        return text[:10]
    x = number(text)
    if x is None:
        return None
    return (datetime.date(1960, 1, 1) + datetime.timedelta(days=int(x))).isoformat()


def column(row, name):
    for k, v in row.items():
        if k is not None and k.lower() == name.lower():
            return v
    return None


def our_forecasts(s, work):
    """The forecasts of the hold-out from OUTFOR= (else OUT=), or None when there are none."""
    want = s["dates"][-s["holdout"]:]
    found = {}
    outfor = os.path.join(work, "for_%s.csv" % s["member"])
    out = os.path.join(work, "out_%s.csv" % s["member"])
    if os.path.exists(outfor):
        for row in read_csv(outfor):
            if (column(row, "_NAME_") or "").lower() == s["var"]:
                found[read_date(column(row, "date"))] = number(column(row, "PREDICT"))
    elif os.path.exists(out):
        for row in read_csv(out):
            found[read_date(column(row, "date"))] = number(column(row, s["var"]))
    if not any(found.get(d) is not None for d in want):
        return None if not found else []   # [] : rows, but none at the hold-out dates
    return [found.get(d) for d in want]


def diagnosed_list(s, work):
    path = os.path.join(work, "est_%s.csv" % s["member"])
    if not os.path.exists(path):
        return None
    for row in read_csv(path):
        if (column(row, "_NAME_") or "").lower() == s["var"]:
            return (column(row, "_SELECT_") or "").strip() or None
    return None


DIAGNOSIS_NOT_BUILT = re.compile(r"diagnosis of a series is not part")
ENGINE_NOT_BUILT = re.compile(r"forecasting engine is not built|forecasting of a series is not part")


def our_status(s, run, forecast):
    """What happened to the series in our run: a short text, empty when it was forecast plainly."""
    name = re.compile(r"\b%s\b" % re.escape(s["var"]), re.IGNORECASE)
    said = [line.strip() for line in run["log"].splitlines()
            if re.match(r"(WARNING|ERROR)", line) and name.search(line)]
    complete = bool(forecast) and all(f is not None for f in forecast)
    if complete:
        return "fell back: " + said[0] if said else ""
    if said:
        return "no forecast: " + said[0]
    if ENGINE_NOT_BUILT.search(run["log"]):
        return "no forecast (engine not built)"
    if forecast == []:
        return "no forecast: the output has rows for it, but none at the hold-out dates"
    if forecast is not None:
        return "no forecast for %d of %d periods" % (sum(f is None for f in forecast), len(forecast))
    if run["status"] != 0:
        errors = [line.strip() for line in run["log"].splitlines() if line.startswith("ERROR")]
        return "no forecast: qtx %s%s" % (run["how"], (": " + errors[0]) if errors else "")
    return "no forecast (no message in the log)"


# ---- the peers -----------------------------------------------------------------------------

def run_peers(data_dir, out_dir, reuse):
    forecasts = os.path.join(out_dir, "peer_forecasts.csv")
    runs = os.path.join(out_dir, "peer_runs.csv")
    if not (reuse and os.path.exists(forecasts) and os.path.exists(runs)):
        subprocess.run(["Rscript", os.path.join(HERE, "peers.R"), data_dir, out_dir], check=True)
    fc, errors, seconds = {}, {}, {m: 0.0 for m in PEERS}
    for row in read_csv(forecasts):
        fc.setdefault((row["series"], row["method"]), []).append(number(row["forecast"]))
    for row in read_csv(runs):
        seconds[row["method"]] += float(row["seconds"])
        if row["error"]:
            errors[(row["series"], row["method"])] = row["error"]
    versions = open(os.path.join(out_dir, "peer_versions.txt")).read().strip()
    return fc, errors, seconds, versions


# ---- the table -------------------------------------------------------------------------------

def fmt(x, width, digits):
    return ("%*.*f" % (width, digits, x)) if x is not None else "%*s" % (width, "-")


def summary(values):
    v = [x for x in values if x is not None]
    return (statistics.fmean(v) if v else None, statistics.median(v) if v else None, len(v))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 3:
        sys.exit(__doc__)
    qtx, data_dir, out_dir = (os.path.abspath(a) for a in args)
    os.makedirs(out_dir, exist_ok=True)
    series = load_series(data_dir)
    variable_names(series)

    fc, peer_errors, peer_seconds, peer_versions = run_peers(data_dir, out_dir,
                                                             "--reuse-peers" in sys.argv)
    ours_dir = os.path.join(out_dir, "ours")
    program = write_our_inputs(series, ours_dir)
    run = run_qtx(qtx, program, ours_dir)

    methods = [OURS] + PEERS
    rows, notes = [], []
    diagnosed = 0
    for s in series:
        forecast = our_forecasts(s, run["work"])
        listed = diagnosed_list(s, run["work"])
        diagnosed += listed is not None
        fc[(s["name"], OURS)] = forecast
        status = our_status(s, run, forecast)
        if status:
            notes.append((s["name"], status))
        for m in PEERS:
            if (s["name"], m) in peer_errors:
                notes.append((s["name"], "%s failed: %s" % (m, peer_errors[(s["name"], m)])))
        scores = {m: score(s, fc.get((s["name"], m))) for m in methods}
        rows.append((s, scores))

    out = []
    p = out.append
    p("Forecast accuracy benchmark, %s, %d cores" % (datetime.date.today().isoformat(),
                                                    os.cpu_count()))
    p("Series: %d from bench/accuracy/data (%s); hold-out h = 2 seasons monthly and quarterly, "
      "6 yearly, 14 daily" % (len(series), ", ".join(
          "%s %d" % (i, sum(s["interval"] == i for s in series))
          for i in INTERVAL_KEYWORD if any(s["interval"] == i for s in series))))
    p("Peers: %s" % peer_versions)
    p("Ours (qtx): QTXDIAGNOSE then RARUZERIR with EXCEPTIONS=CATCH; qtx %s" % run["how"])
    if diagnosed:
        p("  The diagnosis gave a selection list to %d of %d series; the rest used the "
          "engine's default BEST." % (diagnosed, len(series)))
    else:
        p("  The diagnosis stored no selection list%s: the engine's default selection BEST "
          "alone." % (" (not built yet)" if DIAGNOSIS_NOT_BUILT.search(run["log"]) else ""))
    if ENGINE_NOT_BUILT.search(run["log"]):
        p("  The forecasting engine is not built yet: our column has no forecasts.")
    p("")
    p("MASE and sMAPE (%) per series ('-': no forecast)")
    head = "%-24s %-9s %5s %3s" % ("series", "interval", "n", "h")
    p(head + "".join("%11s" % m for m in methods) + " |" + "".join("%11s" % m for m in methods))
    for s, sc in rows:
        p("%-24s %-9s %5d %3d" % (s["name"][:24], s["interval"], len(s["values"]), s["holdout"])
          + "".join(fmt(sc[m][0], 11, 3) for m in methods) + " |"
          + "".join(fmt(sc[m][1], 11, 2) for m in methods))
    p("")
    p("Series our system did not forecast plainly, and peer failures:")
    if not notes:
        p("  none")
    else:
        by_text = {}
        for name, text in notes:
            by_text.setdefault(text, []).append(name)
        for text, names in by_text.items():
            if len(names) == len(series):
                p("  all %d series: %s" % (len(names), text))
            else:
                p("  %s: %s" % (", ".join(names), text))
    p("")
    ours_best = sum(1 for _, sc in rows if sc[OURS][0] is not None
                    and all(sc[m][0] is None or sc[OURS][0] <= sc[m][0] for m in PEERS))
    scored = sum(1 for _, sc in rows if all(sc[m][0] is not None for m in methods))
    p("Overall")
    p("%-11s %7s %10s %12s %11s %13s %10s %11s" % ("method", "scored", "mean MASE", "median MASE",
                                                   "mean sMAPE", "median sMAPE", "time (s)",
                                                   "ours/peer"))
    times = {OURS: run["seconds"], **peer_seconds}
    for m in methods:
        mm, md, k = summary(sc[m][0] for _, sc in rows)
        sm, sd, _ = summary(sc[m][1] for _, sc in rows)
        ratio = "" if m == OURS else "%11.3f" % (times[OURS] / times[m]) if times[m] > 0 else "-"
        p("%-11s %7d %s %s %s %s %10.2f %11s" % (m, k, fmt(mm, 10, 3), fmt(md, 12, 3),
                                                 fmt(sm, 11, 2), fmt(sd, 13, 2), times[m], ratio))
    p("Ours best (MASE at most every peer's): %d of %d series; %d series scored by every method."
      % (ours_best, len(series), scored))
    p("Times: ours is the wall time of the whole qtx run (both steps, all series, start-up and "
      "files); a peer's is the sum of its fits and forecasts inside R.")
    if not any(sc[OURS][0] is not None or sc[OURS][1] is not None for _, sc in rows):
        p("  Our run forecast nothing: its time is only that of reading the series and writing "
          "the data sets, not comparable yet.")
    text = "\n".join(out) + "\n"
    sys.stdout.write(text)
    with open(os.path.join(out_dir, "result.txt"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
