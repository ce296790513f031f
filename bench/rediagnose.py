#!/usr/bin/env python3
"""Re-diagnoses N series (1,000 by default) into one repository, as a user does each month, and
prints what each run added: the series of tests/programs/data/make_diag_rediag.py, diagnosed
as generated (a), with the first series changed (b), with the first series a copy of the sixth
(c), and c again. Per run: the entries added to the repository and the series whose list
changed name. Fails (status 1) when a run adds entries or renames lists of series whose data
did not change.

Usage: bench/rediagnose.py [--qtx PATH] [--dir DIR] [--keep] [N]
"""
import argparse
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qtx", default=os.path.join(root, "build", "qtx"))
    parser.add_argument("--dir")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("series", nargs="?", type=int, default=1000)
    args = parser.parse_args()
    folder = args.dir or tempfile.mkdtemp(prefix="qtx_rediag_")
    os.makedirs(folder, exist_ok=True)
    try:
        return run(args, os.path.abspath(folder))
    finally:
        if not args.keep and not args.dir:
            shutil.rmtree(folder, ignore_errors=True)


def run(args, folder):
    data = os.path.join(folder, "data")
    work = os.path.join(folder, "work")
    os.makedirs(data, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(root, "tests/programs/data/make_diag_rediag.py"),
                    str(args.series), data], check=True)
    env = dict(os.environ, QTX_HOME=os.path.join(folder, "home"))
    runs = [("a", "first"), ("b", "changed"), ("c", "copy"), ("c", "again")]
    failed = False
    previous = None
    print("%-8s %6s %8s %8s %8s %s" % ("run", "data", "CPU s", "entries", "added", "lists renamed"))
    for k, (member, name) in enumerate(runs):
        program = os.path.join(folder, "run%d.qtx" % k)
        with open(program, "w") as f:
            f.write('LIBRARY d "%s";\n' % data)
            f.write("PROC QTXDIAGNOSE DATA=d.diag_rediag_%s OUTEST=work.run%d MODELREPOSITORY=work.models;\n" % (member, k))
            f.write("   BY series; ID date INTERVAL=MONTH; FORECAST value;\nRUN;\n")
        before = os.times()
        done = subprocess.run([args.qtx, "run", program, "--work", work, "--log", program + ".log",
                               "--listing", program + ".lst"], env=env)
        after = os.times()
        cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
        if done.returncode != 0:
            print("run %s ended with status %d (log: %s.log)" % (name, done.returncode, program))
            return 1
        entries = len([e for e in os.listdir(os.path.join(work, "models")) if e.endswith(".xml")])
        with open(os.path.join(work, "run%d.csv" % k)) as f:
            lists = {row["series"]: row["_SELECT_"] for row in csv.DictReader(f)}
        if previous is None:
            print("%-8s %6s %8.1f %8d %8s %s" % (name, member, cpu, entries, "", ""))
        else:
            renamed = sorted(s for s in lists if lists[s] != previous[1].get(s))
            added = entries - previous[0]
            print("%-8s %6s %8.1f %8d %8d %d %s" % (name, member, cpu, entries, added, len(renamed),
                                                   " ".join(renamed[:5]) + (" ..." if len(renamed) > 5 else "")))
            # Only the first series changes, and by at most its own three entries.
            changed = member != runs[k - 1][0]
            if added > (3 if changed else 0) or [s for s in renamed if s != "s0000" or not changed]:
                failed = True
        previous = (entries, lists)
    print("folder: %s" % folder if args.keep or args.dir else "")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
