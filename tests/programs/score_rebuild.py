#!/usr/bin/env python3
"""Rebuilds the forecasts of a step from its score documents and compares them with OUTFOR=.

Usage: score_rebuild.py OUTFOR.csv SCOREFOLDER [TOLERANCE]. Every forecast of the lead is
rebuilt: an ESMScore's Predicted values as they stand; an ARIMAXScore's from its own states and
polynomials, as the documentation describes them (not from its Predict values, which are checked
against them): the noise recursion from its Noise states, the constant and the inputs' terms,
the differences integrated from its Response values, then the transformation's inverse by its
option (LOG: exp of the median, or exp(m + v/2) for the mean, v the error variance times the sum
of the squared psi weights); a CSLScore's as the weighted sum of the forecasts its members'
entries rebuild. The documents are matched to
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


def values(element):
    """A polynomial's or a state list's values by their Index (empty when absent)."""
    if element is None:
        return []
    found = {int(e.get("Index")): float(e.get("Value")) for e in element if e.get("Value") is not None}
    return [found[i] for i in range(len(found))]


def times(p, q):
    out = [0.0] * (len(p) + len(q) - 1)
    for i, a in enumerate(p):
        for j, b in enumerate(q):
            out[i + j] += a * b
    return out


def arimax(root):
    """Forecasts from an ARIMAXScore's states and polynomials (no PostAdjust)."""
    assert root.find("PostAdjust") is None, "adjusted documents are not rebuilt here"
    lead = int(root.get("lead"))
    rs = root.find("ResponseState")
    mu, sigma2 = float(rs.get("Mu")), float(rs.get("ErrorVariance"))
    ar = values(rs.find("ARPolynomial")) or [1.0]
    ma = values(rs.find("MAPolynomial")) or [1.0]
    diff = [1.0]
    for d in rs.iter("Difference"):
        lag = int(d.get("Value"))
        diff = times(diff, [1.0] + [0.0] * (lag - 1) + [-1.0])
    z = values(rs.find("Response"))
    a = values(rs.find("Noise"))
    p, q, dd = len(ar) - 1, len(ma) - 1, len(diff) - 1
    assert len(z) == p + dd and len(a) == q, (len(z), p + dd, len(a), q)
    # The inputs' terms on the differenced scale: a plain input (its scale alone) differenced as
    # its state says and delayed by its backshift, over the periods of its OrigInput values.
    inputs = root.findall("InputState")
    total = None
    terms = []
    for x in inputs:
        num = values(x.find("NumPolynomial"))
        assert len(num) == 1 and x.find("DenPolynomial") is None and x.find("Transformation") is None, \
            "only plain inputs are rebuilt here"
        orig = [float(e.get("Value")) for e in x.find("OrigInput").iter("InputValue")]
        total = len(orig)
        xd = [1.0]
        for d in x.iter("Difference"):
            lag = int(d.get("Value"))
            xd = times(xd, [1.0] + [0.0] * (lag - 1) + [-1.0])
        b = int(x.get("Backshift"))
        term = [None] * total
        for t in range(total):
            if t - b - (len(xd) - 1) >= 0:
                term[t] = num[0] * sum(c * orig[t - b - j] for j, c in enumerate(xd))
        terms.append(term)
    m = total - lead if total is not None else None
    def effect(t):  # t: period from the document's last response value (0) on
        return sum(term[m - 1 + t] for term in terms) if terms else 0.0
    # z[k] holds period k - len(z) + 1 relative to the last observed (0); leads 1..lead follow.
    zs = list(z)
    us = []  # the noise at the last p periods, then forecast
    for k in range(p):
        t = len(zs) - p + k
        w = sum(c * zs[t - j] for j, c in enumerate(diff))
        us.append(w - mu - effect(k - p + 1))
    out = []
    for h in range(1, lead + 1):
        u = -sum(ar[i] * us[len(us) - i] for i in range(1, p + 1))
        u += sum(ma[j] * a[q - 1 + h - j] for j in range(h, q + 1))
        us.append(u)
        w = u + mu + effect(h)
        zs.append(w - sum(diff[j] * zs[len(zs) - j] for j in range(1, dd + 1)))
        out.append(zs[-1])
    predict = values(rs.find("Predict"))
    assert all(abs(x - y) <= 1e-9 * max(1.0, abs(y)) for x, y in zip(out, predict)), (out, predict)
    t = rs.find("Transformation")
    if t is None:
        return out
    assert t.get("transform") == "LOG", t.attrib
    if t.get("option") == "MEDIAN":
        return [math.exp(v) for v in out]
    assert t.get("option") == "MEAN", t.attrib
    # psi weights of ma / (ar * diff): the lead-h variance is sigma2 times the sum of the first h squares.
    den = times(ar, diff)
    psi = []
    for k in range(lead):
        v = (ma[k] if k < len(ma) else 0.0) - sum(den[i] * psi[k - i] for i in range(1, min(k, len(den) - 1) + 1))
        psi.append(v)
    return [math.exp(v + sigma2 * sum(x * x for x in psi[:h + 1]) / 2) for h, v in enumerate(out)]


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
        return arimax(root)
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
