#!/usr/bin/python3
"""The road campaign: generated products of known structure (bench/accuracy/products.py) through
both roads as a user runs them, every run checked against invariants.

Roads (--road, default all):
  diag    QTXDIAGNOSE (ARIMAX with outliers, and the inputs and events of the inputs data set;
          ESM; IDM; COMBINE), RARUZERIR on its repository, the engine's OUTEST= reused as INEST=
          with TASK=FORECAST, FIT and SELECT, then the same diagnosis again into the same
          repository (a second qtx run)
  ucm     QTXDIAGNOSE with UCM alone (with the inputs and events of the inputs data set), then
          RARUZERIR on its repository and TASK=FORECAST from its OUTEST=
  engine  RARUZERIR alone on its defaults, then its OUTEST= with TASK=FORECAST, FIT and SELECT
Each road runs once per data set: month, qtr, week, day, year and inputs (monthly, with inputs
and events).

Invariants (the name a fault is reported and listed under):
  crash          the process ended by a signal, or a sanitizer reported
  status         exit status, step return codes, the log's ERROR and WARNING lines, the steps'
                 counts and OUTSUM='s statuses disagree
  untold         a series without a forecast (or without a diagnosis) that no WARNING or ERROR
                 of its step names
  not_finite     a forecast, limit or standard error that is not finite, or STD below 0
  limits         a forecast outside its limits (models on the series' own scale)
  negative       a series never negative forecast below -10% of its mean level
  band           a lead outside the data's range widened by its span (three spans where the
                 product or the chosen model has a trend)
  reuse          the engine's OUTEST= as INEST= (TASK=FORECAST, FIT, SELECT) forecasts otherwise
  repository     a re-diagnosis of the same data added entries to the repository
  season_dropped a product of a strong season (its amplitude 6 or more noise deviations, three
                 seasons or more of history) forecast by a model without one
  input_missed   a promotion lifting sales by 50-80% of their level (noise 4%) left out of the
                 chosen model, or kept with the wrong sign
  ucm_fixed      a UCM (road ucm) that fixes a level, slope or season variance at 0 where the
                 engine, fitting the same model with them free, finds a one-step fit better by
                 a likelihood ratio of 25 or more (n ln(SSE fixed / SSE free))
A fault whose (invariant, kind) is in known_faults.txt (beside this script) is printed as
"known" and does not fail the run; any other fails it. Every fault prints the seed, the series
and a command that reproduces it; a crash is run again product by product to name the series.

Usage: campaign.py QTX [--seed N|random]... [--road R]... [--set S]... [--series NAME]...
                       [--skip ROAD:SET]... [--jobs N] [--work DIR] [--known FILE] [--keep]
Exit status 1 when a fault not on the known list is found.
"""
import argparse
import csv
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

LOCK = threading.Lock()


def say(text):
    with LOCK:
        print(text)
        sys.stdout.flush()

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "accuracy"))
import products as P  # noqa: E402

ROADS = ("diag", "ucm", "engine")
SETS = ("month", "qtr", "week", "day", "year", "inputs")
INTERVAL = {"month": "MONTH", "qtr": "QTR", "week": "WEEK", "day": "DAY", "year": "YEAR", "inputs": "MONTH"}
FAILED_STATUS = {"3000", "3001", "3008", "3009"}
SEASON_KINDS = {"trend_season_add", "season_mult", "last_high", "last_low", "miss_start", "miss_inside",
                "miss_end", "offseason", "annual_weekly", "huge", "tiny", "season_drift"}


def num(s):
    try:
        return float(s) if s not in (None, "") else None
    except ValueError:
        return None


def read(path):
    if not os.path.exists(path):
        return None
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def diag_step(ds, iv, out, stmts, inputs, events):
    return """PROC QTXDIAGNOSE DATA=d.{ds} OUTEST=work.{out} MODELREPOSITORY=work.models {ev};
   BY series; ID date INTERVAL={iv}; FORECAST sales; {inp}
   {stmts}
RUN;
""".format(ds=ds, iv=iv, out=out, stmts=stmts, ev=events, inp=inputs)


def engine_step(ds, iv, lead, tag, src, inputs, events, task=""):
    return """PROC RARUZERIR DATA=d.{ds} {src} LEAD={lead} OUTFOR=work.f{t} OUTSUM=work.s{t} OUTEST=work.e{t}
     OUTMODELINFO=work.i{t} OUTSTAT=work.t{t} OUTPROCINFO=work.p{t} {ev};
   BY series; ID date INTERVAL={iv}; FORECAST sales{task}; {inp}
RUN;
""".format(ds=ds, src=src, lead=lead, t=tag, iv=iv, inp=inputs, ev=events, task=task)


def programs(road, ds, has_events):
    """The road's qtx programs for a data set: [(program text, [(step kind, engine tag)])]."""
    iv = INTERVAL[ds]
    lead = P.LEADS[iv]
    inputs = "INPUT %s;" % " ".join(P.INPUT_COLUMNS) if ds == "inputs" else ""
    dev = "INEVENT=d.events EVENTBY=d.eventby" if has_events else ""
    eev = "INEVENT=d.events" if has_events else ""
    head = 'LIBRARY d ".";\n'
    repo = "MODELREPOSITORY=work.models"
    if road == "engine":
        text = head + engine_step(ds, iv, lead, 1, "", "", "")
        steps = [("engine", 1)]
        for tag, task in ((2, "FORECAST"), (3, "FIT"), (4, "SELECT")):
            text += engine_step(ds, iv, lead, tag, "INEST=work.e1", "", "", " / TASK=" + task)
            steps.append((task, tag))
        return [(text, steps)]
    stmts = "ARIMAX OUTLIER=(TYPE=(AO LS) MAXNUM=2); ESM; IDM; COMBINE;" if road == "diag" else "UCM;"
    text = head + diag_step(ds, iv, "dest", stmts, inputs, dev)
    text += engine_step(ds, iv, lead, 1, "INEST=work.dest " + repo, inputs, eev)
    steps = [("diagnose", None), ("engine", 1)]
    tasks = ((2, "FORECAST"), (3, "FIT"), (4, "SELECT")) if road == "diag" else ((2, "FORECAST"),)
    for tag, task in tasks:
        text += engine_step(ds, iv, lead, tag, "INEST=work.e1 " + repo, inputs, eev, " / TASK=" + task)
        steps.append((task, tag))
    runs = [(text, steps)]
    if road == "diag":
        runs.append((head + diag_step(ds, iv, "dest2", stmts, inputs, dev), [("rediagnose", None)]))
    return runs


class Campaign:
    def __init__(self, qtx, known_file):
        self.qtx = qtx
        self.known = []
        for line in open(known_file) if known_file and os.path.exists(known_file) else []:
            text = line.split("#", 1)[0].split()
            if text:
                pattern = line.split("#", 1)[0].split(None, 2)[2].strip() if len(text) > 2 else ""
                self.known.append((text[0], text[1], pattern, line.split("#", 1)[1].strip() if "#" in line else ""))
        self.faults, self.known_seen = 0, set()
        self.runs = 0

    def fault(self, ctx, product, invariant, text):
        kind = product["kind"] if product else "*"
        name = product["name"] if product else "-"
        where = "seed %d road %s set %s series %s kind %s" % (ctx["seed"], ctx["road"], ctx["set"], name, kind)
        hit = [k for k in self.known if k[0] == invariant and k[1] in (kind, "*") and re.search(k[2], text)]
        if hit:
            self.known_seen.add(hit[0][:3])
            say("  known %s (%s): %s [%s]" % (invariant, where, text, hit[0][3]))
            return
        with LOCK:
            self.faults += 1
        say("FAULT %s (%s): %s\n  reproduce: python3 tests/campaign/campaign.py %s --seed %d --road %s --set %s%s" % (
            invariant, where, text, os.path.relpath(self.qtx, ROOT) if self.qtx.startswith(ROOT) else self.qtx, ctx["seed"], ctx["road"],
            ctx["set"], " --series " + name if product else ""))

    def run_road(self, seed, road, ds, prods, top):
        ctx = {"seed": seed, "road": road, "set": ds}
        folder = os.path.join(top, "%d-%s-%s" % (seed, road, ds))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        P.write(folder, prods)
        has_events = any(p["events"] for p in prods)
        byname = {p["name"]: p for p in prods}
        runs = programs(road, ds, has_events)
        work = os.path.join(folder, "work")
        before = None
        for i, (text, steps) in enumerate(runs):
            if steps[0][0] == "rediagnose":
                before = self.entries(work)
            prog = os.path.join(folder, "run%d.qtx" % (i + 1))
            open(prog, "w").write(text)
            log = os.path.join(folder, "run%d.log" % (i + 1))
            p = subprocess.run([self.qtx, "run", prog, "--work", work, "--log", log,
                                "--listing", os.path.join(folder, "run%d.lst" % (i + 1))],
                               cwd=folder, capture_output=True, text=True)
            self.runs += 1
            logtext = open(log, errors="replace").read() if os.path.exists(log) else ""
            if not self.check_run(ctx, byname, p, logtext, steps, work):
                if len(prods) > 1:
                    self.bisect(ctx, prods, text, folder)
                return
            if before is not None:
                after = self.entries(work)
                if after != before:
                    self.fault(ctx, None, "repository", "the re-diagnosis added %s" % sorted(after - before)[:5])

    @staticmethod
    def entries(work):
        d = os.path.join(work, "models")
        return set(os.listdir(d)) if os.path.isdir(d) else set()

    def check_run(self, ctx, byname, p, log, steps, work):
        err = p.stderr
        if p.returncode < 0 or p.returncode >= 128 or "Sanitizer" in err or "runtime error" in err:
            line = next((l for l in err.splitlines() if "ERROR" in l or "runtime error" in l), err[-300:])
            self.fault(ctx, None, "crash", "exit %d: %s" % (p.returncode, line.strip()[:300]))
            return False
        # The log cut into steps, each ending with its return code.
        parts = re.split(r"NOTE: The (\w+) step ended with return code (\d+)\.\n", log)
        logs = [(parts[i], parts[i + 1], int(parts[i + 2])) for i in range(0, len(parts) - 2, 3)]
        if len(logs) != len(steps):
            self.fault(ctx, None, "status", "%d steps ended in the log, %d run (exit %d)" % (len(logs), len(steps), p.returncode))
        errors = re.findall(r"(?m)^ERROR", log)
        if errors and p.returncode == 0:
            self.fault(ctx, None, "status", "an ERROR in the log, exit status 0")
        if p.returncode != 0 and not errors and all(rc == 0 for _, _, rc in logs):
            self.fault(ctx, None, "status", "exit status %d, no ERROR in the log and every step ended with 0" % p.returncode)
        results = {}
        for (kind, tag), (text, proc, rc) in zip(steps, logs):
            if kind in ("diagnose", "rediagnose"):
                self.check_diagnosis(ctx, byname, text, rc, work, "dest" if kind == "diagnose" else "dest2")
            else:
                results[kind] = self.check_engine(ctx, byname, kind, tag, text, rc, work)
        first = results.get("engine")
        if first:
            for task in ("FORECAST", "FIT", "SELECT"):
                if task in results:
                    self.same(ctx, byname, task, first, results[task], logs[[k for k, _ in steps].index(task)][0], work)
        # The truth is checked on the models written, whether or not any series got a forecast: a
        # --series replay of the one product that failed must see what the whole set saw.
        if "engine" in results:
            self.truth(ctx, byname, work)
        return True

    def bisect(self, ctx, prods, text, folder):
        """The program that crashed, on each product alone: names the series that crash it."""
        for prod in prods:
            sub = os.path.join(folder, "alone_" + prod["name"])
            os.makedirs(sub, exist_ok=True)
            P.write(sub, [prod])
            open(os.path.join(sub, "run.qtx"), "w").write(text)
            p = subprocess.run([self.qtx, "run", "run.qtx", "--work", "work", "--log", "log", "--listing", "lst"],
                               cwd=sub, capture_output=True, text=True)
            self.runs += 1
            if p.returncode < 0 or p.returncode >= 128 or "Sanitizer" in p.stderr or "runtime error" in p.stderr:
                line = next((l for l in p.stderr.splitlines() if "ERROR" in l or "runtime error" in l), p.stderr[-300:])
                self.fault(ctx, prod, "crash", "alone: exit %d: %s" % (p.returncode, line.strip()[:300]))

    def check_diagnosis(self, ctx, byname, text, rc, work, out):
        for what, pattern in (("Warnings", r"(?m)^WARNING"), ("Errors", r"(?m)^ERROR")):
            m = re.search(what + r" raised by the step: (\d+)", text)
            counted, logged = int(m.group(1)) if m else 0, len(re.findall(pattern, text))
            if counted != logged:
                self.fault(ctx, None, "status", "diagnosis: %s counted %d, logged %d" % (what, counted, logged))
        rows = read(os.path.join(work, out + ".csv")) or []
        listed = {r["series"] for r in rows if r.get("_SELECT_")}
        told = self.told(text)
        m = re.search(r"Series whose diagnosis failed: (\d+)", text)
        failed = int(m.group(1)) if m else 0
        for name, prod in byname.items():
            if name not in listed and name not in told:
                self.fault(ctx, prod, "untold", "the diagnosis wrote no list and named it in no WARNING or ERROR")
        if failed > len(told & set(byname)) + len(set(byname) - listed):
            self.fault(ctx, None, "status", "diagnosis: %d series failed, %d told" % (failed, len(told)))

    @staticmethod
    def told(text):
        return set(re.findall(r"series=(\w+)", "\n".join(l for l in text.splitlines()
                                                        if l.startswith(("WARNING", "ERROR")))))

    def check_engine(self, ctx, byname, kind, tag, text, rc, work):
        t = str(tag)
        sums, fors = read(os.path.join(work, "s%s.csv" % t)), read(os.path.join(work, "f%s.csv" % t)) or []
        info = {r["series"]: r for r in read(os.path.join(work, "i%s.csv" % t)) or []}
        proc = {r["_NAME_"]: num(r["_VALUE_"]) for r in read(os.path.join(work, "p%s.csv" % t)) or []}
        label = "engine" if kind == "engine" else "TASK=" + kind
        if sums is None:
            self.fault(ctx, None, "status", "%s: no OUTSUM= data set (return code %d)" % (label, rc))
            return {}
        lead = P.LEADS[INTERVAL[ctx["set"]]]
        told = self.told(text)
        bysum = {}
        for r in sums:
            bysum.setdefault(r["series"], []).append(r)
        byfor = {}
        for r in fors:
            byfor.setdefault(r["series"], []).append(r)
        failed, forecasts = 0, {}
        for name, prod in byname.items():
            rows = bysum.get(name, [])
            if len(rows) != 1:
                self.fault(ctx, prod, "untold" if not rows and name not in told else "status",
                           "%s: %d OUTSUM= rows" % (label, len(rows)))
                continue
            st = rows[0]["_STATUS_"]
            leads = [num(rows[0].get("_LEAD%d_" % i)) for i in range(1, lead + 1)]
            failed += st in FAILED_STATUS
            if None in leads:
                if name not in told:
                    self.fault(ctx, prod, "untold", "%s: status %s, leads %s, named in no WARNING or ERROR" % (
                        label, st, leads.count(None)))
                if st not in FAILED_STATUS:
                    self.fault(ctx, prod, "status", "%s: status %s but %d leads missing" % (label, st, leads.count(None)))
                continue
            obs = [v for v in prod["y"] if v is not None]
            last = max(d for d, v in zip(prod["dates"], prod["y"]) if v is not None)
            future = [r for r in byfor.get(name, []) if r["date"] > last][:lead]
            if len(future) < lead:
                self.fault(ctx, prod, "status", "%s: leads in OUTSUM= but %d OUTFOR= rows past the data" % (label, len(future)))
                continue
            forecasts[name] = [num(r["PREDICT"]) for r in future]
            trans = info.get(name, {}).get("_DEPTRANS_", "NONE")
            bad = None
            for r in future:
                pr, lo, hi, se = (num(r[k]) for k in ("PREDICT", "LOWER", "UPPER", "STD"))
                for k, x in (("PREDICT", pr), ("LOWER", lo), ("UPPER", hi), ("STD", se)):
                    if x is not None and not math.isfinite(x) or (k == "STD" and x is not None and x < 0):
                        bad = bad or ("not_finite", "%s: %s %s is %s" % (label, r["date"], k, x))
                if pr is not None and lo is not None and hi is not None and trans in ("NONE", "") and \
                        not (lo - 1e-9 * abs(pr) <= pr <= hi + 1e-9 * abs(pr)):
                    bad = bad or ("limits", "%s: %s LOWER %.6g PREDICT %.6g UPPER %.6g" % (label, r["date"], lo, pr, hi))
            if bad:
                self.fault(ctx, prod, bad[0], bad[1])
            if kind != "engine":
                continue
            preds = forecasts[name]
            low, high = min(obs), max(obs)
            level = sum(obs) / len(obs)
            if prod["truth"]["nonneg"] and min(obs) >= 0 and min(preds) < -0.1 * abs(level):
                self.fault(ctx, prod, "negative", "%s: lead %d forecast %.4g, mean level %.4g (model %s)" % (
                    label, preds.index(min(preds)) + 1, min(preds), level, self.model(info, name)))
            span = max(high - low, 1e-6 * max(abs(high), abs(low)))
            trend = prod["truth"]["trend"] or info.get(name, {}).get("_TREND_") == "1"
            widen = max(3 * span, 0.5 * abs(level)) if trend else span
            out = [x for x in preds if not (low - widen <= x <= high + widen)]
            if out:
                self.fault(ctx, prod, "band", "%s: lead %d forecast %.6g, data in [%.6g, %.6g] (model %s)" % (
                    label, preds.index(out[0]) + 1, out[0], low, high, self.model(info, name)))
        if sums:
            m = re.search(r"Series whose forecasting failed: (\d+)", text)
            if m and int(m.group(1)) != failed:
                self.fault(ctx, None, "status", "%s: %s series counted as failed, OUTSUM= has %d" % (label, m.group(1), failed))
            if proc and proc.get("FAILED") is not None and int(proc["FAILED"]) != failed:
                self.fault(ctx, None, "status", "%s: OUTPROCINFO= FAILED %d, OUTSUM= has %d" % (label, proc["FAILED"], failed))
            for what, pattern in (("WARNINGS", r"(?m)^WARNING"), ("ERRORS", r"(?m)^ERROR")):
                if proc and proc.get(what) is not None and "times" not in text and int(proc[what]) != len(re.findall(pattern, text)):
                    self.fault(ctx, None, "status", "%s: OUTPROCINFO= %s %d, the log %d" % (
                        label, what, proc[what], len(re.findall(pattern, text))))
            if failed and rc == 0:
                self.fault(ctx, None, "status", "%s: %d series failed, return code 0" % (label, failed))
        return forecasts

    @staticmethod
    def model(info, name):
        r = info.get(name, {})
        return "%s %s%s" % (r.get("_MODELTYPE_", "?"), r.get("_MODEL_", ""),
                            "" if r.get("_DEPTRANS_") in (None, "NONE") else " " + r["_DEPTRANS_"])

    def same(self, ctx, byname, task, a, b, text, work):
        est = read(os.path.join(work, "e1.csv")) or []
        for name, x in a.items():
            y = b.get(name)
            if y is None:
                continue
            obs = [v for v in byname[name]["y"] if v is not None]
            scale = max(max(obs) - min(obs), max(abs(v) for v in obs) * 1e-6, 1e-300)
            tol = 1e-6 if task == "FORECAST" else 1e-3
            diff = max(abs(p - q) for p, q in zip(x, y))
            if len(x) != len(y) or diff > tol * scale:
                i = [abs(p - q) for p, q in zip(x, y)].index(diff)
                said = [l for l in text.splitlines() if "series=%s)" % name in l and l.startswith(("WARNING", "ERROR"))]
                if not any(e["series"] == name and e["_VARTYPE_"] == "DEPENDENT" for e in est):
                    said.insert(0, "its OUTEST= rows hold no DEPENDENT row, only its regressors")
                self.fault(ctx, byname[name], "reuse", "TASK=%s from OUTEST= forecasts %.6g at lead %d, the run %.6g%s" % (
                    task, y[i], i + 1, x[i], " (%s)" % "; ".join(said) if said else ""))

    def truth(self, ctx, byname, work):
        info = {r["series"]: r for r in read(os.path.join(work, "i1.csv")) or []}
        est = read(os.path.join(work, "e1.csv")) or []
        stat = {r["series"]: r for r in read(os.path.join(work, "t1.csv")) or [] if r.get("_REGION_", "FIT") == "FIT"}
        for name, prod in byname.items():
            t, r = prod["truth"], info.get(name)
            if not r:
                continue
            n = sum(1 for v in prod["y"] if v is not None)
            if (prod["kind"] in SEASON_KINDS and t["season"] and t["season_strength"] >= 6 and n >= 2 * t["season"]
                    and r.get("_SEASONAL_") == "0"):
                self.fault(ctx, prod, "season_dropped", "season %d of strength %.1f, model %s has none" % (
                    t["season"], t["season_strength"], self.model(info, name)))
            if t.get("effects") and ctx["road"] == "diag":
                rows = [e for e in est if e["series"] == name and e["_DSVAR_"].lower() == "promo"
                        and e["_COMPONENT_"] == "SCALE"]
                if not rows or (num(rows[0]["_EST_"]) or 0) <= 0:
                    self.fault(ctx, prod, "input_missed", "promotion effect %.4g, model %s: %s" % (
                        t["effects"]["promo"], self.model(info, name),
                        "estimate %s" % rows[0]["_EST_"] if rows else "not in the model"))
            if r.get("_MODELTYPE_") == "UCM" and ctx["road"] == "ucm":
                self.ucm_fixed(ctx, prod, r["_MODEL_"], work, info)

    def ucm_fixed(self, ctx, prod, model, work, info):
        """A UCM whose level, slope or season variance is fixed at 0: fitted again by the engine
        with them free; a one-step fit better by a likelihood ratio of 25 or more (Gaussian
        errors: n ln(SSE fixed / SSE free)) is a gross miss."""
        path = os.path.join(work, "models", model + ".xml")
        if not os.path.exists(path):
            return
        spec = open(path).read()
        fixed = re.findall(r'<(Level|Slope|Season)\b[^>]*fixedVariance="1"', spec)
        if not fixed:
            return
        free = re.sub(r'<(Level|Slope|Season)\b([^>]*?)\s*initialVariance="0"([^>]*?)fixedVariance="1"',
                      r'<\1\2\3fixedVariance="0"', spec)
        free = free.replace('name="%s"' % model, 'name="freed"', 1)
        folder = os.path.join(os.path.dirname(work), "freed_" + prod["name"])
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        open(os.path.join(folder, "freed.xml"), "w").write(free)
        shutil.copy(path, os.path.join(folder, "fixed.xml"))
        open(os.path.join(folder, "fixed.xml"), "a").close()
        P.write(folder, [prod])
        ds = P.data_set(prod)
        iv = INTERVAL[ctx["set"]]
        inputs = "INPUT %s;" % " ".join(P.INPUT_COLUMNS) if ds == "inputs" else ""
        ev = "INEVENT=m.events" if prod["events"] else ""
        text = 'LIBRARY m ".";\n'
        for tag, name in (("x", model), ("f", "freed")):
            repo = "MODELREPOSITORY=m" if tag == "f" else "MODELREPOSITORY=work.models"
            text += """PROC RARUZERIR DATA=m.{ds} {repo} GLOBALSELECTION={name} LEAD=1 OUTSTAT=work.t{tag} {ev};
   ID date INTERVAL={iv}; FORECAST sales; {inp}
RUN;
""".format(ds=ds, repo=repo, name=name, tag=tag, iv=iv, inp=inputs, ev=ev)
        prog = os.path.join(folder, "refit.qtx")
        open(prog, "w").write(text)
        shutil.copytree(os.path.join(work, "models"), os.path.join(folder, "work", "models"))
        p = subprocess.run([self.qtx, "run", prog, "--work", os.path.join(folder, "work"), "--log",
                            os.path.join(folder, "log"), "--listing", os.path.join(folder, "lst")],
                           cwd=folder, capture_output=True, text=True)
        self.runs += 1
        if p.returncode < 0 or "Sanitizer" in p.stderr or "runtime error" in p.stderr:
            self.fault(ctx, prod, "crash", "refit of %s with its variances free: %s" % (model, p.stderr[-200:]))
            return
        fx, fr = (read(os.path.join(folder, "work", "t%s.csv" % t)) for t in "xf")
        if not fx or not fr:
            return
        n, a, b = num(fx[0]["N"]), num(fx[0]["SSE"]), num(fr[0]["SSE"])
        if n and a and b and b > 0 and n * math.log(a / b) >= 25:
            self.fault(ctx, prod, "ucm_fixed", "UCM %s fixes the %s variance at 0; free, the one-step SSE falls from %.5g to %.5g over %d values (likelihood ratio %.0f)" % (
                model, "/".join(x.lower() for x in fixed), a, b, n, n * math.log(a / b)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("qtx")
    ap.add_argument("--seed", action="append", default=[])
    ap.add_argument("--road", action="append", choices=ROADS)
    ap.add_argument("--set", action="append", choices=SETS)
    ap.add_argument("--series", action="append")
    ap.add_argument("--work")
    ap.add_argument("--known", default=os.path.join(HERE, "known_faults.txt"))
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--jobs", type=int, default=1, help="qtx runs side by side")
    ap.add_argument("--skip", action="append", help="ROAD:SET passed over (make test: ucm:week)")
    a = ap.parse_args()
    qtx = os.path.abspath(a.qtx)
    seeds = []
    for s in a.seed or ["1"]:
        if s == "random":
            s = str(int(time.time() * 1000) % 1000000)
            print("campaign: seed drawn at run time: %s (--seed %s replays it)" % (s, s))
        seeds.append(int(s))
    top = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="campaign-")
    os.makedirs(top, exist_ok=True)
    c = Campaign(qtx, a.known)
    start = time.time()
    tasks = []
    for seed in seeds:
        prods = P.catalog(seed)
        if a.series:
            prods = [p for p in prods if p["name"] in a.series]
        for road in a.road or ROADS:
            for ds in a.set or SETS:
                ps = [p for p in prods if P.data_set(p) == ds]
                if ps and not (a.skip and "%s:%s" % (road, ds) in a.skip):
                    tasks.append((seed, road, ds, ps))

    def one(task):
        seed, road, ds, ps = task
        t0 = time.time()
        c.run_road(seed, road, ds, ps, top)
        say("seed %d road %s set %s: %d series, %.1f s" % (seed, road, ds, len(ps), time.time() - t0))

    with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        list(pool.map(one, tasks))
    for k in c.known:
        if tuple(k[:3]) not in c.known_seen:
            print("  known %s %s%s: not seen in this run [%s]" % (k[0], k[1], " " + k[2] if k[2] else "", k[3]))
    print("campaign: seeds %s, %d qtx runs, %d faults not on the known list, %.0f s" % (
        " ".join(map(str, seeds)), c.runs, c.faults, time.time() - start))
    if not a.work and not a.keep and not c.faults:
        shutil.rmtree(top, ignore_errors=True)
    elif not a.work:
        print("campaign: runs kept in %s" % top)
    return 1 if c.faults else 0


if __name__ == "__main__":
    sys.exit(main())
