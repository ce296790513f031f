# Peer of diag_arima_promo_price.qtx: R's arima on the models the diagnosis writes for A and B
# (A: ARIMA(1,0,0)(1,1,0)12, B: ARIMA(0,0,0)(1,1,0)12, both without a constant, with the
# promotion and the price as regressions, by ML).
d <- read.csv("promo_price.csv")
fit <- function(s, order, seasonal = c(0, 0, 0)) {
  x <- d[d$series == s & !is.na(d$sales), ]
  f <- arima(ts(x$sales, frequency = 12), order = order, seasonal = list(order = seasonal, period = 12), xreg = cbind(promo = x$promo, price = x$price), method = "ML")
  cat(s, sprintf("%s %.4f", names(coef(f)), coef(f)), "\n")
}
fit("A", c(1, 0, 0), c(1, 1, 0))
fit("B", c(0, 0, 0), c(1, 1, 0))
