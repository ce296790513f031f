#!/usr/bin/python3
"""Forecast accuracy and speed of qtx against R's forecast package: each series loses its last h
values, is fit on the rest and forecasts h; MASE (scaled by the in-sample seasonal-naive error)
and sMAPE score every method here, and nowhere else.

Usage: run.py QTX DATA_DIR OUT_DIR [--reuse-peers] [--set NAME]...

Two sets of series: "rdatasets", the 29 series of R's datasets package in DATA_DIR (catalog.csv
and one CSV per interval), and "m1", the 1,001 series of the M1 competition in DATA_DIR/m1
(manifest.csv and series.csv). --set limits the run to the sets named.

Our system runs twice on each set, each time one qtx run of a program this script writes, with
one long data set per interval (BY series):
- "qtx": a QTXDIAGNOSE step, then a RARUZERIR step on the diagnosed selection lists;
- "qtx-engine": a RARUZERIR step alone, with its defaults (the default repository's list BEST).
Both use EXCEPTIONS=CATCH (a series the engine cannot model gets its fallback forecast instead
of ending the step). A series without forecasts is reported with its reason; it never stops
the benchmark.
"""
import csv
import datetime
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

PEERS = ["ets", "auto.arima", "thetaf", "snaive"]
OURS = ["qtx", "qtx-engine"]
INTERVAL_KEYWORD = {"monthly": "MONTH", "quarterly": "QTR", "yearly": "YEAR", "daily": "DAY"}
M1_PERIOD = {"YEARLY": "yearly", "QUARTERLY": "quarterly", "MONTHLY": "monthly"}
QTX_TIMEOUT = 3600  # seconds: a run that hangs is stopped and reported, not waited on forever
HERE = os.path.dirname(os.path.abspath(__file__))
WORST = 15          # the series listed where qtx loses most against the best peer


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

def load_rdatasets(data_dir):
    catalog = read_csv(os.path.join(data_dir, "catalog.csv"))
    obs = {}
    for interval in sorted({row["interval"] for row in catalog}):
        for row in read_csv(os.path.join(data_dir, interval + ".csv")):
            obs.setdefault(row["series"], []).append((row["date"], float(row["value"])))
    return [{"name": row["series"], "interval": row["interval"], "holdout": int(row["holdout"]),
             "season": int(row["season"]), "dates": [d for d, _ in obs[row["series"]]],
             "values": [v for _, v in obs[row["series"]]]} for row in catalog]


def load_m1(data_dir):
    obs = {}
    for row in read_csv(os.path.join(data_dir, "series.csv")):
        obs.setdefault(row["series"], []).append((row["date"], float(row["value"])))
    out = []
    for row in read_csv(os.path.join(data_dir, "manifest.csv")):
        points = obs[row["name"]]
        assert len(points) == int(row["n"]), row["name"]
        out.append({"name": row["name"], "interval": M1_PERIOD[row["period"]],
                    "holdout": int(row["h"]), "season": int(row["frequency"]),
                    "dates": [d for d, _ in points], "values": [v for _, v in points]})
    return out


# ---- our system --------------------------------------------------------------------------------

def write_our_inputs(series, ours_dir):
    """One long data set per interval (the training parts, BY series in byte order)."""
    data_dir = os.path.join(ours_dir, "data")
    os.makedirs(data_dir, exist_ok=True)
    members = {}
    for interval in INTERVAL_KEYWORD:
        group = sorted((s for s in series if s["interval"] == interval), key=lambda s: s["name"])
        if not group:
            continue
        with open(os.path.join(data_dir, interval + ".csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["series", "date", "value"])
            for s in group:
                h = s["holdout"]
                for d, v in zip(s["dates"][:-h], s["values"][:-h]):
                    w.writerow([s["name"], d, repr(v)])
        members[interval] = group
    return data_dir, members


def write_program(kind, data_dir, members, ours_dir, engine_options=""):
    """The program of one run: "qtx" diagnoses then forecasts, any other kind runs the engine
    alone with its defaults and engine_options, where {season} and {h} stand for the interval's
    season length and horizon."""
    lines = ["/* Written by bench/accuracy/run.py (%s): forecast each series' hold-out. */" % kind,
             'LIBRARY b "%s";' % data_dir]
    for interval, group in members.items():
        h = group[0]["holdout"]
        assert all(s["holdout"] == h for s in group), interval
        iv = INTERVAL_KEYWORD[interval]
        common = ("LEAD=%d OUTFOR=work.for_%s OUTEST=work.outest_%s OUTMODELINFO=work.info_%s "
                  "EXCEPTIONS=CATCH %s" % (h, interval, interval, interval,
                                            engine_options.format(season=group[0]["season"], h=h)))
        if kind == "qtx":
            lines += ["PROC QTXDIAGNOSE DATA=b.%s OUTEST=work.est_%s MODELREPOSITORY=work.mod_%s;"
                      % (interval, interval, interval),
                      "   BY series;", "   ID date INTERVAL=%s;" % iv, "   FORECAST value;", "RUN;",
                      "PROC RARUZERIR DATA=b.%s INEST=work.est_%s MODELREPOSITORY=work.mod_%s %s;"
                      % (interval, interval, interval, common)]
        else:
            lines += ["PROC RARUZERIR DATA=b.%s %s;" % (interval, common)]
        lines += ["   BY series;", "   ID date INTERVAL=%s;" % iv, "   FORECAST value;", "RUN;"]
    program = os.path.join(ours_dir, "%s.qtx" % kind)
    with open(program, "w") as f:
        f.write("\n".join(lines) + "\n")
    return program


def run_qtx(qtx, program, run_dir):
    shutil.rmtree(run_dir, ignore_errors=True)
    work = os.path.join(run_dir, "work")
    os.makedirs(work)
    log = os.path.join(run_dir, "log.txt")
    cmd = [qtx, "run", program, "--work", work, "--log", log,
           "--listing", os.path.join(run_dir, "listing.txt")]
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


def rows_by_series(path):
    out = {}
    if os.path.exists(path):
        for row in read_csv(path):
            out.setdefault(row.get("series"), []).append(row)
    return out


def our_results(series, members, run):
    """Each series' forecasts of the hold-out (None: no rows; []: rows but none at the dates) and
    the model that made them, read from OUTFOR=, OUTMODELINFO= and OUTEST=."""
    for interval in members:
        outfor = rows_by_series(os.path.join(run["work"], "for_%s.csv" % interval))
        info = rows_by_series(os.path.join(run["work"], "info_%s.csv" % interval))
        est = rows_by_series(os.path.join(run["work"], "outest_%s.csv" % interval))
        for s in members[interval]:
            found = {read_date(r.get("date")): number(r.get("PREDICT"))
                     for r in outfor.get(s["name"], [])}
            want = s["dates"][-s["holdout"]:]
            if not found:
                fc = None
            elif not any(found.get(d) is not None for d in want):
                fc = []
            else:
                fc = [found.get(d) for d in want]
            model = ""
            if info.get(s["name"]):
                r = info[s["name"]][0]
                model = r.get("_MODELTYPE_") or r.get("_MODEL_") or ""
                comp = [e.get("_COMPMODEL_") for e in est.get(s["name"], []) if e.get("_COMPMODEL_")]
                if comp and comp[0] != model:
                    model += " " + comp[0]
                if (r.get("_DEPTRANS_") or "NONE") != "NONE":
                    model += " on " + r["_DEPTRANS_"]
            s.setdefault("forecast", {})[run["kind"]] = fc
            s.setdefault("model", {})[run["kind"]] = model.strip()


def our_status(s, run):
    """What happened to the series in our run: a short text, empty when it was forecast plainly."""
    fc = s["forecast"][run["kind"]]
    name = re.compile(r"\b%s\b" % re.escape(s["name"]))
    said = [line.strip() for line in run["log"].splitlines()
            if re.match(r"(WARNING|ERROR)", line) and name.search(line)]
    if fc and all(f is not None for f in fc):
        return ("fell back: " + said[0]) if said and "fell back" not in said[0] else ""
    if said:
        return "no forecast: " + said[0]
    if fc == []:
        return "no forecast: the output has rows for it, but none at the hold-out dates"
    if fc is not None:
        return "no forecast for %d of %d periods" % (sum(f is None for f in fc), len(fc))
    if run["status"] != 0:
        errors = [line.strip() for line in run["log"].splitlines() if line.startswith("ERROR")]
        return "no forecast: qtx %s%s" % (run["how"], (": " + errors[0]) if errors else "")
    return "no forecast (no message in the log)"


# ---- the peers -----------------------------------------------------------------------------

def run_peers(series, out_dir, reuse):
    """The forecast package's forecasts, models and times, computed by peers.R from one input
    file of every series' training part."""
    forecasts = os.path.join(out_dir, "peer_forecasts.csv")
    runs = os.path.join(out_dir, "peer_runs.csv")
    if not (reuse and os.path.exists(forecasts) and os.path.exists(runs)):
        inp = os.path.join(out_dir, "peer_input.csv")
        with open(inp, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["series", "season", "holdout", "value"])
            for s in series:
                for v in s["values"][:-s["holdout"]]:
                    w.writerow([s["name"], s["season"], s["holdout"], repr(v)])
        start = time.perf_counter()
        subprocess.run(["Rscript", os.path.join(HERE, "peers.R"), inp, out_dir], check=True)
        with open(os.path.join(out_dir, "peer_wall.txt"), "w") as f:
            f.write("%.3f\n" % (time.perf_counter() - start))
    fc, errors, models, seconds = {}, {}, {}, {m: 0.0 for m in PEERS}
    for row in read_csv(forecasts):
        fc.setdefault((row["series"], row["method"]), []).append(number(row["forecast"]))
    for row in read_csv(runs):
        seconds[row["method"]] += float(row["seconds"])
        models[(row["series"], row["method"])] = row["model"]
        if row["error"]:
            errors[(row["series"], row["method"])] = row["error"]
    for s in series:
        for m in PEERS:
            s.setdefault("forecast", {})[m] = fc.get((s["name"], m))
            s.setdefault("model", {})[m] = models.get((s["name"], m), "")
            # A peer's output without the series (a run that stopped, files left by one) is
            # told, not taken as a peer that lost.
            if fc.get((s["name"], m)) is None and (s["name"], m) not in errors:
                errors[(s["name"], m)] = "no forecast in %s" % os.path.basename(forecasts)
    versions = open(os.path.join(out_dir, "peer_versions.txt")).read().strip()
    wall = number(open(os.path.join(out_dir, "peer_wall.txt")).read())
    return errors, seconds, versions, wall


# ---- the tables ------------------------------------------------------------------------------

def fmt(x, width, digits):
    return ("%*.*f" % (width, digits, x)) if x is not None else "%*s" % (width, "-")


def summary(values):
    v = [x for x in values if x is not None]
    return (statistics.fmean(v) if v else None, statistics.median(v) if v else None, len(v))


def score_cells(series, periods, kind):
    """One cell a period ("all" for every series) of one variant's forecasts: mean and median
    sMAPE, mean and median MASE; "-" where no series of the period was scored."""
    cells = []
    for period in periods:
        group = [s for s in series if period in ("all", s["interval"])]
        sc = [score(s, s["forecast"][kind]) for s in group]
        mm, md, k = summary(m for m, _ in sc)
        sm, sd, _ = summary(x for _, x in sc)
        cells.append("%6.2f %6.2f %6.3f %6.3f" % (sm, sd, mm, md) if k else "%28s" % "-")
    return cells


def qtx_best(series):
    """(series where qtx's MASE is at most every scored peer's, series with qtx's MASE and at
    least one peer's): a series no peer scored is no win."""
    best = compared = 0
    for s in series:
        ours = s["score"]["qtx"][0]
        peers = [s["score"][m][0] for m in PEERS if s["score"][m][0] is not None]
        if ours is None or not peers:
            continue
        compared += 1
        best += all(ours <= x for x in peers)
    return best, compared


def evaluate(title, series, qtx, out_dir, reuse):
    methods = OURS + PEERS
    os.makedirs(out_dir, exist_ok=True)
    peer_errors, peer_seconds, peer_versions, peer_wall = run_peers(series, out_dir, reuse)
    ours_dir = os.path.join(out_dir, "ours")
    data_dir, members = write_our_inputs(series, ours_dir)
    runs = {}
    for kind in OURS:
        program = write_program(kind, data_dir, members, ours_dir)
        runs[kind] = run_qtx(qtx, program, os.path.join(ours_dir, kind))
        runs[kind]["kind"] = kind
        our_results(series, members, runs[kind])
    for s in series:
        s["score"] = {m: score(s, s["forecast"].get(m)) for m in methods}

    out = []
    p = out.append
    p("== %s: %d series (%s)" % (title, len(series), ", ".join(
        "%s %d" % (i, sum(s["interval"] == i for s in series))
        for i in INTERVAL_KEYWORD if any(s["interval"] == i for s in series))))
    p("Hold-out h: %s" % ", ".join(sorted({"%s %d" % (s["interval"], s["holdout"])
                                           for s in series})))
    p("Peers: %s" % peer_versions)
    for kind in OURS:
        p("%s: %s; qtx %s" % (kind, "QTXDIAGNOSE then RARUZERIR on the diagnosed lists"
                              if kind == "qtx" else "RARUZERIR alone with its defaults",
                              runs[kind]["how"]))

    notes = []
    for s in series:
        for kind in OURS:
            text = our_status(s, runs[kind])
            if text:
                notes.append(("%s: %s" % (kind, text), s["name"]))
        for m in PEERS:
            if (s["name"], m) in peer_errors:
                notes.append(("%s failed: %s" % (m, peer_errors[(s["name"], m)]), s["name"]))
    p("")
    p("Series not forecast plainly, and peer failures:")
    if not notes:
        p("  none")
    by_text = {}
    for text, name in notes:
        by_text.setdefault(text, []).append(name)
    for text, names in by_text.items():
        shown = ", ".join(names[:8]) + (" and %d more" % (len(names) - 8) if len(names) > 8 else "")
        p("  %s: %s" % (shown, text))

    times = {kind: runs[kind]["seconds"] for kind in OURS}
    times.update(peer_seconds)
    periods = [i for i in INTERVAL_KEYWORD if any(s["interval"] == i for s in series)]
    for period in periods + ["all"]:
        group = [s for s in series if period in ("all", s["interval"])]
        p("")
        p("%s (%d series)" % ("Overall" if period == "all" else period.capitalize(), len(group)))
        p("%-11s %7s %11s %13s %10s %12s" % ("method", "scored", "mean sMAPE", "median sMAPE",
                                              "mean MASE", "median MASE")
          + ("%10s %10s" % ("time (s)", "qtx/peer") if period == "all" else ""))
        for m in methods:
            mm, md, k = summary(s["score"][m][0] for s in group)
            sm, sd, k2 = summary(s["score"][m][1] for s in group)
            line = "%-11s %7d %s %s %s %s" % (m, k2, fmt(sm, 11, 2), fmt(sd, 13, 2),
                                             fmt(mm, 10, 3), fmt(md, 12, 3))
            if period == "all":
                ratio = "" if m in OURS else (
                    "%10.3f" % (times["qtx"] / times[m]) if times[m] > 0 else "-")
                line += " %10.2f %10s" % (times[m], ratio)
            p(line)
    best, compared = qtx_best(series)
    p("qtx best (MASE at most every peer's): %d of %d series with a peer's MASE." % (best, compared))
    p("Times: qtx's is the wall time of its whole run (one process, one core: steps, start-up and "
      "files); a peer's is the sum of its fits and forecasts inside R, run on %d cores in "
      "parallel (all peers' wall time %.1f s)." % (os.cpu_count(), peer_wall or 0.0))

    # The series where qtx loses most against the best peer, by MASE ratio.
    losses = []
    for s in series:
        ours = s["score"]["qtx"][0]
        peers = [(s["score"][m][0], m) for m in PEERS if s["score"][m][0] is not None]
        if ours is not None and peers:
            b, bm = min(peers)
            if b > 0:
                losses.append((ours / b, s, bm))
    losses.sort(key=lambda t: -t[0])
    p("")
    p("Where qtx loses most (MASE ratio to the best peer):")
    p("%-10s %-9s %4s %7s %7s  %-34s %s" % ("series", "interval", "n", "ratio", "MASE",
                                           "qtx's model", "best peer and its model"))
    for ratio, s, bm in losses[:WORST]:
        p("%-10s %-9s %4d %7.2f %7.3f  %-34s %s: %s (%.3f)" % (
            s["name"][:10], s["interval"], len(s["values"]) - s["holdout"], ratio,
            s["score"]["qtx"][0], (s["model"]["qtx"] or "-")[:34], bm, s["model"][bm],
            s["score"][bm][0]))

    with open(os.path.join(out_dir, "per_series.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["series", "interval", "n", "h"] + ["MASE " + m for m in methods]
                   + ["sMAPE " + m for m in methods] + ["model " + m for m in methods])
        for s in series:
            w.writerow([s["name"], s["interval"], len(s["values"]) - s["holdout"], s["holdout"]]
                       + ["" if s["score"][m][0] is None else "%.6g" % s["score"][m][0]
                          for m in methods]
                       + ["" if s["score"][m][1] is None else "%.6g" % s["score"][m][1]
                          for m in methods]
                       + [s["model"].get(m, "") for m in methods])
    return out


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    sets = [sys.argv[i + 1] for i, a in enumerate(sys.argv[:-1]) if a == "--set"]
    args = [a for a in args if a not in sets]
    if len(args) != 3:
        sys.exit(__doc__)
    qtx, data_dir, out_dir = (os.path.abspath(a) for a in args)
    reuse = "--reuse-peers" in sys.argv
    out = ["Forecast accuracy benchmark, %s, %d cores" % (datetime.date.today().isoformat(),
                                                         os.cpu_count())]
    if not sets or "rdatasets" in sets:
        out += [""] + evaluate("R datasets", load_rdatasets(data_dir), qtx,
                               os.path.join(out_dir, "rdatasets"), reuse)
    if not sets or "m1" in sets:
        out += [""] + evaluate("M1 competition", load_m1(os.path.join(data_dir, "m1")), qtx,
                               os.path.join(out_dir, "m1"), reuse)
    text = "\n".join(out) + "\n"
    sys.stdout.write(text)
    with open(os.path.join(out_dir, "result.txt"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
