# Makes air_input.csv: AirPassengers with a made-up input (promo, standard normal, seed 7) that
# moves the series by exp(0.05 * promo), and three future values of the input for a forecast.
import csv, math, random
random.seed(7)
rows = list(csv.reader(open('air.csv')))
with open('air_input.csv', 'w', newline='') as f:
    w = csv.writer(f)
    w.writerow(['date', 'value', 'promo'])
    for r in rows[1:]:
        x = round(random.gauss(0, 1), 3)
        w.writerow([r[1], round(float(r[2]) * math.exp(0.05 * x), 2), x])
    for m, x in (('1961-01-01', 0.5), ('1961-02-01', -1.2), ('1961-03-01', 0.3)):
        w.writerow([m, '', x])
