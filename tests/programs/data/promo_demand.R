# Peer of diag_arima_intermittent_input.qtx: the diagnosed model, ARIMA(2,1,0) with a drift and
# the promotion differenced as the series (a regression with ARIMA errors), fit by ML.
d <- read.csv("promo_demand.csv")
f <- arima(d$sales, order = c(2, 1, 0), xreg = cbind(promo = d$promo, drift = seq_len(nrow(d))), method = "ML")
print(round(coef(f), 6))
