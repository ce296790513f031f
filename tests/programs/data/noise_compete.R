# Peer of diag_noise_compete.qtx: R's auto.arima with the promotion and the price as regressors
# on each product of noise_compete.csv, its model, its 12 lead forecasts and their RMSE against
# the true sales of noise_compete_future.csv.
suppressMessages(library(forecast))
d <- read.csv("noise_compete.csv")
future <- read.csv("noise_compete_future.csv")
for (s in unique(d$series)) {
  x <- d[d$series == s, ]; h <- is.na(x$sales)
  f <- auto.arima(ts(x$sales[!h], frequency = 12), xreg = as.matrix(x[!h, c("promo", "price")]))
  fc <- forecast(f, xreg = as.matrix(x[h, c("promo", "price")]))$mean
  y <- future$sales[future$series == s]
  cat(s, as.character(f), sprintf("rmse %.3f", sqrt(mean((fc - y)^2))), "\n")
  cat(s, "forecasts", sprintf("%.3f", fc), "\n")
}
