#!/usr/bin/python3
"""Plainly wrong answers on real data in bulk: both roads and the options users try, on every
series of the R datasets set and of the M1 competition (whole series, no hold-out cut), each
run's output data sets and log checked against each other and against a recomputation.

Usage: sanity.py QTX DATA_DIR OUT_DIR [-j JOBS] [--only SUBSTRING]...

A run is one qtx run of a program this script writes: one data set (an interval of one set,
BY series) and one variant (below). Every run writes OUTFOR=, OUTSTAT=, OUTSUM=, OUTEST=,
OUTMODELINFO=, OUTPROCINFO= and OUT= to OUT_DIR/<set>_<interval>.<variant>/work. Checks:
- the log: an error with return code 0, series failed with return code 0, the counts of series
  read against OUTSUM= and OUTFOR=, of failed series against OUTSUM='s statuses, of errors and
  warnings against OUTPROCINFO=; text that is not printable ASCII (log, listing, HTML), and
  NaN or Inf printed in the listing or HTML;
- each series' forecasts: present (status 0), finite, with finite limits and standard error,
  the standard error above 0, the limits on either side of the forecast, OUTSUM='s leads equal
  to OUTFOR='s, OUT= equal to the actual or else the prediction;
- OUTSTAT='s N, SSE, RMSE, MAE, ME and MAPE recomputed from OUTFOR='s fit rows;
- the printed forecasts and the selection statistic (PRINT=ALL runs) against the data sets.
Reported apart, as properties of a model rather than faults: forecasts more than 100 ranges
beyond the series' range, a forecast outside its own limits on a model of logarithms (the mean
of the back-transform passes the upper limit when the log variance is large), limits that
narrow with the lead (proper to multiplicative seasons, logarithms, deterministic seasons of an
unobserved components model and combinations; flagged by the model), and negative forecasts
of a series whose values all lie above 0.
The exit status is 1 when a fault is found, else 0.
"""
import collections
import concurrent.futures
import csv
import math
import os
import re
import shutil
import subprocess
import sys

INTERVALS = {"yearly": ("YEAR", 6), "quarterly": ("QTR", 8), "monthly": ("MONTH", 18)}
OUTPUTS = ("OUTFOR=work.f OUTSTAT=work.s OUTSUM=work.u OUTEST=work.e OUTMODELINFO=work.i "
           "OUTPROCINFO=work.p OUT=work.o")
# variant: (diagnose first?, RARUZERIR options, QTXDIAGNOSE statements, coarser interval and
# accumulation or None, PRINT=ALL sample only). {h} is the interval's horizon.
VARIANTS = {
    "diag":        (True, "LEAD={h}", "", None),
    "eng":         (False, "", "", None),
    "eng_hold":    (False, "LEAD={h} TASK=SELECT(HOLDOUT={h})", "", None),
    "eng_back":    (False, "LEAD={h} BACK={h}", "", None),
    "eng_aicc":    (False, "LEAD={h} TASK=SELECT(CRITERION=AICC OVERRIDE)", "", None),
    "eng_alpha":   (False, "LEAD={h} TASK=SELECT(ALPHA=0.2)", "", None),
    "eng_long":    (False, "LEAD=60", "", None),
    "eng_noall":   (False, "LEAD={h} NOOUTALL", "", None),
    "diag_back":   (True, "LEAD={h} BACK={h}", "", None),
    "diag_log":    (True, "LEAD={h}", "TRANSFORM TYPE=LOG;", None),
    "diag_median": (True, "LEAD={h}", "TRANSFORM TYPE=LOG TRANSOPT=MEDIAN;", None),
    "diag_sqrt":   (True, "LEAD={h}", "TRANSFORM TYPE=SQRT;", None),
    "diag_boxcox": (True, "LEAD={h}", "TRANSFORM TYPE=BOXCOX(0.5);", None),
    "diag_ucm":    (True, "LEAD={h}", "ARIMAX; ESM; UCM;", None),
    "diag_comb":   (True, "LEAD={h}", "COMBINE;", None),
    "acc_eng":     (False, "LEAD=4", "", "coarser"),
    "acc_diag":    (True, "LEAD=4", "", "coarser"),
    "print":       (True, "LEAD={h} PRINT=ALL PLOT=ALL", "", None),
}
COARSER = {"monthly": ("QTR", "TOTAL"), "quarterly": ("YEAR", "AVERAGE")}
PRINT_SAMPLE = 40   # series of each data set in the PRINT=ALL runs (the HTML grows fast)
NONFAILED = {"0", "3003", "3004", "3006", "3007"}
Z = {0.05: 1.959963984540054, 0.2: 1.2815515655446004}


def read_csv(path):
    if not os.path.exists(path):
        return None
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def num(text):
    if text is None or text.strip() in ("", "."):
        return None
    return float(text)


def write_data(data_dir, out_dir):
    """One long CSV per set and interval, whole series, sorted by name; the PRINT=ALL sample."""
    groups = collections.defaultdict(lambda: collections.defaultdict(list))
    for interval in INTERVALS:
        for r in read_csv(os.path.join(data_dir, interval + ".csv")) or []:
            groups["rd_" + interval][r["series"]].append((r["date"], r["value"]))
    period = {"YEARLY": "yearly", "QUARTERLY": "quarterly", "MONTHLY": "monthly"}
    kind = {r["name"]: period[r["period"]] for r in read_csv(os.path.join(data_dir, "m1", "manifest.csv"))}
    for r in read_csv(os.path.join(data_dir, "m1", "series.csv")):
        groups["m1_" + kind[r["series"]]][r["series"]].append((r["date"], r["value"]))
    folder = os.path.join(out_dir, "data")
    os.makedirs(folder, exist_ok=True)
    for name, series in groups.items():
        for suffix, names in (("", sorted(series)), ("_sample", sorted(series)[:PRINT_SAMPLE])):
            with open(os.path.join(folder, name + suffix + ".csv"), "w", newline="") as f:
                w = csv.writer(f)
                w.writerow(["series", "date", "value"])
                for s in names:
                    w.writerows([s, d, v] for d, v in series[s])
    return folder, {name: len(series) for name, series in groups.items()}


def program(folder, data, variant):
    diagnose, options, statements, coarser = VARIANTS[variant]
    interval = data.split("_", 1)[1]
    iv, h = INTERVALS[interval]
    acc = ""
    if coarser:
        iv, how = COARSER[interval]
        acc = " ACCUMULATE=" + how
    ds = data + ("_sample" if variant == "print" else "")
    body = "   BY series; ID date INTERVAL=%s%s; FORECAST value;\n" % (iv, acc)
    lines = 'LIBRARY b "%s";\n' % folder
    engine = "PROC RARUZERIR DATA=b.%s %s %s" % (ds, options.format(h=h), OUTPUTS)
    if diagnose:
        lines += ("PROC QTXDIAGNOSE DATA=b.%s OUTEST=work.est MODELREPOSITORY=work.mod;\n" % ds
                  + body + ("   %s\n" % statements if statements else "") + "RUN;\n")
        engine += " INEST=work.est MODELREPOSITORY=work.mod"
    return lines + engine + ";\n" + body + "RUN;\n"


def run(qtx, folder, out_dir, data, variant):
    d = os.path.join(out_dir, "%s.%s" % (data, variant))
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(d, "work"))
    with open(os.path.join(d, "prog.qtx"), "w") as f:
        f.write(program(folder, data, variant))
    cmd = [qtx, "run", os.path.join(d, "prog.qtx"), "--log", os.path.join(d, "log.txt"),
           "--listing", os.path.join(d, "lst.txt"), "--work", os.path.join(d, "work")]
    if variant == "print":
        cmd += ["--html", os.path.join(d, "out.html")]
    status = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return d, variant, status


class Findings:
    def __init__(self):
        self.count = collections.Counter()
        self.series = collections.defaultdict(set)
        self.examples = collections.defaultdict(list)
        self.checked = collections.Counter()

    def add(self, kind, run, series, text):
        self.count[kind] += 1
        self.series[kind].add((run, series))
        if len(self.examples[kind]) < 5:
            self.examples[kind].append("%s %s: %s" % (run, series, text))


FAULTS = ("error_rc0", "failed_rc0", "count_", "procinfo_", "unprintable", "nan_printed", "missing_forecast",
          "nonfinite", "sd_not_positive", "limits_wrong_side", "outsum_vs_outfor", "out_vs_outfor",
          "stat_", "printed_", "rows_")


def is_fault(kind):
    return kind.startswith(FAULTS) and not kind.endswith("_log")


def close(a, b, rel=1e-6):
    return a is not None and b is not None and abs(a - b) <= rel * max(1.0, abs(b))


def scan_listing(f, run, d, fo, su, st):
    """The printed forecasts and the chosen model's selection statistic against the data sets."""
    text = open(os.path.join(d, "lst.txt"), errors="replace").read()
    parts = re.split(r"-+ series=(\S+) -+\n", text)
    for i in range(1, len(parts), 2):
        s, body = parts[i], parts[i + 1]
        m = re.search(r"\nForecasts\n\n[^\n]*\n-[^\n]*\n((?:\s*\d+\s+\S+\s+\S+.*\n)+)", body)
        if m and s in su:
            leads = len([c for c in su[s] if c.startswith("_LEAD")])
            for line, row in zip(m.group(1).strip("\n").split("\n"), fo[s][-leads:]):
                f.checked["printed forecast rows"] += 1
                shown = [num(x) for x in line.split()[2:6]]
                ref = [num(row[c]) for c in ("PREDICT", "STD", "LOWER", "UPPER")]
                if any(a is None or b is None or abs(a - b) > 1e-3 * max(1.0, abs(b)) + 5e-4
                       for a, b in zip(shown, ref)):
                    f.add("printed_forecast", run, s, "%s against %s" % (line.strip(), ref))
                    break
        m = re.search(r"Model Selection Based on (\w+)\n\n[^\n]*\n-[^\n]*\n((?:\S.*\n)+)", body)
        if m and s in st and m.group(1) in st[s]:
            for line in m.group(2).split("\n"):
                w = line.split()
                if len(w) > 2 and w[2] == "Yes":
                    f.checked["printed selection statistics"] += 1
                    if not close(num(w[1]), num(st[s][m.group(1)]), 1e-6):
                        f.add("printed_selection", run, s, "%s %s, OUTSTAT= %s" % (m.group(1), w[1], st[s][m.group(1)]))


def scan(f, d, variant, status):
    run = os.path.basename(d)
    w = os.path.join(d, "work")
    f.checked["runs"] += 1
    log = open(os.path.join(d, "log.txt"), errors="replace").read() if os.path.exists(os.path.join(d, "log.txt")) else ""
    for line in re.findall(r"^WARNING.*$", log, re.M):
        f.add("warning: " + re.sub(r"\b(diag)?\d[\w.]*", "#", line)[9:90], run, "", line[:200])
    if re.search(r"^ERROR", log, re.M) and status == 0:
        f.add("error_rc0", run, "", "an error, exit status 0")
    # What follows the diagnosis is the engine step's, which OUTPROCINFO= counts.
    _, ended, tail = log.partition("The QTXDIAGNOSE step ended")
    if ended:
        log = tail.partition("\n")[2]
    errors = len(re.findall(r"^ERROR", log, re.M))
    warnings = len(re.findall(r"^WARNING", log, re.M))
    for name in ("log.txt", "lst.txt", "out.html"):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            continue
        text = open(path, "rb").read().decode("utf-8", errors="replace")
        m = re.search(r"[^\t\n\r\x20-\x7e]", text if name != "out.html" else re.sub(r"[\u00a0-\u2fff]", "", text))
        if m:
            f.add("unprintable_" + name, run, "", repr(text[max(0, m.start() - 40):m.end() + 20]))
        if name != "log.txt":
            m = re.search(r"(?<![A-Za-z_])-?(nan|NaN|inf|Inf|Infinity)(?![A-Za-z_])", text)
            if m:
                f.add("nan_printed_" + name, run, "", repr(text[max(0, m.start() - 60):m.end() + 20]))
    fo_rows = read_csv(os.path.join(w, "f.csv"))
    if fo_rows is None:
        f.add("rows_no_outfor", run, "", "exit status %d" % status)
        return
    fo = collections.defaultdict(list)
    for r in fo_rows:
        fo[r["series"]].append(r)
    su = {r["series"]: r for r in read_csv(os.path.join(w, "u.csv")) or []}
    st = {r["series"]: r for r in read_csv(os.path.join(w, "s.csv")) or [] if r.get("_REGION_", "FIT") == "FIT"}
    info = {r["series"]: r for r in read_csv(os.path.join(w, "i.csv")) or []}
    comp = {r["series"]: r["_COMPMODEL_"] for r in read_csv(os.path.join(w, "e.csv")) or []}
    read = re.findall(r"Series read: (\d+)", log)
    failed = re.findall(r"Series whose forecasting failed: (\d+)", log)
    if read and int(read[-1]) != len(su):
        f.add("count_read_outsum", run, "", "log %s, OUTSUM= %d" % (read[-1], len(su)))
    if read and int(read[-1]) != len(fo):
        f.add("count_read_outfor", run, "", "log %s, OUTFOR= %d" % (read[-1], len(fo)))
    bad = sum(1 for r in su.values() if r["_STATUS_"] not in NONFAILED)
    if failed and int(failed[-1]) != bad:
        f.add("count_failed", run, "", "log %s, OUTSUM= statuses %d" % (failed[-1], bad))
    if failed and int(failed[-1]) > 0 and status == 0:
        f.add("failed_rc0", run, "", "%s failed, exit status 0" % failed[-1])
    proc = {r["_NAME_"]: num(r["_VALUE_"]) for r in read_csv(os.path.join(w, "p.csv")) or []}
    for name, n in (("ERRORS", errors), ("WARNINGS", warnings)):
        if name in proc and proc[name] != n:
            f.add("procinfo_" + name.lower(), run, "", "OUTPROCINFO= %s, log %d" % (proc[name], n))
    alpha = 0.2 if "ALPHA=0.2" in VARIANTS[variant][1] else 0.05
    back = "BACK=" in VARIANTS[variant][1]
    out = collections.defaultdict(dict)
    for r in read_csv(os.path.join(w, "o.csv")) or []:
        out[r["series"]][r["date"]] = num(r["value"])
    for s, rows in fo.items():
        f.checked["series"] += 1
        summary = su.get(s)
        if summary is None:
            f.add("count_outfor_not_outsum", run, s, "")
            continue
        lo, hi = num(summary["MIN"]), num(summary["MAX"])
        span = hi - lo if lo is not None and hi is not None else None
        leads = [c for c in summary if c.startswith("_LEAD")]
        last = max((i for i, r in enumerate(rows) if num(r["ACTUAL"]) is not None), default=-1)
        future = rows[len(rows) - len(leads):] if back else rows[last + 1:]
        if len(future) != len(leads):
            f.add("rows_future", run, s, "%d rows past the data, %d leads" % (len(future), len(leads)))
        m = info.get(s, {})
        logged = m.get("_DEPTRANS_", "NONE") != "NONE"
        model = "%s %s %s %s" % (m.get("_MODEL_"), m.get("_MODELTYPE_"), m.get("_DEPTRANS_"), comp.get(s, ""))
        width = None
        for j, r in enumerate(future):
            p, low, up, sd = (num(r[c]) for c in ("PREDICT", "LOWER", "UPPER", "STD"))
            if p is None:
                if summary["_STATUS_"] == "0":
                    f.add("missing_forecast", run, s, "lead %d" % (j + 1))
                continue
            f.checked["forecast rows"] += 1
            if not all(x is not None and math.isfinite(x) for x in (p, low, up, sd)):
                f.add("nonfinite", run, s, "lead %d: %s %s %s %s (%s)" % (j + 1, p, low, up, sd, model))
                continue
            if sd <= 0:
                f.add("sd_not_positive", run, s, "lead %d (%s)" % (j + 1, model))
            if low > p * (1 + 1e-12) + 1e-12 or up < p * (1 - 1e-12) - 1e-12:
                f.add("limits_wrong_side" + ("_log" if logged else ""), run, s,
                      "lead %d: %g %g %g (%s)" % (j + 1, low, p, up, model))
            elif not logged and sd > 0 and not (close((up - p) / sd, Z[alpha]) and close((p - low) / sd, Z[alpha])):
                f.add("limits_not_z_stderr", run, s, "lead %d (%s)" % (j + 1, model))
            if span and (p > hi + 100 * span or p < lo - 100 * span):
                f.add("model_absurd_forecast", run, s, "lead %d: %g, range %g to %g (%s)" % (j + 1, p, lo, hi, model))
            if lo is not None and lo > 0 and p < 0:
                f.add("model_negative_forecast", run, s, "lead %d: %g (%s)" % (j + 1, p, model))
            if width is not None and up - low < width * (1 - 1e-7):
                kind = "log" if logged else (m.get("_MODELTYPE_", "") + " " + comp.get(s, "")).strip()
                f.add("model_narrowing " + kind, run, s, "lead %d (%s)" % (j + 1, model))
            width = up - low
            if j < len(leads) and not close(num(summary[leads[j]]), p):
                f.add("outsum_vs_outfor", run, s, "lead %d: %s against %s" % (j + 1, summary[leads[j]], p))
        for r in rows:
            if s in out:
                want = num(r["ACTUAL"]) if num(r["ACTUAL"]) is not None else num(r["PREDICT"])
                got = out[s].get(r["date"], "absent")
                if got == "absent" or (got is None) != (want is None) or (want is not None and not close(got, want)):
                    f.add("out_vs_outfor", run, s, "%s: OUT= %s, OUTFOR= %s" % (r["date"], got, want))
                    break
        stat = st.get(s)
        if stat is None or summary["_STATUS_"] != "0":
            continue
        pairs = [(num(r["ACTUAL"]), num(r["PREDICT"])) for r in rows[:last + 1]
                 if num(r["ACTUAL"]) is not None and num(r["PREDICT"]) is not None]
        n = num(stat["N"])
        if back and n is not None:
            pairs = pairs[:int(n)]
        if not pairs:
            continue
        f.checked["statistics of fit"] += 1
        sse = sum((a - p) ** 2 for a, p in pairs)
        want = {"N": len(pairs), "SSE": sse, "RMSE": math.sqrt(sse / len(pairs)),
                "MAE": sum(abs(a - p) for a, p in pairs) / len(pairs), "ME": sum(a - p for a, p in pairs) / len(pairs)}
        nonzero = [(a, p) for a, p in pairs if a != 0]
        if nonzero:
            want["MAPE"] = 100 * sum(abs((a - p) / a) for a, p in nonzero) / len(nonzero)
        for name, value in want.items():
            if not close(num(stat[name]), value):
                f.add("stat_" + name, run, s, "OUTSTAT= %s, recomputed %g (%s)" % (stat[name], value, model))
    if variant == "print":
        scan_listing(f, run, d, fo, su, st)


def main(argv):
    args, jobs, only = [], 4, []
    i = 0
    while i < len(argv):
        if argv[i] == "-j":
            jobs, i = int(argv[i + 1]), i + 2
        elif argv[i] == "--only":
            only.append(argv[i + 1])
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if len(args) != 3:
        sys.exit(__doc__)
    qtx, data_dir, out_dir = (os.path.abspath(a) for a in args)
    folder, sizes = write_data(data_dir, out_dir)
    todo = [(data, v) for data in sorted(sizes) for v in VARIANTS
            if not (VARIANTS[v][3] and data.endswith("yearly"))
            and (not only or any(o in "%s.%s" % (data, v) for o in only))]
    f = Findings()
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        for d, variant, status in ex.map(lambda t: run(qtx, folder, out_dir, *t), todo):
            scan(f, d, variant, status)
    print("Series: %s" % ", ".join("%s %d" % kv for kv in sorted(sizes.items())))
    print("Checked: %s" % ", ".join("%s %d" % kv for kv in sorted(f.checked.items())))
    faults = 0
    for title, pick in (("Faults", is_fault), ("Properties of a model (not faults)", lambda k: k.startswith(("model_", "limits_wrong_side_log", "limits_not_z"))),
                        ("Warnings", lambda k: k.startswith("warning: "))):
        kinds = sorted(k for k in f.count if pick(k))
        print("\n%s: %s" % (title, "none" if not kinds else ""))
        for k in kinds:
            print("  %-60s %6d rows, %4d series" % (k, f.count[k], len(f.series[k])))
            for e in f.examples[k]:
                print("      " + e[:220])
        if title == "Faults":
            faults = len(kinds)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
