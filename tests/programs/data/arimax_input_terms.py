# Hand computation of the components of the transfer-function model the diagnosis picks for
# air_input.csv (eng_arimax_input_components.qtx): value ~ P=4 D=(1,12) Q=(12) NOINT + Dif(1,12)
# promo DEN=1, estimates as its OUTEST= gives them. The input's term in levels is
#   promo_t = SCALE / (1 - DEN1_1 B) x_t, started from its steady state at the first value,
# and the stationary part is value - MU - promo (no transformation; MU 0 without a constant).
import csv
MU, SCALE, DEN = 0.0, 13.781123630934191, -0.004140666651435239
rows = list(csv.DictReader(open('air_input.csv')))
x = [float(r['promo']) for r in rows]
term, prev = [], x[0] * SCALE / (1 - DEN)
for v in x:
    prev = SCALE * v + DEN * prev
    term.append(prev)
for i in (0, 1, 2, 143, 144, 146):
    y = rows[i]['value']
    stationary = float(y) - MU - term[i] if y else None
    print(rows[i]['date'], repr(term[i]), repr(stationary))

# The specification TFNUMDIF (models/): value ~ P=1 D=(12) + promo differenced by (12, 1) with
# delay 1 and a numerator. The input's lag 1 difference goes beyond the series', so its term is
#   promo_t = (SCALE - NUM1_1 B) z_t,  z_t = x_{t-1} - x_{t-2},
# started at its first value (z_{-1} = z_first).
MU, SCALE, NUM = 32.20371906896422, -2.0893800146641897, 2.3680778980641457
z = [None, None] + [x[t - 1] - x[t - 2] for t in range(2, len(x))]
term = [None, None] + [SCALE * z[t] - NUM * (z[t - 1] if z[t - 1] is not None else z[t]) for t in range(2, len(x))]
for i in (2, 12, 143, 144):
    y = rows[i]['value']
    stationary = float(y) - MU - term[i] if y else None
    print('TFNUMDIF', rows[i]['date'], repr(term[i]), repr(stationary))
