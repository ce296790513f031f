# Checks the data sets of diag_scale_free.qtx: each series at 1e-12 (_b) and 1e15 (_c) has the
# forecasts, limits and standard errors of its unit-scale copy (_a) times the scale, and the same
# scale-free statistics of fit, within a relative 1e-6.
# Arguments: pairs of OUTFOR= and OUTSTAT= members, each with the series bases it checks.
import csv
import sys

SCALES = {'b': 1e-12, 'c': 1e15}
bad = []


def rows(member):
    out = {}
    for r in csv.DictReader(open(member)):
        out.setdefault(r['series'], []).append(r)
    return out


def near(x, y, size):
    if x == '' or y == '':
        return x == y  # missing at both scales
    return abs(float(x) - float(y)) <= 1e-6 * max(abs(float(y)), size)


for arg in sys.argv[1:]:
    forecasts, stats, bases = arg.split(':')
    f, s = rows(forecasts), rows(stats)
    for base in bases.split(','):
        unit = f[base + '_a']
        size = max(abs(float(r['ACTUAL'])) for r in unit if r['ACTUAL'])
        for tag, k in SCALES.items():
            scaled = f['%s_%s' % (base, tag)]
            if len(scaled) != len(unit):
                bad.append((forecasts, base, tag, 'rows'))
                continue
            for a, b in zip(unit, scaled):
                for col in ('PREDICT', 'LOWER', 'UPPER', 'STD'):
                    if not near(b[col], a[col] and float(a[col]) * k, size * k):
                        bad.append((forecasts, base, tag, a['date'], col, a[col], b[col]))
            for col in ('NPARMS', 'RSQUARE', 'MAPE', 'SMAPE', 'MASE'):
                a, b = s[base + '_a'][0][col], s['%s_%s' % (base, tag)][0][col]
                if not near(b, a, 1e-12):
                    bad.append((stats, base, tag, col, a, b))
if bad:
    for b in bad[:20]:
        print(*b)
    sys.exit(1)
