# Peer of diag_season_hidden.qtx: R's auto.arima with the promotion and the price as regressors
# on each product of season_hidden.csv, and its 12 lead forecasts.
suppressMessages(library(forecast))
d <- read.csv("season_hidden.csv")
for (s in unique(d$series)) {
  x <- d[d$series == s, ]; h <- is.na(x$sales)
  f <- auto.arima(ts(x$sales[!h], frequency = 12), xreg = as.matrix(x[!h, c("promo", "price")]))
  fc <- forecast(f, xreg = as.matrix(x[h, c("promo", "price")]))$mean
  cat(s, as.character(f), "\n", sprintf("%.3f", fc), "\n")
}
