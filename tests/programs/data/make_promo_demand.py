# Fixture of diag_arima_intermittent_input.qtx: monthly sales with a trend, lifted 2.5 per unit of
# an intermittent promotion input (nonzero in about one month of four), plus noise.
# Peer of the model's estimates: promo_demand.R (ARIMA(2,1,0) with a drift, by ML), its output in
# promo_demand.R.out: ar1 -0.4965, ar2 -0.4731, promo 2.4901, drift 0.2974.
import random
random.seed(7)
rows = ["date,sales,promo"]
for t in range(96):
    promo = round(random.uniform(5, 15), 1) if t % 7 == 3 or t % 11 == 5 else 0.0
    sales = round(100 + 0.3 * t + 2.5 * promo + random.gauss(0, 2), 2)
    rows.append(f"{2015 + t // 12}-{t % 12 + 1:02d}-01,{sales},{promo}")
open("promo_demand.csv", "w").write("\n".join(rows) + "\n")
