#!/usr/bin/python3
"""How the default repository's lists select on the M1 series: the engine alone, with BEST and
ESMBEST, each under RMSE (the lists' own criterion), AICC and SBC, with and without a hold-out
of one horizon, and BEST by RMSE with fixed hold-outs of 6, 12 and 18 periods (each hold-out capped
at 25% of the series). Prints mean and median sMAPE and MASE per period.

Usage: selection.py QTX DATA_DIR OUT_DIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402

# Hold-outs: none, one horizon, or a fixed number of periods; each capped at 25% of the series.
HOLDOUTS = {"": "", "-holdout": "{h}", "-holdout6": "6", "-holdout12": "12", "-holdout18": "18"}
VARIANTS = [(lst, crit, hold) for lst in ("BEST", "ESMBEST") for crit in ("RMSE", "AICC", "SBC")
            for hold in ("", "-holdout")]
VARIANTS += [("BEST", "RMSE", hold) for hold in ("-holdout6", "-holdout12", "-holdout18")]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    qtx, data_dir, out_dir = (os.path.abspath(a) for a in sys.argv[1:])
    series = run.load_m1(os.path.join(data_dir, "m1"))
    ours_dir = os.path.join(out_dir, "selection")
    inputs, members = run.write_our_inputs(series, ours_dir)
    lines = ["Selection by the default lists on M1 (engine alone; sMAPE mean/median, MASE "
             "mean/median)", "%-28s" % "variant" + "".join(
                 "%28s" % p for p in list(members) + ["all"])]
    for lst, crit, hold in VARIANTS:
        kind = "%s-%s%s" % (lst, crit, hold)
        options = "GLOBALSELECTION=%s TASK=SELECT(CRITERION=%s%s OVERRIDE)" % (
            lst, crit, " HOLDOUT=%s HOLDOUTPCT=25" % HOLDOUTS[hold] if hold else "")
        program = run.write_program(kind, inputs, members, ours_dir, options)
        result = run.run_qtx(qtx, program, os.path.join(ours_dir, kind))
        result["kind"] = kind
        run.our_results(series, members, result)
        cells = run.score_cells(series, list(members) + ["all"], kind)
        lines.append("%-28s" % kind + "".join("%28s" % c for c in cells)
                     + ("" if result["status"] == 0 else "  (%s)" % result["how"]))
        print(lines[-1], flush=True)
    with open(os.path.join(out_dir, "selection.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
