#!/usr/bin/python3
"""An equal-weight combination of smoothing models as a member of the default lists, measured on
the M1 series. Variants (per period: mean and median sMAPE and MASE):

- engine-BEST: the engine alone with the default repository's BEST;
- engine-BEST+COMB3: the engine alone with BEST and one more member, COMB3, the equal-weight
  combination of three lists {SIMPLE, SEASONAL}, {LINEAR, ADDWINTERS} and {DAMPTREND, WINTERS}:
  each list's seasonality test keeps the seasonal model on a seasonal series and the other one
  otherwise, so COMB3 averages SIMPLE, LINEAR and DAMPTREND on a series without a season and
  their seasonal counterparts on one with a season;
- engine-BEST+COMB3A, +COMB2, +COMB2A: the same with other pairs (below);
- engine-BEST+COMBFAM: BEST with the equal-weight combination of its own ESMBEST, AIRLINE and
  ARIMA011;
- engine-COMB3 ...: each combination alone;
- diagnose: the diagnosis, then the engine on its lists;
- diagnose+COMBINE: the same with the diagnosis's COMBINE METHOD=AVERAGE (its combination of
  the diagnosed families joins each series' list).

Usage: combination.py QTX DATA_DIR OUT_DIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402

ESM = """<ESMSpec version="1.0">
<ESMSpecTable component="NONE" modelCode="{model}" selectionCode="RMSE" noEstimate="0" stability="1" name="{name}" label="{name}">
<ESMParameter component="LEVEL" lower="0.001" upper="0.999" noEstimate="0"/>
<ESMParameter component="TREND" lower="0.001" upper="0.999" noEstimate="0"/>
<ESMParameter component="SEASON" lower="0.001" upper="0.999" noEstimate="0"/>
<ESMParameter component="DAMPING" lower="0.001" upper="0.999" noEstimate="0"/>
<ESMTransform code="AUTO" parameter="0.0" option="MEAN"/>
</ESMSpecTable>
</ESMSpec>
"""
# Each combination: its lists of (model without a season, its seasonal counterpart).
COMBINATIONS = {
    "COMB3": [("SIMPLE", "SEASONAL"), ("LINEAR", "ADDWINTERS"), ("DAMPTREND", "WINTERS")],
    "COMB3A": [("SIMPLE", "SEASONAL"), ("LINEAR", "ADDWINTERS"), ("DAMPTREND", "ADDWINTERS")],
    "COMB2": [("SIMPLE", "SEASONAL"), ("DAMPTREND", "WINTERS")],
    "COMB2A": [("SIMPLE", "SEASONAL"), ("DAMPTREND", "ADDWINTERS")],
}
# The members of the default list itself, each family's best, averaged.
FAMILIES = ["ESMBEST", "AIRLINE", "ARIMA011"]
DEFAULT_MEMBERS = ["ESMBEST", "IDMBEST", "AIRLINE", "ARIMA011"]


def selection(name, members, intermittent_test=True):
    return ('<ModelSelection name="%s">\n<Criterion name="RMSE"/>\n' % name
            + ('<Diagnostics>\n<IntermittentTest filterModels="YES" intervalThreshold="2"/>\n'
               '</Diagnostics>\n' if intermittent_test else "")
            + "".join('<ModelSpec file="%s"/>\n' % m for m in members) + "</ModelSelection>\n")


def write_repository(folder):
    os.makedirs(folder, exist_ok=True)
    files = {}
    for comb, pairs in COMBINATIONS.items():
        for k, pair in enumerate(pairs, 1):
            files["%sP%d" % (comb, k)] = selection("%sP%d" % (comb, k), pair, False)
        files[comb] = ('<ModelCombination name="%s">\n' % comb
                       + "".join('<ModelSpec file="%sP%d"/>\n' % (comb, k) for k in range(1, len(pairs) + 1))
                       + '<WeightMethod name="AVERAGE"/>\n</ModelCombination>\n')
        files["BEST" + comb] = selection("BEST" + comb, DEFAULT_MEMBERS + [comb])
        files["ONLY" + comb] = selection("ONLY" + comb, [comb], False)
    files["COMBFAM"] = ('<ModelCombination name="COMBFAM">\n'
                        + "".join('<ModelSpec file="%s"/>\n' % m for m in FAMILIES)
                        + '<WeightMethod name="AVERAGE"/>\n</ModelCombination>\n')
    files["BESTCOMBFAM"] = selection("BESTCOMBFAM", DEFAULT_MEMBERS + ["COMBFAM"])
    for name, text in files.items():
        with open(os.path.join(folder, name.lower() + ".xml"), "w") as f:
            f.write(text)


def write_program(kind, data_dir, repo, members, ours_dir):
    lines = ['LIBRARY b "%s";' % data_dir, 'LIBRARY m "%s";' % repo]
    for interval, group in members.items():
        h = group[0]["holdout"]
        iv = run.INTERVAL_KEYWORD[interval]
        common = ("LEAD=%d OUTFOR=work.for_%s OUTEST=work.outest_%s OUTMODELINFO=work.info_%s "
                  "EXCEPTIONS=CATCH" % (h, interval, interval, interval))
        body = ["   BY series;", "   ID date INTERVAL=%s;" % iv, "   FORECAST value;"]
        if kind.startswith("diagnose"):
            lines += ["PROC QTXDIAGNOSE DATA=b.%s OUTEST=work.est_%s MODELREPOSITORY=work.mod_%s;"
                      % (interval, interval, interval)] + body
            if kind.endswith("COMBINE"):
                lines.append("   COMBINE METHOD=AVERAGE;")
            lines += ["RUN;", "PROC RARUZERIR DATA=b.%s INEST=work.est_%s MODELREPOSITORY=work.mod_%s %s;"
                      % (interval, interval, interval, common)]
        else:
            # engine-BEST, engine-BEST+COMB3 (BEST with the member COMB3), engine-COMB3 (COMB3 alone)
            listname = kind[len("engine-"):].replace("+", "")
            if listname.startswith("COMB"):
                listname = "ONLY" + listname
            lines.append("PROC RARUZERIR DATA=b.%s MODELREPOSITORY=m GLOBALSELECTION=%s %s;"
                         % (interval, listname, common))
        lines += body + ["RUN;"]
    program = os.path.join(ours_dir, "%s.qtx" % kind)
    with open(program, "w") as f:
        f.write("\n".join(lines) + "\n")
    return program


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    qtx, data_dir, out_dir = (os.path.abspath(a) for a in sys.argv[1:4])
    kinds = sys.argv[4:] or (["engine-BEST"] + ["engine-BEST+" + c for c in COMBINATIONS]
                             + ["engine-BEST+COMBFAM"] + ["engine-" + c for c in COMBINATIONS]
                             + ["diagnose", "diagnose+COMBINE"])
    series = run.load_m1(os.path.join(data_dir, "m1"))
    ours_dir = os.path.join(out_dir, "combination")
    inputs, members = run.write_our_inputs(series, ours_dir)
    repo = os.path.join(ours_dir, "repository")
    write_repository(repo)
    lines = ["Combination member on M1 (sMAPE mean/median, MASE mean/median)", "%-20s" % "variant" + "".join(
        "%28s" % p for p in list(members) + ["all"])]
    print(lines[-1], flush=True)
    for kind in kinds:
        program = write_program(kind, inputs, repo, members, ours_dir)
        result = run.run_qtx(qtx, program, os.path.join(ours_dir, kind))
        result["kind"] = kind
        run.our_results(series, members, result)
        cells = run.score_cells(series, list(members) + ["all"], kind)
        lines.append("%-20s" % kind + "".join("%28s" % c for c in cells)
                     + ("" if result["status"] == 0 else "  (%s)" % result["how"]))
        print(lines[-1], flush=True)
    with open(os.path.join(out_dir, "combination.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
