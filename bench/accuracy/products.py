"""Generated products of known structure, seeded by an integer (Python's standard library only).

Used by the road campaign (tests/campaign/campaign.py), the benchmark of kinds
(bench/accuracy/kinds.py) and the inputs benchmark (bench/accuracy/inputs.py), so that the
products a benchmark scores are also the products the test suite runs.

A product is a dict:
  name      series name (BY value), unique within a catalog
  kind      the kind it was drawn from (KINDS)
  interval  MONTH, QTR, WEEK, DAY or YEAR (the data set it belongs to)
  dates     ISO dates of the history and the lead
  y         the history as the user has it (None for a missing value)
  future    the lead's true values (the process continued, noise included)
  inputs    {column: values over history and lead (None: blank)}  (inputs kind only)
  events    [(event name, INEVENT= row dict)]                         (events kind only)
  truth     what is known about it: 'season' (period, or 0), 'season_strength' (the season's
            amplitude over the noise's standard deviation), 'trend', 'nonneg' (never negative,
            future included), 'level' (the mean level), 'effects' {input: effect per unit},
            'level_var' (the local level's variance over the irregular's)
"""
import datetime
import math
import random

LEADS = {"MONTH": 12, "QTR": 8, "WEEK": 13, "DAY": 14, "YEAR": 6}
PERIODS = {"MONTH": 12, "QTR": 4, "WEEK": 52, "DAY": 7, "YEAR": 1}
STARTS = {"MONTH": datetime.date(2019, 1, 1), "QTR": datetime.date(2015, 1, 1),
          "WEEK": datetime.date(2023, 1, 2), "DAY": datetime.date(2025, 3, 3),
          "YEAR": datetime.date(1921, 1, 1)}
INPUT_COLUMNS = ("price", "promo", "xconst", "xcol", "xblank")


def dates(interval, n):
    s = STARTS[interval]
    out = []
    for k in range(n):
        if interval == "YEAR":
            d = datetime.date(s.year + k, 1, 1)
        elif interval == "MONTH":
            d = datetime.date(s.year + (s.month - 1 + k) // 12, (s.month - 1 + k) % 12 + 1, 1)
        elif interval == "QTR":
            m = s.month - 1 + 3 * k
            d = datetime.date(s.year + m // 12, m % 12 + 1, 1)
        else:
            d = s + datetime.timedelta(days=k * (7 if interval == "WEEK" else 1))
        out.append(d.isoformat())
    return out


def profile(rng, p, smooth=False):
    """Seasonal indices of period p: mean 0, largest magnitude 1."""
    if smooth:
        a, b = rng.uniform(0.5, 1), rng.uniform(0, 0.5)
        ph1, ph2 = rng.uniform(0, 2 * math.pi), rng.uniform(0, 2 * math.pi)
        v = [a * math.sin(2 * math.pi * t / p + ph1) + b * math.sin(4 * math.pi * t / p + ph2) for t in range(p)]
    else:
        v = [rng.uniform(-1, 1) for _ in range(p)]
    m = sum(v) / p
    v = [x - m for x in v]
    top = max(abs(x) for x in v) or 1.0
    return [x / top for x in v]


def _base(rng, interval, n, lead, season=0.25, trend=0.0, noise=0.04, mult=False, smooth=None):
    """Level, trend and season with Gaussian noise over n + lead periods."""
    p = PERIODS[interval]
    level = rng.uniform(100, 1000)
    prof = profile(rng, p, smooth=(p > 12) if smooth is None else smooth) if season else [0.0] * p
    slope = trend * level / p
    out = []
    for t in range(n + lead):
        base = level + slope * t
        s = season * prof[t % p]
        v = base * (1 + s) if mult else base + level * s
        out.append(v + rng.gauss(0, noise * level))
    truth = {"season": p if season else 0, "season_strength": season / noise if season else 0.0,
             "trend": bool(trend), "level": level, "nonneg": False}
    return out, truth


def _nonneg(values, truth):
    truth["nonneg"] = all(v is None or v >= 0 for v in values)


# Each kind: (intervals it is drawn for, generator(rng, interval, n, lead) -> (values, truth, extra))
# where values covers history and lead; extra may hold 'history' edits applied after the split.
def k_trend_season(rng, iv, n, lead):
    return _base(rng, iv, n, lead, season=0.25, trend=0.08)


def k_season_mult(rng, iv, n, lead):
    return _base(rng, iv, n, lead, season=0.35, trend=0.05, mult=True)


def k_level_shift(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=0.0)
    at, size = rng.randint(n // 3, 2 * n // 3), rng.choice([-0.4, 0.5]) * t["level"]
    return [x + (size if i >= at else 0) for i, x in enumerate(v)], t


def k_spikes(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=0.2)
    for i in rng.sample(range(2, n - 2), 3):
        v[i] += rng.uniform(3, 6) * t["level"]
    return v, t


def k_last_high(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=0.4, noise=0.03)
    t["last_factor"] = 2.0
    return v, t


def k_last_low(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=0.4, noise=0.03)
    t["last_factor"] = 0.3
    return v, t


def k_short(rng, iv, n, lead):
    m = rng.randint(3, 14)
    v, t = _base(rng, iv, m, lead, season=0.0)
    t["length"] = m
    return v, t


def k_miss_start(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=0.25)
    t["missing"] = list(range(rng.randint(3, 10)))
    return v, t


def k_miss_inside(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=0.25)
    at = rng.randint(n // 3, n // 2)
    t["missing"] = list(range(at, at + rng.randint(3, 8)))
    return v, t


def k_miss_end(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=0.25)
    t["missing"] = list(range(n - rng.randint(2, 4), n))
    return v, t


def k_intermittent(rng, iv, n, lead):
    p = rng.uniform(0.15, 0.4)
    v = [float(rng.randint(1, 12)) if rng.random() < p else 0.0 for _ in range(n + lead)]
    t = {"season": 0, "season_strength": 0.0, "trend": False, "level": max(1e-9, sum(v[:n]) / n)}
    _nonneg(v, t)
    return v, t


def k_offseason(rng, iv, n, lead):
    p = PERIODS[iv]
    off = rng.randint(7, 8) * p // 12
    first = rng.randrange(p)
    level = rng.uniform(50, 500)
    prof = [rng.uniform(0.6, 1.4) for _ in range(p)]
    v = []
    for k in range(n + lead):
        o = (k % p - first) % p < off
        v.append(0.0 if o else max(0.0, level * prof[k % p] + rng.gauss(0, 0.05 * level)))
    t = {"season": p, "season_strength": 10.0, "trend": False, "level": sum(v[:n]) / n}
    _nonneg(v, t)
    return v, t


def k_discontinued(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=rng.choice([0.0, 0.25]), trend=rng.choice([0.0, 0.05]))
    stop = n - rng.randint(6, 12) * max(1, PERIODS[iv] // 12)
    v = [max(0.0, x) if i < stop else 0.0 for i, x in enumerate(v)]
    t["discontinued_at"] = stop
    t["level"] = sum(v[:n]) / n
    _nonneg(v, t)
    return v, t


def k_returns(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=0.0, noise=0.1)
    v = [-rng.uniform(0.1, 0.5) * x if rng.random() < 0.12 else x for x in v]
    return v, t


def k_huge(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=0.25, trend=0.05)
    f = 10.0 ** rng.randint(10, 13)
    t["level"] *= f
    return [x * f for x in v], t


def k_tiny(rng, iv, n, lead):
    v, t = _base(rng, iv, n, lead, season=0.25, trend=0.05)
    f = 10.0 ** -rng.randint(8, 11)
    t["level"] *= f
    return [x * f for x in v], t


def k_constant(rng, iv, n, lead):
    c = float(rng.choice([0.5, 7, 120, 3000]))
    t = {"season": 0, "season_strength": 0.0, "trend": False, "level": c}
    return [c] * (n + lead), t


def k_local_level(rng, iv, n, lead):
    level = rng.uniform(100, 1000)
    eta, eps = 0.06 * level, 0.03 * level
    v, mu = [], level
    for _ in range(n + lead):
        mu += rng.gauss(0, eta)
        v.append(mu + rng.gauss(0, eps))
    t = {"season": 0, "season_strength": 0.0, "trend": False, "level": level, "level_var": (eta / eps) ** 2}
    return v, t


def k_local_trend(rng, iv, n, lead):
    # A smooth local linear trend: the slope's steps 0.1% of the level, the level's 0.5%, the
    # irregular 1%.
    level = rng.uniform(100, 1000)
    mu, beta = level, rng.choice([-1, 1]) * 0.01 * level
    v = []
    for _ in range(n + lead):
        beta += rng.gauss(0, 0.001 * level)
        mu += beta + rng.gauss(0, 0.005 * level)
        v.append(mu + rng.gauss(0, 0.01 * level))
    t = {"season": 0, "season_strength": 0.0, "trend": True, "level": level}
    return v, t


def k_cycle(rng, iv, n, lead):
    level = rng.uniform(100, 1000)
    lam = rng.uniform(2.5, 4) * PERIODS[iv] if iv != "DAY" else rng.uniform(20, 40)
    ph = rng.uniform(0, 2 * math.pi)
    v = [level + 0.3 * level * math.cos(2 * math.pi * k / lam + ph) + rng.gauss(0, 0.03 * level)
         for k in range(n + lead)]
    t = {"season": 0, "season_strength": 0.0, "trend": False, "level": level, "cycle": lam}
    return v, t


def k_cycle_walk(rng, iv, n, lead):
    # A cycle about a level that walks (its steps 3% of the level, the noise 2%).
    level = rng.uniform(100, 1000)
    lam = rng.uniform(2.5, 4) * PERIODS[iv]
    ph = rng.uniform(0, 2 * math.pi)
    v, mu = [], level
    for k in range(n + lead):
        mu += rng.gauss(0, 0.03 * level)
        v.append(mu + 0.2 * level * math.cos(2 * math.pi * k / lam + ph) + rng.gauss(0, 0.02 * level))
    t = {"season": 0, "season_strength": 0.0, "trend": False, "level": level, "cycle": lam}
    return v, t


def k_season_drift(rng, iv, n, lead):
    # A season whose indices walk (steps 2% of the level a year each) about a walking level.
    p = PERIODS[iv]
    level = rng.uniform(100, 1000)
    prof = [0.25 * level * x for x in profile(rng, p)]
    v, mu = [], level
    for k in range(n + lead):
        if k % p == 0 and k:
            prof = [x + rng.gauss(0, 0.02 * level) for x in prof]
            m = sum(prof) / p
            prof = [x - m for x in prof]
        mu += rng.gauss(0, 0.01 * level)
        v.append(mu + prof[k % p] + rng.gauss(0, 0.02 * level))
    t = {"season": p, "season_strength": 12.0, "trend": False, "level": level}
    return v, t


def k_annual_weekly(rng, iv, n, lead):
    # Two years of weeks with a smooth annual season.
    return _base(rng, iv, n, lead, season=0.4, noise=0.04, smooth=True)


# kind: (intervals, generator, history length per interval)
def k_ramp_up(rng, iv, n, lead):
    """A new product taken up along a logistic curve: the history starts at its launch (sales at
    1-5% of the ceiling), grows fast and then flattens; it ends from 6 periods before the curve's
    middle to 8 after it (at least 12 periods); noise 5% of the curve."""
    ceiling, rate, start = rng.uniform(300, 3000), rng.uniform(0.15, 0.4), rng.uniform(0.01, 0.05)
    middle = math.log(1 / start - 1) / rate
    m = max(12, round(middle + rng.uniform(-6, 8)))
    v = [max(0.0, ceiling / (1 + math.exp(-rate * (t - middle))) * (1 + rng.gauss(0, 0.05))) for t in range(m + lead)]
    t = {"season": 0, "season_strength": 0.0, "trend": True, "level": sum(v[:m]) / m, "nonneg": True, "length": m}
    return v, t


KINDS = {
    "trend_season_add": (("MONTH", "QTR", "DAY"), k_trend_season),
    "season_mult": (("MONTH", "QTR"), k_season_mult),
    "level_shift": (("MONTH", "WEEK", "YEAR"), k_level_shift),
    "spikes": (("MONTH", "DAY"), k_spikes),
    "last_high": (("MONTH", "QTR"), k_last_high),
    "last_low": (("MONTH",), k_last_low),
    "short": (("MONTH", "QTR", "YEAR"), k_short),
    "miss_start": (("MONTH",), k_miss_start),
    "miss_inside": (("MONTH", "DAY"), k_miss_inside),
    "miss_end": (("MONTH",), k_miss_end),
    "intermittent": (("MONTH", "WEEK", "DAY"), k_intermittent),
    "offseason": (("MONTH",), k_offseason),
    "discontinued": (("MONTH", "QTR", "WEEK"), k_discontinued),
    "returns": (("MONTH",), k_returns),
    "huge": (("MONTH",), k_huge),
    "tiny": (("MONTH",), k_tiny),
    "constant": (("MONTH", "QTR"), k_constant),
    "local_level": (("MONTH",), k_local_level),
    "local_trend": (("MONTH", "QTR", "YEAR"), k_local_trend),
    "cycle": (("MONTH",), k_cycle),
    "cycle_walk": (("MONTH",), k_cycle_walk),
    "season_drift": (("MONTH", "QTR"), k_season_drift),
    "annual_weekly": (("WEEK",), k_annual_weekly),
    "ramp_up": (("MONTH",), k_ramp_up),
}
LENGTHS = {"MONTH": (48, 72), "QTR": (28, 44), "WEEK": (104, 104), "DAY": (112, 168), "YEAR": (40, 96)}

# Products with inputs and events: monthly, in the data set of their own (columns INPUT_COLUMNS).
INPUT_KINDS = ("inputs", "inputs_walk", "ev_pulse", "ev_shift", "ev_ramp", "ev_holiday")


def price_promo(rng, name, n=60, lead=12, promo_range=(0.3, 0.8), start=(2021, 1)):
    """A monthly product with a promotion flag and a price of known effects (inputs.py's): a level
    L from U(100, 500), a trend of 0 or 0.4% of L a month, a sinusoidal season of 10% of L, the
    flag on in 20% of the months lifting sales by promo_range of L, a price from N(10, 1)
    lowering them by 8% of L a unit at lag 0, AR(1) noise (phi 0.5, innovations 4% of L).
    Returns (rows of (series, date, sales or '', promo, price), truth rows of the lead)."""
    level = rng.uniform(100, 500)
    trend = rng.choice([0.0, 0.004]) * level
    promo_effect = rng.uniform(*promo_range) * level
    price_effect = -0.08 * level
    noise, e = [], 0.0
    for k in range(n + lead + 50):
        e = 0.5 * e + rng.gauss(0, 0.04 * level)
        noise.append(e)
    noise = noise[50:]
    rows, truth = [], []
    for k in range(n + lead):
        promo = 1 if rng.random() < 0.2 else 0
        price = round(rng.gauss(10, 1), 2)
        y = (level + trend * k + 0.1 * level * math.sin(2 * math.pi * k / 12)
             + promo_effect * promo + price_effect * (price - 10) + noise[k])
        date = "%d-%02d-01" % (start[0] + (start[1] - 1 + k) // 12, (start[1] - 1 + k) % 12 + 1)
        rows.append((name, date, "%.3f" % y if k < n else "", promo, price))
        if k >= n:
            truth.append((name, date, "%.3f" % y, "%.3f" % promo_effect, "%.3f" % price_effect,
                          "%.4f" % trend))
    return rows, truth


def _input_product(rng, kind, name):
    n, lead = rng.randint(48, 72), LEADS["MONTH"]
    start = STARTS["MONTH"]
    rows, truth_rows = price_promo(rng, name, n, lead, promo_range=(0.5, 0.8), start=(start.year, start.month))
    hist = [float(r[2]) for r in rows[:n]] + [float(t[2]) for t in truth_rows]
    promo = [float(r[3]) for r in rows]
    price = [float(r[4]) for r in rows]
    level = sum(hist[:n]) / n
    x = {"price": price, "promo": promo, "xconst": [4.0] * (n + lead),
         "xcol": [2 * p + 3 for p in price], "xblank": [round(rng.uniform(0, 1), 3) for _ in range(n + lead)]}
    for k in rng.sample(range(n, n + lead), 3):
        x["xblank"][k] = None
    eff = {"promo": float(truth_rows[0][3]), "price": float(truth_rows[0][4])}
    if kind == "inputs_walk":
        # The level walks (steps 5% of it) under the same promotion and price.
        walk, w = [], 0.0
        for _ in range(n + lead):
            w += rng.gauss(0, 0.05 * level)
            walk.append(w)
        hist = [h + w for h, w in zip(hist, walk)]
    events = []
    ds = dates("MONTH", n + lead)
    if kind.startswith("ev_"):
        at = rng.randint(n // 3, n - 8)
        ev = "E" + name
        if kind == "ev_pulse":
            row = {"_STARTDATE_": ds[at], "_TYPE_": "POINT"}
            add = [1.5 * level if k == at else 0.0 for k in range(n + lead)]
        elif kind == "ev_shift":
            row = {"_STARTDATE_": ds[at], "_TYPE_": "LS", "_DUR_AFTER_": ""}
            add = [0.6 * level if k >= at else 0.0 for k in range(n + lead)]
        elif kind == "ev_ramp":
            row = {"_STARTDATE_": ds[at], "_TYPE_": "RAMP", "_DUR_AFTER_": "6"}
            add = [0.1 * level * min(6, max(0, k - at)) for k in range(n + lead)]
        else:
            ev, row = "EASTER", None
            add = [0.0] * (n + lead)
            for k, d in enumerate(ds):
                y, m = int(d[:4]), int(d[5:7])
                if (m, y) == _easter_month(y):
                    add[k] = 0.6 * level
        events.append((ev, row))
        hist = [h + a for h, a in zip(hist, add)]
        # An event product's inputs carry no effect it is told of: the promotion and price are in
        # its sales all the same, and stay in its data set.
    truth = {"season": 12, "season_strength": 0.1 / 0.04, "trend": float(truth_rows[0][5]) != 0,
             "level": level, "nonneg": False, "effects": eff if kind.startswith("inputs") else {}}
    return {"name": name, "kind": kind, "interval": "MONTH", "dates": ds, "y": hist[:n], "future": hist[n:],
            "inputs": x, "events": events, "truth": truth}


def _easter_month(year):
    a, b, c = year % 19, year // 100, year % 100
    d, e = b // 4, b % 4
    f = (b + 8) // 25
    g = (b - f + 1) // 3
    h = (19 * a + b - d - g + 15) % 30
    i, k = c // 4, c % 4
    l = (32 + 2 * e + 2 * i - h - k) % 7
    m = (a + 11 * h + 22 * l) // 451
    return (114 + h + l - 7 * m) // 31, year


def product(seed, kind, interval, index=0):
    """One product of a kind and interval, the same for the same arguments."""
    rng = random.Random("%d/%s/%s/%d" % (seed, kind, interval, index))
    name = "%s_%s%d" % (kind, interval[0].lower(), index)
    if kind in INPUT_KINDS:
        return _input_product(rng, kind, name)
    lo, hi = LENGTHS[interval]
    n, lead = rng.randint(lo, hi), LEADS[interval]
    values, truth = KINDS[kind][1](rng, interval, n, lead)
    n = len(values) - lead
    y, future = values[:n], values[n:]
    for i in truth.get("missing", []):
        y[i] = None
    if "last_factor" in truth:
        y[-1] *= truth["last_factor"]
    truth.setdefault("nonneg", False)
    if not truth["nonneg"]:
        truth["nonneg"] = all(v is None or v >= 0 for v in y) and all(v >= 0 for v in future)
    return {"name": name, "kind": kind, "interval": interval, "dates": dates(interval, n + lead), "y": y,
            "future": future, "inputs": {}, "events": [], "truth": truth}


def catalog(seed, per_kind=1, kinds=None):
    """Every kind at every interval it is drawn for, per_kind products each."""
    out = []
    for kind, (intervals, _) in KINDS.items():
        if kinds and kind not in kinds:
            continue
        for iv in intervals:
            for i in range(per_kind):
                out.append(product(seed, kind, iv, i))
    for kind in INPUT_KINDS:
        if kinds and kind not in kinds:
            continue
        for i in range(per_kind):
            out.append(product(seed, kind, "MONTH", i))
    return out


def data_set(products):
    """The name of the data set a product belongs to: its interval, or 'inputs'."""
    return "inputs" if products["inputs"] else products["interval"].lower()


def fmt(v):
    return "" if v is None else repr(float(v))


def write(folder, products):
    """Writes one CSV data set per interval (series,date,sales; the inputs set also its input
    columns, the lead rows with blank sales) and, for events, events.csv (INEVENT=) and
    eventby.csv (EVENTBY=). Returns {data set: [products]}."""
    import csv
    import os
    sets = {}
    for p in products:
        sets.setdefault(data_set(p), []).append(p)
    for name, ps in sets.items():
        ps.sort(key=lambda p: p["name"])
        with open(os.path.join(folder, name + ".csv"), "w", newline="") as f:
            w = csv.writer(f)
            cols = ["series", "date", "sales"] + (list(INPUT_COLUMNS) if name == "inputs" else [])
            w.writerow(cols)
            for p in ps:
                n = len(p["y"])
                rows = len(p["dates"]) if name == "inputs" else n
                for k in range(rows):
                    r = [p["name"], p["dates"][k], fmt(p["y"][k]) if k < n else ""]
                    if name == "inputs":
                        r += [fmt(p["inputs"][c][k]) for c in INPUT_COLUMNS]
                    w.writerow(r)
    evs = [(p, e, row) for p in products for e, row in p["events"]]
    if evs:
        with open(os.path.join(folder, "events.csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["_NAME_", "_STARTDATE_", "_TYPE_", "_DUR_AFTER_"])
            for p, e, row in evs:
                if row:
                    w.writerow([e, row["_STARTDATE_"], row["_TYPE_"], row.get("_DUR_AFTER_", "0")])
        with open(os.path.join(folder, "eventby.csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["series", "_NAME_", "_EVENT_"])
            for p, e, row in sorted(evs, key=lambda x: x[0]["name"]):
                w.writerow([p["name"], "sales", e])
    return sets
