# AirPassengers at the scales 1 (air_a), 1e-9 (air_b) and 1e12 (air_c), and BJsales at 1 (bj_a)
# and 1e12 (bj_c) with its leading indicator unscaled: the same UCM and forecasts, scaled, are due
# at every scale (the indicator's coefficient grows with the series).
import csv
with open('ucm_scaled.csv', 'w') as f:
    f.write('series,date,value,lead\n')
    rows = list(csv.DictReader(open('air.csv')))
    for tag, s in (('a', 1.0), ('b', 1e-9), ('c', 1e12)):
        for r in rows:
            f.write('air_%s,%s,%r,\n' % (tag, r['date'], float(r['value']) * s))
    rows = list(csv.DictReader(open('bjsales_inputs.csv')))
    for tag, s in (('a', 1.0), ('c', 1e12)):
        for r in rows:
            f.write('bj_%s,%s,%r,%s\n' % (tag, r['date'], float(r['sales']) * s, r['lead']))
