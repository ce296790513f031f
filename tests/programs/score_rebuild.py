#!/usr/bin/env python3
"""Rebuilds the forecasts of a step from its score documents and compares them with OUTFOR=.

Usage: score_rebuild.py OUTFOR.csv SCOREFOLDER [TOLERANCE]. Every forecast of the lead is
rebuilt: an ESMScore's Predicted values as they stand; an ARIMAXScore's from its own states and
polynomials, as the documentation describes them (not from its Predict values, which are checked
against them): the noise recursion from its Noise states, the constant and the inputs' terms (each input
transformed, differenced and delayed as its state says, then through its numerator over its
denominator, the filter started steady at the input's first value),
the differences integrated from its Response values, then the transformation's inverse by its
option (the plain inverse for MEDIAN; for MEAN the mean of the inverse over a normal whose
variance v is the error variance times the sum of the squared psi weights: exp(m + v/2) for LOG); a UCMScore's from its forecastState (the state and its covariance
carried by the transition over the lead, observed through z and the inputs' rows, then back on
the series' scale by its option: the median, or the mean of the inverse over a normal); a
CSLScore's as the weighted sum of the forecasts its members' entries rebuild. The documents are matched to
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
    # A filtered input's terms: num(B) / den(B) over the differenced, delayed input, the filter
    # started in its steady state at the input's first value (the values before it taken as it).
    for x in inputs:
        num = values(x.find("NumPolynomial"))
        den = values(x.find("DenPolynomial")) or [1.0]
        orig = [float(e.get("Value")) for e in x.find("OrigInput").iter("InputValue")]
        tr = x.find("Transformation")
        if tr is not None:
            orig = [forward(tr.get("transform"), float(tr.get("parameter")), v) for v in orig]
        total = len(orig)
        xd = [1.0]
        for d in x.iter("Difference"):
            lag = int(d.get("Value"))
            xd = times(xd, [1.0] + [0.0] * (lag - 1) + [-1.0])
        b = int(x.get("Backshift"))
        xb = [None] * total
        for t in range(total):
            if t - b - (len(xd) - 1) >= 0:
                xb[t] = sum(c * orig[t - b - j] for j, c in enumerate(xd))
        first = next(t for t in range(total) if xb[t] is not None and not math.isnan(xb[t]))
        level = xb[first]
        v = [None] * total
        for t in range(first, total):
            v[t] = sum(c * (xb[t - j] if t - j >= first else level) for j, c in enumerate(num))
        before = level * sum(num) / sum(den)
        term = [None] * total
        for t in range(first, total):
            term[t] = v[t] - sum(den[k] * (term[t - k] if t - k >= first else before) for k in range(1, len(den)))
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
    assert t.get("option") in ("MEAN", "MEDIAN"), t.attrib
    # psi weights of ma / (ar * diff): the lead-h variance is sigma2 times the sum of the first h squares.
    den = times(ar, diff)
    psi = []
    for k in range(lead):
        v = (ma[k] if k < len(ma) else 0.0) - sum(den[i] * psi[k - i] for i in range(1, min(k, len(den) - 1) + 1))
        psi.append(v)
    return [back(t.get("transform"), float(t.get("parameter")), t.get("option"), v,
                 sigma2 * sum(x * x for x in psi[:h + 1])) for h, v in enumerate(out)]


def children(group):
    """A group's items by name: ints, reals and strings as values, arrays as lists."""
    out = {}
    for e in group.findall("Item"):
        v = e[0] if len(e) else None
        if v is None:
            continue
        if v.tag == "INT-NUMBER":
            out[e.get("name")] = int(v.text)
        elif v.tag == "REAL-NUMBER":
            out[e.get("name")] = float(v.text)
        elif v.tag == "String":
            out[e.get("name")] = v.text.strip()[1:-1]
        elif v.tag == "Array":
            conv = int if v.get("type") == "int" else float
            out[e.get("name")] = [conv(t) for t in (v.text or "").split()]
        else:
            out[e.get("name")] = e
    return out


def group(root, name):
    found = [e for e in root.findall("Item") if e.get("name") == name]
    assert len(found) == 1, (name, len(found))
    return found[0]


def normal_cdf(a):
    return 0.5 * math.erfc(-a / math.sqrt(2))


def forward(transform, c, v):
    """A value on the model's scale (an input's transformation)."""
    if transform == "LOG":
        return math.log(v + c)
    if transform == "SQRT":
        return math.sqrt(v + c)
    if transform == "BOXCOX":
        return math.log(v) if c == 0 else (v ** c - 1) / c
    raise AssertionError("transform " + transform)


def back(transform, c, option, m, v):
    """The series' value of a forecast m with variance v on the model's scale: the plain inverse
    (MEDIAN) or the mean of the inverse over a normal (MEAN); a square root's below 0 is 0."""
    s = math.sqrt(max(v, 0.0))
    if transform == "NONE":
        return m
    if transform == "LOG":
        return math.exp(m + (v / 2 if option == "MEAN" else 0.0)) - c
    if transform == "SQRT":
        if option == "MEDIAN":
            return max(m, 0.0) ** 2 - c
        if s == 0:
            return m * m - c
        a = m / s
        return (m * m + v) * normal_cdf(a) + m * s * math.exp(-a * a / 2) / math.sqrt(2 * math.pi) - c
    if transform == "BOXCOX":
        lam = c
        def g(y):
            base = lam * y + 1
            return base ** (1 / lam) if base > 0 else 0.0
        if option == "MEDIAN" or s == 0:
            return g(m)
        # The mean by the trapezoid rule over 14 errors either side (exact to rounding for a
        # smooth integrand under a normal density).
        steps = 2800
        h = 28.0 * s / steps
        total = 0.0
        for i in range(steps + 1):
            y = m - 14.0 * s + i * h
            w = math.exp(-0.5 * ((y - m) / s) ** 2) / (s * math.sqrt(2 * math.pi))
            total += (0.5 if i in (0, steps) else 1.0) * w * g(y)
        return total * h
    raise AssertionError("transform " + transform)


def ucm(root):
    """Forecasts from a UCMScore's forecast state, as the documentation describes it: the state a
    with covariance P, the coefficients b (covariance G, cross-covariance C with the state),
    carried by T with disturbance covariance Q, observed through z and the inputs' rows x."""
    f = children(group(root, "forecastState"))
    lead = children(group(root, "futureXData"))["lead"]
    m, k, skip, periods, varying = f["m"], f["k"], f["skip"], f["periods"], f["varying"]
    assert skip >= 0 and skip + lead <= periods, (skip, lead, periods)
    a, b, h, offset = f["a"], f["b"], f["h"], f["offset"]
    P = [f["P"][i * m:(i + 1) * m] for i in range(m)]
    G = [f["G"][i * k:(i + 1) * k] for i in range(k)]
    C = [f["C"][i * k:(i + 1) * k] for i in range(m)]
    out = []
    for t in range(skip + lead):
        z = f["z"][t * m:(t + 1) * m]
        x = f["x"][t * k:(t + 1) * k]
        mean = sum(zi * ai for zi, ai in zip(z, a)) + sum(xi * bi for xi, bi in zip(x, b)) + offset[t]
        u = [sum(z[i] * C[i][j] for i in range(m)) for j in range(k)]
        var = h + sum(z[i] * P[i][j] * z[j] for i in range(m) for j in range(m) if z[i] and z[j])
        var += sum(x[i] * G[i][j] * x[j] for i in range(k) for j in range(k)) + 2 * sum(xi * ui for xi, ui in zip(x, u))
        if t >= skip:
            out.append(back(f["transform"], f["parameter"], f["option"], mean, var))
        at = t * m * m if varying else 0
        T = [f["T"][at + i * m:at + (i + 1) * m] for i in range(m)]
        Q = [f["Q"][at + i * m:at + (i + 1) * m] for i in range(m)]
        a = [sum(T[i][j] * a[j] for j in range(m)) for i in range(m)]
        TP = [[sum(T[i][l] * P[l][j] for l in range(m)) for j in range(m)] for i in range(m)]
        P = [[sum(TP[i][l] * T[j][l] for l in range(m)) + Q[i][j] for j in range(m)] for i in range(m)]
        C = [[sum(T[i][l] * C[l][j] for l in range(m)) for j in range(k)] for i in range(m)]
    return out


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
    if root.tag == "XMLIS" and root.get("content") == "UCMScore":
        return ucm(root)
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
