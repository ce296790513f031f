# The demand-point statistics of eng_idm_adjust_stats.qtx recomputed from the unadjusted
# forecasts: each demand from the second on against its interval times the forecast per period
# in its month, that forecast times the month's factor with the ADJUST statement.
import csv
import sys

factor = {r['date']: float(r['factor']) for r in csv.DictReader(open('../src/data/idm_adjust.csv'))}


def sse(forecasts, adjusted):
    rows = list(csv.DictReader(open(forecasts)))
    demands = [i for i, r in enumerate(rows) if r['ACTUAL'] and float(r['ACTUAL']) > 0]
    total = 0.0
    for i, j in zip(demands, demands[1:]):
        f = float(rows[j]['PREDICT']) * (factor[rows[j]['date']] if adjusted else 1.0)
        total += (float(rows[j]['ACTUAL']) - (j - i) * f) ** 2
    return len(demands) - 1, total


def fit_row(name):
    return next(r for r in csv.DictReader(open(name)) if r['_REGION_'] == 'FIT')


f0, st, st0, cf0, cst, cst0 = sys.argv[1:]
for forecasts, adjusted_rows, own_rows in ((f0, st, st0), (cf0, cst, cst0)):
    for rows, adjusted in ((adjusted_rows, True), (own_rows, False)):
        n, want = sse(forecasts, adjusted)
        got = fit_row(rows)
        assert int(got['N']) == n == 8, (rows, got['N'], n)
        assert abs(float(got['SSE']) - want) <= 1e-9 * want, (rows, got['SSE'], want)
