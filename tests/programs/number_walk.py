#!/usr/bin/env python3
"""Walks every numeric attribute of the documents the engine reads, as the table of numbers
(spec/number_attributes.cpp) lists them, through values a user may write by hand or damage:
".", NaN, +-1e308, 1e309, -1, 0 and 2^31. Each value is written into a document that holds the
element, and the document forecasts three BY groups: no step may stop, and every group must be
forecast (by the model, or by a fallback with a message). The combination WEIGHT rows of an
INEST= are walked the same way.

Usage: number_walk.py QTX [--full] [--jobs N]
Without --full each attribute takes one of the values, in turn from one row to the next (so
that every value meets attributes of every document); make fuzz walks them all.
"""
import argparse
import concurrent.futures
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TABLE = os.path.join(ROOT, "spec", "number_attributes.cpp")
VALUES = [".", "NaN", "1e308", "-1e308", "1e309", "-1", "0", "2147483648"]
LEAD = 3

# One document per kind holding every element of the table (W is the walked document); a
# list WLIST names it. {X} marks where the walked attribute is set on its element.
ESM_BODY = """<ESMSpecTable component="NONE" modelCode="{model}" selectionCode="RMSE" noEstimate="0" stability="1" variance="." name="W">
<ESMParameter component="LEVEL" lower="0.001" upper="0.999" parameter="0.3" noEstimate="0"/>
<ESMParameter component="TREND" lower="0.001" upper="0.999" parameter="0.1" noEstimate="0"/>
<ESMParameter component="SEASON" lower="0.001" upper="0.999" parameter="0.2" noEstimate="0"/>
<ESMParameter component="DAMPING" lower="0.001" upper="0.999" parameter="0.9" noEstimate="0"/>
<ESMTransform code="BOXCOX" parameter="0.5" option="MEAN"/>
<ESMForecastBounds code="ALL" lower="0" upper="1000000"/>
</ESMSpecTable>"""

TEMPLATES = {
    "ESMSpec": ['<ESMSpec version="1.0" name="W">\n' + ESM_BODY.format(model="WINTERS") + "\n</ESMSpec>"],
    "IDMSpec": ["""<IDMSpec version="1.0" name="W">
<IDMSpecTable modelCode="CROSTON" selectionCode="RMSE" noEstimate="0" base="0">
<ESMSpec version="1.0">
""" + ESM_BODY.format(model="SIMPLE").replace('component="NONE"', 'component="INTERVAL"').replace(
        'lower="0" upper="1000000"', 'lower="1" upper="1000"') + """
</ESMSpec>
<ESMSpec version="1.0">
<ESMSpecTable component="SIZE" modelCode="SIMPLE" selectionCode="RMSE" noEstimate="0" stability="1">
<ESMParameter component="LEVEL" lower="0.001" upper="0.999" noEstimate="0"/>
</ESMSpecTable>
</ESMSpec>
</IDMSpecTable>
</IDMSpec>"""],
    "ARIMAXSpec": ["""<ARIMAXSpec version="1.0" name="W">
<ARIMAXTable mu="." constValue="0" errorVariance="." noIntercept="0">
<EstimationOptions method="ML" noest="0" converge="0.001" delta="0.001" gridval="0.005" maxiter="50" nols="0" nostable="0" singular="1e-07"/>
<Transformation transform="BOXCOX" parameter="0.5" option="MEAN"/>
<DelayDifference delay="0">
<DifferenceOrder value="1"/>
</DelayDifference>
<Filter type="AR">
<Polynomial type="SIMPLE">
<Coefficient degree="1" coefficient="."/>
</Polynomial>
</Filter>
<TransferFunction number="1">
<TFSpec symbol="x" numeratorPolyConstant=".">
<DelayDifference delay="1">
<DifferenceOrder value="1"/>
</DelayDifference>
</TFSpec>
</TransferFunction>
</ARIMAXTable>
</ARIMAXSpec>"""],
    # Small models, one or two components beside the level: a UCM fit is slow.
    "UCMSpec": [
        """<UCMSpec version="1.0" name="W">
<UCMSpecTable numIndependent="1" designPrint="0">
<Dependent>
<Transformation transform="BOXCOX" parameter="0.5" option="MEAN"/>
</Dependent>
<Input symbol="x" Random="1" initialVariance="." fixedVariance="0">
<DelayDifference delay="1">
<DifferenceOrder value="1"/>
</DelayDifference>
</Input>
<Tolerance dtolEstimate="1e-8" dtolForecast="1e-8"/>
<Trend>
<Level initialVariance="." fixedVariance="0"/>
</Trend>
<Irregular initialVariance="." fixedVariance="0"/>
<ParameterConstraint type="LE" value="1000000">
<ConstraintTerm component="IRREGULAR" weight="1"/>
</ParameterConstraint>
</UCMSpecTable>
</UCMSpec>""",
        """<UCMSpec version="1.0" name="W">
<UCMSpecTable numIndependent="0" designPrint="0">
<Trend>
<Level/>
<Slope initialVariance="." fixedVariance="0"/>
</Trend>
</UCMSpecTable>
</UCMSpec>""",
        """<UCMSpec version="1.0" name="W">
<UCMSpecTable numIndependent="0" designPrint="0">
<Trend>
<Level/>
</Trend>
<Irregular/>
<Autoregression initialVariance="." dampingFactor="0.5" fixedVariance="0" fixedDampFactor="0"/>
</UCMSpecTable>
</UCMSpec>""",
        """<UCMSpec version="1.0" name="W">
<UCMSpecTable numIndependent="0" designPrint="0">
<Trend>
<Level/>
</Trend>
<Irregular/>
<Season length="4" type="TRIG" initialVariance="." fixedVariance="0"/>
</UCMSpecTable>
</UCMSpec>""",
        """<UCMSpec version="1.0" name="W">
<UCMSpecTable numIndependent="0" designPrint="0">
<Trend>
<Level/>
</Trend>
<Irregular/>
<Cycle nCycles="1">
<CycleTerm index="0" period="0.3" dampingFactor="0.9" initialVariance="." fixedPeriod="0" fixedDampFactor="0" fixedVariance="0"/>
</Cycle>
</UCMSpecTable>
</UCMSpec>""",
        """<UCMSpec version="1.0" name="W">
<UCMSpecTable numIndependent="1" designPrint="0">
<Dependent>
</Dependent>
<Input symbol="x" splineType="1" degree="2" nKnots="1" minInput="0" maxInput="100">
</Input>
<Trend>
<Level/>
</Trend>
<Irregular/>
</UCMSpecTable>
</UCMSpec>""",
        """<UCMSpec version="1.0" name="W">
<UCMSpecTable numIndependent="0" designPrint="0">
<Trend>
<Level/>
</Trend>
<Irregular/>
<BlockSeason length="4" type="DUMMY" blocksize="3" offset="1" initialVariance="." fixedVariance="0"/>
</UCMSpecTable>
</UCMSpec>""",
        """<UCMSpec version="1.0" name="W">
<UCMSpecTable numIndependent="0" designPrint="0">
<Trend>
<Level/>
</Trend>
<Irregular/>
<SplineSeason length="12" offset="1" degree="3" initialVariance="." fixedVariance="0"/>
</UCMSpecTable>
</UCMSpec>""",
        """<UCMSpec version="1.0" name="W">
<UCMSpecTable numIndependent="0" designPrint="0">
<Trend>
<Level/>
</Trend>
<Irregular/>
<DependentLags numFactors="1" fixedCoefficients="0">
<Filter index="0">
<FilterTerm index="0" degree="1" coefficient="0.3"/>
</Filter>
</DependentLags>
</UCMSpecTable>
</UCMSpec>""",
        """<UCMSpec version="1.0" name="W">
<UCMSpecTable numIndependent="1" designPrint="0">
<Dependent>
</Dependent>
<Input symbol="x">
</Input>
<RegressionConstraint weights="1" value="0.5"/>
<Trend>
<Level/>
</Trend>
<Irregular/>
</UCMSpecTable>
</UCMSpec>""",
    ],
    "ModelSelection": ["""<ModelSelection name="WLIST">
<Criterion name="RMSE"/>
<Holdout absolute="0" percent="0"/>
<SeasonalityTest filterModels="YES" sigLevel="0.01"/>
<IntermittentTest filterModels="YES" intervalThreshold="2" idmBase="0"/>
<SigLevel alpha="0.05"/>
<ModelSpec file="SIMPLE"/>
<ModelSpec file="AIRLINE">
<Event model="AIRLINE" event="AO12" nodiff="0"/>
</ModelSpec>
</ModelSelection>"""],
    "ModelCombination": [
        """<ModelCombination name="W">
<ModelSpec file="SIMPLE"/>
<ModelSpec file="LINEAR"/>
<WeightMethod name="AICC"/>
<AICCOpts select="ALL" lambda="1" value="0.5"/>
</ModelCombination>""",
        """<ModelCombination name="W">
<ModelSpec file="SIMPLE"/>
<ModelSpec file="LINEAR"/>
<WeightMethod name="USERDEF"/>
<UserWeights n="2"/>
<WeightValue index="0" value="0.5"/>
<WeightValue index="1" value="0.5"/>
</ModelCombination>""",
        """<ModelCombination name="W">
<ModelSpec file="SIMPLE"/>
<ModelSpec file="AIRLINE">
<Event model="AIRLINE" event="AO12" nodiff="0"/>
</ModelSpec>
<WeightMethod name="OLS"/>
<EncompassTest name="HLN" alpha="0.05"/>
<MissPct value="10"/>
<HorizonMissPct value="10"/>
<STDERRMode name="ESTCORR" tau="0"/>
<SeasonalityTest filterModels="YES" sigLevel="0.01"/>
<IntermittentTest filterModels="YES" intervalThreshold="2" idmBase="0"/>
<SigLevel alpha="0.05"/>
</ModelCombination>"""],
}

ELEMENT = re.compile(r"<(\w+)((?:\s+\w+=\"[^\"]*\")*)\s*(/?)>")


def table():
    rows = []
    pattern = re.compile(r'\{"(\w+)", "(\w+)", "(\w+)", k(Free|Range|Whole), ')
    with open(TABLE) as f:
        for line in f:
            m = pattern.search(line)
            if m:
                rows.append(m.groups())
    return rows


def with_value(document, element, attribute, value):
    """The first document of the kind that holds the element, with the attribute set on its
    first occurrence (added when absent)."""
    for template in TEMPLATES[document]:
        for m in ELEMENT.finditer(template):
            if m.group(1) != element:
                continue
            attrs = m.group(2)
            if re.search(r'\s%s="[^"]*"' % attribute, attrs):
                attrs = re.sub(r'(\s%s=)"[^"]*"' % attribute, lambda a: a.group(1) + '"%s"' % value, attrs)
            else:
                attrs += ' %s="%s"' % (attribute, value)
            return template[:m.start()] + "<%s%s%s>" % (element, attrs, m.group(3)) + template[m.end():]
    return None


# Numeric attributes the documents carry that no reader takes (counts and positions the
# writers add for other readers, and versions).
NOT_READ = {"version", "index", "numFactors", "numPolynomials", "numCoefficients", "parmSet", "specified",
            "nCycles", "df"}
# And attributes of the fuzz seeds no reader takes where they stand.
NOT_READ_AT = {("ModelCombination", "LADOpts", "tau"), ("ModelSelection", "SigLevel", "value")}


def unlisted(rows):
    """Numeric attributes of the repository's documents (fixtures and seeds) that the table
    misses: a reader that takes a new attribute is met here by the first document using it."""
    listed = {r[:3] for r in rows}
    documents = {r[0] for r in rows}
    attribute = re.compile(r'(\w+)\s*=\s*"([^"]*)"')
    found = {}
    for top in ("tests", "fuzz/corpus", "examples", "docs"):
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            # Documents that misspell their names on purpose (the names check's fixtures).
            if os.path.basename(folder) == "broken_lists":
                continue
            for name in files:
                if not name.endswith(".xml"):
                    continue
                path = os.path.join(folder, name)
                text = open(path, errors="replace").read()
                root = None
                for m in ELEMENT.finditer(text):
                    root = root or m.group(1)
                    if root not in documents:
                        break
                    for a, v in attribute.findall(m.group(2)):
                        try:
                            float(v)
                        except ValueError:
                            continue
                        key = (root, m.group(1), a)
                        if a not in NOT_READ and key not in NOT_READ_AT and key not in listed:
                            found.setdefault(key, os.path.relpath(path, ROOT))
    return ["%s %s %s (in %s) is not in the table of numbers" % (k + (v,)) for k, v in sorted(found.items())]


def data_rows():
    rows = []
    for g, (level, step) in enumerate([(100.0, 1.0), (50.0, 0.0), (20.0, -0.1)], start=1):
        for i in range(48):
            month = i % 12
            y = level + step * i + 5 * ((month * 7) % 5) + (3 if i % 7 == 0 else 0)
            x = 10 + (i % 5) + 0.5 * i
            rows.append((g, "%04d-%02d-01" % (2000 + i // 12, month + 1), "%.3f" % y, "%.3f" % x))
        for i in range(48, 48 + LEAD):
            x = 10 + (i % 5) + 0.5 * i
            rows.append((g, "%04d-%02d-01" % (2000 + i // 12, i % 12 + 1), "", "%.3f" % x))
    return rows


def write_case(folder, document, text):
    os.makedirs(folder)
    if document in ("ModelSelection",):
        files = {"WLIST": text}
    else:
        files = {"W": text, "WLIST": '<ModelSelection name="WLIST">\n<ModelSpec file="W"/>\n</ModelSelection>'}
    for name, t in files.items():
        with open(os.path.join(folder, name + ".xml"), "w") as f:
            f.write(t + "\n")


def forecast_groups(path):
    """The BY groups with a forecast at each lead past the data."""
    done = {}
    with open(path) as f:
        for row in csv.DictReader(f):
            if row["date"] >= "2004-01-01" and row["PREDICT"] not in ("", "."):
                done[row["g"]] = done.get(row["g"], 0) + 1
    return {g for g, n in done.items() if n >= LEAD}


def run_program(qtx, work, steps):
    """Runs one program of steps (name, repository folder, extra options); the failures."""
    lines = ['LIBRARY d "data";']
    for k, (name, folder, extra) in enumerate(steps):
        lines.append('LIBRARY r%d "%s";' % (k, folder))
        lines.append("PROC RARUZERIR DATA=d.walk LEAD=%d MODELREPOSITORY=r%d GLOBALSELECTION=WLIST OUTFOR=work.f%d%s;"
                     % (LEAD, k, k, extra))
        lines += ["   BY g;", "   ID date INTERVAL=MONTH;", "   FORECAST y;", "   STOCHASTIC x;", "RUN;"]
    program = os.path.join(work, "walk.qtx")
    with open(program, "w") as f:
        f.write("\n".join(lines) + "\n")
    env = dict(os.environ, QTX_HOME=os.path.join(work, "home"))
    r = subprocess.run([qtx, "run", program, "--work", os.path.join(work, "work"), "--log", os.path.join(work, "log"),
                        "--listing", os.path.join(work, "listing")], cwd=work, env=env, capture_output=True,
                       text=True, timeout=900)
    failures = []
    log = open(os.path.join(work, "log"), errors="replace").read() if os.path.exists(os.path.join(work, "log")) else ""
    if r.returncode not in (0, 1):
        failures.append("exit status %d (%s)" % (r.returncode, r.stderr.strip()[-300:]))
    if "Sanitizer" in r.stderr:
        failures.append("a sanitizer reported: " + r.stderr[-500:])
    if "stopped the step" in log:
        failures.append("a step stopped: " + " | ".join(l for l in log.splitlines() if "stopped the step" in l)[:300])
    # Each step's part of the log ends with its return code.
    parts = re.split(r"NOTE: The RARUZERIR step ended with return code \d+\.\n?", log)
    for k, (name, _, _) in enumerate(steps):
        out = os.path.join(work, "work", "f%d.csv" % k)
        got = forecast_groups(out) if os.path.exists(out) else set()
        part = parts[k] if k < len(parts) else ""
        # A group without a forecast must be one the log tells, by the list's or the
        # model's name, and that the step counts as failed.
        missing = [g for g in ("1", "2", "3") if g not in got]
        told = [g for g in missing
                if re.search(r"(WLIST|\bW\b).*\(BY group g=%s\)" % g, part)]
        counted = re.search(r"Series whose forecasting failed: (\d+)\.", part)
        if missing and (told != missing or not counted or int(counted.group(1)) != len(missing)):
            failures.append("%s: groups forecast %s, untold or uncounted %s" % (name, sorted(got), missing))
    return failures


def walk_cases(qtx, base, cases):
    """One program whose steps each forecast under one (row, value) case."""
    work = tempfile.mkdtemp(dir=base)
    shutil.copytree(os.path.join(base, "data"), os.path.join(work, "data"))
    steps = []
    for (document, element, attribute, _), value in cases:
        text = with_value(document, element, attribute, value)
        if text is None:
            return ["%s %s %s: no document of the walk holds the element" % (document, element, attribute)]
        folder = os.path.join(work, "r%d" % len(steps))
        write_case(folder, document, text)
        steps.append(("%s %s %s=%s" % (document, element, attribute, value), folder, ""))
    return run_program(qtx, work, steps)


def baseline(qtx, base):
    """The documents of the walk as they stand: each is used, without an error."""
    work = tempfile.mkdtemp(dir=base)
    shutil.copytree(os.path.join(base, "data"), os.path.join(work, "data"))
    steps = []
    for document, templates in TEMPLATES.items():
        for t in templates:
            folder = os.path.join(work, "r%d" % len(steps))
            write_case(folder, document, t)
            steps.append(("%s as it stands (document %d)" % (document, templates.index(t) + 1), folder, ""))
    failures = run_program(qtx, work, steps)
    log = open(os.path.join(work, "log"), errors="replace").read()
    parts = re.split(r"NOTE: The RARUZERIR step ended with return code \d+\.\n?", log)
    for k, (name, _, _) in enumerate(steps):
        # A warning that leaves some standard error missing is no refusal.
        errors = [l for l in (parts[k] if k < len(parts) else "").splitlines()
                  if l.startswith("ERROR") or any(w in l for w in ("not used", "left out", "forecasts it"))]
        if errors:
            failures.append("%s: %s" % (name, errors[0]))
    return failures


def inest_steps(qtx, base, values):
    """The WEIGHT rows of a combination's input estimates, under TASK=FORECAST."""
    work = tempfile.mkdtemp(dir=base)
    shutil.copytree(os.path.join(base, "data"), os.path.join(work, "data"))
    rep = os.path.join(work, "rep")
    write_case(rep, "ModelCombination", TEMPLATES["ModelCombination"][0])
    first = run_program(qtx, work, [("OUTEST", rep, " OUTEST=work.est")])
    if first:
        return ["the input estimates could not be made: " + "; ".join(first)]
    rows = list(csv.DictReader(open(os.path.join(work, "work", "est.csv"))))
    steps = []
    for value in values:
        edited = os.path.join(work, "data", "inest%d.csv" % len(steps))
        with open(edited, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
            w.writeheader()
            for r in rows:
                r = dict(r)
                # The first group's weight of its first member takes the value.
                if r["g"] == "1" and r["_PARM_"] == "WEIGHT" and r["_COMPONENT_"] == "SIMPLE":
                    r["_EST_"] = "" if value == "." else value
                w.writerow(r)
        steps.append(("INEST= WEIGHT=%s" % value, rep, " INEST=d.inest%d TASK=FORECAST" % len(steps)))
    return run_program(qtx, work, steps)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("qtx")
    p.add_argument("--full", action="store_true")
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--only", default="")
    a = p.parse_args()
    qtx = os.path.abspath(a.qtx)
    rows = [r for r in table() if a.only in " ".join(r)]
    if not table():
        print("no row of the table of numbers was found in " + TABLE)
        return 1
    base = tempfile.mkdtemp(prefix="number_walk")
    try:
        os.makedirs(os.path.join(base, "data"))
        with open(os.path.join(base, "data", "walk.csv"), "w") as f:
            f.write("g,date,y,x\n")
            for r in data_rows():
                f.write(",".join(str(c) for c in r) + "\n")
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            jobs.append(pool.submit(baseline, qtx, base))
            if a.full:
                cases = [[(row, v) for v in VALUES] for row in rows]
            else:
                # One value a row, the values taken in turn: eight rows a program.
                sample = [(row, VALUES[i % len(VALUES)]) for i, row in enumerate(rows)]
                cases = [sample[i:i + 8] for i in range(0, len(sample), 8)]
            for c in cases:
                jobs.append(pool.submit(walk_cases, qtx, base, c))
            if not a.only or a.only == "INEST":
                # 1e309 is no number in a CSV file: the column reads as text, and the data set
                # is refused whole, by name, before any series (docs/data.md).
                jobs.append(pool.submit(inest_steps, qtx, base, [v for v in VALUES if v != "1e309"] + ["1e300"]))
            failures = unlisted(table()) + [f for j in jobs for f in j.result()]
        for f in failures:
            print("FAIL " + f)
        print("%d attributes walked, %d failures" % (len(rows), len(failures)))
        return 1 if failures else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
