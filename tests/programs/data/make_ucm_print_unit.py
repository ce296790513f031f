# AirPassengers / 4 (root mean square 76: fitted in its own unit) as series u, and the same times
# 2^40 (p, about 1.1e12) and 2^-30 (m, about 9.3e-10): powers of two, so that the scaled series,
# divided by their working unit, are u itself, value for value. ucm_print_unit_x.csv adds an
# input x, 0 over the first 6 months and 1 from then on (3 months of lead without a value):
# the diffuse phase lasts beyond its two elements.
import csv
rows = list(csv.DictReader(open('air.csv')))
SCALES = (('m', 2.0 ** -30), ('p', 2.0 ** 40), ('u', 1.0))
with open('ucm_print_unit.csv', 'w') as f:
    f.write('series,date,value\n')
    for tag, s in SCALES:
        for r in rows:
            f.write('%s,%s,%r\n' % (tag, r['date'], float(r['value']) / 4 * s))
with open('ucm_print_unit_x.csv', 'w') as f:
    f.write('series,date,value,x\n')
    for tag, s in SCALES:
        for i, r in enumerate(rows):
            f.write('%s,%s,%r,%d\n' % (tag, r['date'], float(r['value']) / 4 * s, i >= 6))
        for date in ('1961-01-01', '1961-02-01', '1961-03-01'):
            f.write('%s,%s,,1\n' % (tag, date))
