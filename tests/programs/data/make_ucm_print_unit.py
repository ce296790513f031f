# AirPassengers / 4 (root mean square 76: fitted in its own unit) as series u, and the same times
# 2^40 (p, about 1.1e12) and 2^-30 (m, about 9.3e-10): powers of two, so that the scaled series,
# divided by their working unit, are u itself, value for value.
import csv
with open('ucm_print_unit.csv', 'w') as f:
    f.write('series,date,value\n')
    rows = list(csv.DictReader(open('air.csv')))
    for tag, s in (('m', 2.0 ** -30), ('p', 2.0 ** 40), ('u', 1.0)):
        for r in rows:
            f.write('%s,%s,%r\n' % (tag, r['date'], float(r['value']) / 4 * s))
