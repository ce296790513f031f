# Three monthly series at the scales 1, 1e-12 and 1e15: AirPassengers, nottem and an intermittent
# demand (sparse_demand); the same model and forecasts, scaled, are due at every scale.
import csv
src = [('air', 'air.csv', 'value'), ('idm', 'sparse_demand.csv', 'units'), ('nottem', 'nottem.csv', 'value')]
with open('scaled_series.csv', 'w') as f:
    f.write('series,date,value\n')
    for name, path, column in src:
        rows = list(csv.DictReader(open(path)))
        for tag, s in (('a', 1.0), ('b', 1e-12), ('c', 1e15)):
            for r in rows:
                f.write('%s_%s,%s,%r\n' % (name, tag, r['date'], float(r[column]) * s))

# BJsales with its leading indicator at the scales 1 (a), 1e-12 (b) and 1e12 (c): the
# indicator's coefficient grows or shrinks a million million times, the model and forecasts stay.
rows = list(csv.DictReader(open('bjsales_inputs.csv')))
with open('scaled_input.csv', 'w') as f:
    f.write('series,date,sales,lead\n')
    for tag, s in (('a', 1.0), ('b', 1e-12), ('c', 1e12)):
        for r in rows:
            f.write('%s,%s,%s,%r\n' % (tag, r['date'], r['sales'], float(r['lead']) * s))

# AirPassengers as it is (a) and with 1e9 added (b): differencing removes the constant, so the
# same model is due, its forecasts 1e9 higher.
rows = list(csv.DictReader(open('air.csv')))
with open('shifted_series.csv', 'w') as f:
    f.write('series,date,value\n')
    for tag, shift in (('a', 0.0), ('b', 1e9)):
        for r in rows:
            f.write('%s,%s,%r\n' % (tag, r['date'], float(r['value']) + shift))
