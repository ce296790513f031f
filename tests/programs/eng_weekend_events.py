# Reference for eng_weekend_events.qtx: the mean and one additive outlier on Friday 1 March 2024
# (where both weekend events of the series count), fitted by least squares with statsmodels.
import csv
import os
import statsmodels.api as sm

here = os.path.dirname(os.path.abspath(__file__))
rows = list(csv.DictReader(open(os.path.join(here, 'data', 'weekend_events.csv'))))
y = [float(r['value']) for r in rows]
x = [[1.0, 1.0 if r['date'] == '2024-03-01' else 0.0] for r in rows]
f = sm.OLS(y, x).fit()
print('MU %.10g %.10g' % (f.params[0], f.bse[0]))
print('AO %.10g %.10g' % (f.params[1], f.bse[1]))
