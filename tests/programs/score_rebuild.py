#!/usr/bin/env python3
"""Rebuilds the forecasts of a step from its score documents and compares them with OUTFOR=.

Usage: score_rebuild.py OUTFOR.csv SCOREFOLDER [TOLERANCE]. Every forecast of the lead is
rebuilt: an ESMScore's Predicted values as they stand; an ARIMAXScore's Predict values taken
back through the transformation the document names (LOG with option MEDIAN: exp). The
documents are matched to the series in the order they were written (one series each)."""
import csv
import glob
import math
import re
import sys
import xml.etree.ElementTree as ET

outfor, folder = sys.argv[1], sys.argv[2]
tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 1e-12
rows = [r for r in csv.DictReader(open(outfor)) if r["ACTUAL"] == ""]


def rebuilt(path):
    root = ET.parse(path).getroot()
    if root.tag == "ESMScore":
        return [float(e.get("value")) for e in root.iter("Predicted")]
    if root.tag == "ARIMAXScore":
        state = root.find("ResponseState")
        values = [float(e.get("Value")) for e in state.find("Predict").iter("Coefficient")]
        t = state.find("Transformation")
        if t is None:
            return values
        assert t.get("transform") == "LOG", t.attrib
        assert t.get("option") == "MEDIAN", "a log model's forecasts are the median: " + str(t.attrib)
        return [math.exp(v) for v in values]
    raise SystemExit("unexpected document " + root.tag)


docs = sorted(glob.glob(folder + "/*.xml"), key=lambda p: int(re.sub(r"\D", "", p.rsplit("/", 1)[1]) or 0))
got = [v for p in docs for v in rebuilt(p)]
want = [float(r["PREDICT"]) for r in rows]
assert len(got) == len(want) and len(want) > 0, (len(got), len(want))
worst = max(abs(g - w) / abs(w) for g, w in zip(got, want))
assert worst <= tolerance, (worst, got, want)
print("rebuilt", len(got), "forecasts, worst relative difference", worst)
