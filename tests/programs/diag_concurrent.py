#!/usr/bin/env python3
"""Two diagnoses of the same data started together into one empty model repository store what
one run alone stores, and name every series' list as it does, in both forms of a repository (a
library's folder and a catalog): the second waits for the first (a note says so) and then finds
its entries. Before, both read the empty repository and most documents were stored twice.

Usage: diag_concurrent.py QTX"""
import csv
import os
import subprocess
import sys
import tempfile

qtx = sys.argv[1]
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def start(root, name, repository, form):
    work = os.path.join(root, name)
    os.makedirs(work)
    text = ('LIBRARY d "%s";\nLIBRARY r "%s";\n'
            "PROC QTXDIAGNOSE DATA=d.rediag_series OUTEST=work.est MODELREPOSITORY=%s;\n"
            "   BY series; ID date INTERVAL=MONTH; FORECAST value; ARIMAX; ESM;\nRUN;\n"
            % (data, repository, "r.cat" if form == "catalog" else "r"))
    with open(os.path.join(work, "p.qtx"), "w") as f:
        f.write(text)
    env = dict(os.environ, QTX_HOME=os.path.join(work, "home"))
    return subprocess.Popen([qtx, "run", "p.qtx", "--work", os.path.join(work, "work"), "--log",
                             os.path.join(work, "log")], cwd=work, env=env)


def outcome(root, name, process):
    assert process.wait() == 0, (name, process.returncode)
    with open(os.path.join(root, name, "work", "est.csv")) as f:
        rows = [(r["series"], r["_SELECT_"]) for r in csv.DictReader(f)]
    with open(os.path.join(root, name, "log")) as f:
        waited = "is being written by another diagnosis" in f.read()
    return rows, waited


def entries(repository, form):
    folder = repository
    if form == "catalog":
        folder = os.path.join(repository, next(d for d in os.listdir(repository) if d.lower() == "cat"))
    return sorted(f for f in os.listdir(folder) if f.endswith(".xml"))


failed = False
with tempfile.TemporaryDirectory() as root:
    for form in ("library", "catalog"):
        solo, pair = os.path.join(root, form + "_solo"), os.path.join(root, form + "_pair")
        os.makedirs(solo)
        os.makedirs(pair)
        alone, _ = outcome(root, form + "0", start(root, form + "0", solo, form))
        first, second = start(root, form + "1", pair, form), start(root, form + "2", pair, form)
        (rows1, waited1), (rows2, waited2) = outcome(root, form + "1", first), outcome(root, form + "2", second)
        want, got = entries(solo, form), entries(pair, form)
        print(form, "alone:", len(want), "entries; two at once:", len(got), "entries; a run waited:", waited1 or waited2)
        if got != want or rows1 != alone or rows2 != alone:
            failed = True
            print("  differ: lists", [r for r in zip(alone, rows1, rows2) if not r[0] == r[1] == r[2]][:5])
sys.exit(1 if failed else 0)
