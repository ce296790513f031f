# Fixtures of diag_arima_promo_price.qtx and diag_unstable_causes.qtx: monthly products with a promotion flag and a price, 60
# months of sales and 12 future months of both inputs. A and B are products P04 and P24 of
# bench/accuracy/inputs.py (seed 82: level L, a sinusoidal season of 10% of L, the promotion
# lifting sales by 30-80% of L, the price lowering them by 8% of L a unit at lag 0, AR(1) noise):
# A's price was dropped as unstable beside the promotion, B's as not causal. C is a random walk
# with a drift of 3 a month, the same promotion and price effects and small steps: its drift is
# hidden on the series alone by the promotion's swings.
# promo_unstable.csv is product P20 of seed 10, whose promotion was dropped as unstable: alone
# beside the series' ARIMA(0,1,1) its fit takes the MA to its bound (0.9998).
# Peers: promo_price.R (R's arima on the models the diagnosis writes), output in promo_price.R.out.
import math
import random

def products(seed, keep, rows):
  rng = random.Random(seed)
  for i in range(30):
      s = "P%02d" % (i + 1)
      level = rng.uniform(100, 500)
      trend = rng.choice([0.0, 0.004]) * level
      promo_effect = rng.uniform(0.3, 0.8) * level
      price_effect = -0.08 * level
      noise, e = [], 0.0
      for k in range(72 + 50):
          e = 0.5 * e + rng.gauss(0, 0.04 * level)
          noise.append(e)
      noise = noise[50:]
      for k in range(72):
          promo = 1 if rng.random() < 0.2 else 0
          price = round(rng.gauss(10, 1), 2)
          y = (level + trend * k + 0.1 * level * math.sin(2 * math.pi * k / 12)
               + promo_effect * promo + price_effect * (price - 10) + noise[k])
          name = keep.get(s)
          if name is not None:
              rows.append("%s,%d-%02d-01,%s,%d,%.2f" % (name, 2021 + k // 12, k % 12 + 1,
                                                        "%.3f" % y if k < 60 else "", promo, price))
rows = ["series,date,sales,promo,price"]
products(82, {"P04": "A", "P24": "B"}, rows)
rng = random.Random(3)
walk = 200.0
for k in range(72):
    promo = 1 if rng.random() < 0.2 else 0
    price = round(rng.gauss(10, 1), 2)
    walk += 3 + rng.gauss(0, 3)
    y = walk + 150 * promo - 20 * (price - 10)
    rows.append("C,%d-%02d-01,%s,%d,%.2f" % (2021 + k // 12, k % 12 + 1, "%.3f" % y if k < 60 else "", promo, price))
open("promo_price.csv", "w").write("\n".join(rows) + "\n")
rows = ["date,sales,promo,price"]
products(10, {"P20": ""}, rows)
open("promo_unstable.csv", "w").write("\n".join(r[1:] for r in rows[1:]).join(["date,sales,promo,price\n", "\n"]))
# promo_tf_failed.csv is product P13 of seed 82: beside its ARIMA(0,1,1) no transfer function
# of the price alone (delay, numerator and denominator orders) can be fitted.
rows = ["series,date,sales,promo,price"]
products(82, {"P13": "P13"}, rows)
open("promo_tf_failed.csv", "w").write("\n".join(rows) + "\n")
# promo_tf_cut.csv is product P16 of seed 82: its price, a pure scale, came with NUM=1 DEN=1,
# terms whose probabilities fail the significance level.
rows = ["series,date,sales,promo,price"]
products(82, {"P16": "P16"}, rows)
open("promo_tf_cut.csv", "w").write("\n".join(rows) + "\n")
# promo_drift.csv is product P19 of seed 6: its differenced model keeps the constant of the
# series' own identification, which beside the promotion and the price has a probability of 0.91.
rows = ["series,date,sales,promo,price"]
products(6, {"P19": "P19"}, rows)
open("promo_drift.csv", "w").write("\n".join(rows) + "\n")
