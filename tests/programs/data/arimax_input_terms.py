# Hand computation of the components of the transfer-function model the diagnosis picks for
# air_input.csv (eng_arimax_input_components.qtx): value ~ P=1 D=(12) Q=(12) + Dif(12) promo DEN=1,
# estimates as its OUTEST= gives them. The input's term in levels is
#   promo_t = SCALE / (1 - DEN1_1 B) x_t, started from its steady state at the first value,
# and the stationary part is value - MU - promo (no transformation).
import csv
MU, SCALE, DEN = 31.470198694640192, 13.52105047085254, 0.032868798500259734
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
