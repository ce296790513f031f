# Checks the data sets of ucm_scale_free.qtx: each scaled series (_b, _c) has the forecasts, limits
# and standard errors of its unit-scale copy (_a) times the scale, and the same estimated
# components with variances times the scale squared and the input's coefficient times the
# scale, within a relative 1e-6. An irregular variance at its zero bound is only required to
# stay negligible.
import csv
import sys

SCALES = {'air': {'b': 1e-9, 'c': 1e12}, 'bj': {'c': 1e12}}
bad = []


def rows(member):
    out = {}
    for r in csv.DictReader(open(member)):
        out.setdefault(r['series'], []).append(r)
    return out


def near(x, y):
    return abs(x - y) <= 1e-6 * abs(y)


f, e = rows('f.csv'), rows('oe.csv')
for base, tags in SCALES.items():
    unit = f[base + '_a']
    est = {(r['_COMPONENT_'], r['_PARM_']): float(r['_EST_']) for r in e[base + '_a']}
    for tag, k in tags.items():
        name = '%s_%s' % (base, tag)
        scaled = f.get(name, [])
        if len(scaled) != len(unit):
            bad.append((name, 'rows', len(scaled)))
            continue
        for a, b in zip(unit, scaled):
            for col in ('PREDICT', 'LOWER', 'UPPER', 'STD'):
                if (a[col] == '') != (b[col] == '') or a[col] and not near(float(b[col]), float(a[col]) * k):
                    bad.append((name, a['date'], col, a[col], b[col]))
        got = {(r['_COMPONENT_'], r['_PARM_']): float(r['_EST_']) for r in e.get(name, [])}
        if set(got) != set(est):
            bad.append((name, 'components', sorted(est), sorted(got)))
            continue
        level = est[('LEVEL', 'ERROR VARIANCE')]
        for key, v in est.items():
            power = 1 if key[1] == 'COEFFICIENT' else 2
            if key[0] == 'IRREGULAR' and v < 1e-6 * level:
                ok = got[key] < 1e-6 * level * k * k
            else:
                ok = near(got[key], v * k ** power)
            if not ok:
                bad.append((name, key, v, got[key]))
if bad:
    for b in bad[:20]:
        print(*b)
    sys.exit(1)
