#!/usr/bin/env python3
"""The accuracy benchmark's reading of the peers' output and its count of qtx's wins: a peer
output without a series is told, and a series no peer scored counts as no win."""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "accuracy"))
import run  # noqa: E402

HEADERS = {"peer_forecasts.csv": '"series","method","step","forecast"\n',
           "peer_runs.csv": "series,method,seconds,model,error\n"}


def write_peers(folder, forecasts, runs):
    for name, rows in (("peer_forecasts.csv", forecasts), ("peer_runs.csv", runs)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(HEADERS[name] + "".join(rows))
    for name in ("peer_versions.txt", "peer_wall.txt"):
        open(os.path.join(folder, name), "w").close()


def series(name):
    return {"name": name, "interval": "yearly", "holdout": 2, "season": 1,
            "dates": [], "values": [1.0, 2.0, 3.0, 4.0, 5.0]}


failures = []

# peer output rows, the peers told as without a forecast for series "a"
READ_CASES = [
    ("files left with no rows", [], [], ["ets", "auto.arima", "thetaf", "snaive"]),
    ("ets alone ran", ['"a","ets",1,"5"\n', '"a","ets",2,"6"\n'], ['a,ets,0.1,"ETS(A,N,N)",\n'],
     ["auto.arima", "thetaf", "snaive"]),
]
for label, forecasts, runs, missing in READ_CASES:
    with tempfile.TemporaryDirectory() as folder:
        write_peers(folder, forecasts, runs)
        s = [series("a")]
        errors, _, _, _ = run.run_peers(s, folder, True)
        told = sorted(m for (name, m) in errors if name == "a")
        if told != sorted(missing):
            failures.append("%s: told %s, expected %s" % (label, told, sorted(missing)))
        for m in run.PEERS:
            if m not in missing and s[0]["forecast"][m] != [5.0, 6.0]:
                failures.append("%s: %s forecast %s" % (label, m, s[0]["forecast"][m]))


def scored(ours, peers):
    s = series("x")
    s["score"] = {"qtx": (ours, None)}
    for m in run.PEERS:
        s["score"][m] = (peers.get(m), None)
    return s


# qtx's MASE, the peers' MASE, (wins, series compared)
BEST_CASES = [
    ("no peer scored", [(1.0, {})], (0, 0)),
    ("a win and a loss", [(1.0, {"ets": 2.0, "snaive": 1.0}), (1.0, {"thetaf": 0.5})], (1, 2)),
    ("qtx not scored", [(None, {"ets": 2.0})], (0, 0)),
]
for label, rows, expected in BEST_CASES:
    got = run.qtx_best([scored(ours, peers) for ours, peers in rows])
    if got != expected:
        failures.append("%s: qtx_best %s, expected %s" % (label, got, expected))

for f in failures:
    print("FAIL", f)
print("%d passed, %d failed" % (len(READ_CASES) + len(BEST_CASES) - len(failures), len(failures)))
sys.exit(1 if failures else 0)
