# Peer of diag_arima_promo_price.qtx: R's arima on the models the diagnosis writes for A and B
# (a constant and AR(1) with the promotion and the price as regressions, by ML).
d <- read.csv("promo_price.csv")
fit <- function(s, order) {
  x <- d[d$series == s & !is.na(d$sales), ]
  f <- arima(x$sales, order = order, xreg = cbind(promo = x$promo, price = x$price), method = "ML")
  cat(s, sprintf("%s %.4f", names(coef(f)), coef(f)), "\n")
}
fit("A", c(0, 0, 0))
fit("B", c(1, 0, 0))
