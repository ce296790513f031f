#!/usr/bin/env python3
"""Rebuilds the forecasts of a step from its score documents and compares them with OUTFOR=.

Usage: score_rebuild.py OUTFOR.csv SCOREFOLDER [TOLERANCE]. Every forecast of the lead is
rebuilt: an ESMScore's Predicted values as they stand; an ARIMAXScore's Predict values taken
back through the transformation the document names (LOG with option MEDIAN: exp); a CSLScore's
as the weighted sum of the forecasts its members' entries rebuild. The documents are matched to
the series in the order they were written (one series each), a combination's members (the
entries a CSLScore names) aside."""
import csv
import glob
import math
import re
import sys
import xml.etree.ElementTree as ET

outfor, folder = sys.argv[1], sys.argv[2]
tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 1e-12
rows = [r for r in csv.DictReader(open(outfor)) if r["ACTUAL"] == ""]


def item(root, name):
    found = [e for e in root.iter("Item") if e.get("name") == name]
    assert len(found) == 1, (name, len(found))
    return found[0].find("Array")


def members(root):
    """The entries a CSLScore document combines, with their weights."""
    names = re.findall(r'"([^"]*)"', item(root, "sourceScores").text)
    weights = [float(w) for w in item(root, "sourceWeights").text.split()]
    assert len(names) == len(weights) > 0, (names, weights)
    return list(zip(names, weights))


def rebuilt(path):
    root = ET.parse(path).getroot()
    if root.tag == "XMLIS" and root.get("content") == "CSLScore":
        lead = int(next(e for e in root.iter("Item") if e.get("name") == "lead").find("INT-NUMBER").text)
        total = [0.0] * lead
        for name, weight in members(root):
            part = rebuilt(folder + "/" + name + ".xml")
            assert len(part) == lead, (name, len(part), lead)
            total = [t + weight * v for t, v in zip(total, part)]
        return total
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
combined = set()
for p in docs:
    root = ET.parse(p).getroot()
    if root.tag == "XMLIS" and root.get("content") == "CSLScore":
        combined.update(folder + "/" + name + ".xml" for name, _ in members(root))
docs = [p for p in docs if p not in combined]
got = [v for p in docs for v in rebuilt(p)]
want = [float(r["PREDICT"]) for r in rows]
assert len(got) == len(want) and len(want) > 0, (len(got), len(want))
worst = max(abs(g - w) / abs(w) for g, w in zip(got, want))
assert worst <= tolerance, (worst, got, want)
print("rebuilt", len(got), "forecasts, worst relative difference", worst)
