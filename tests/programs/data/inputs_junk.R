# Peer of diag_inputs_junk.qtx: R's arima on the noise models the diagnosis writes (P03
# ARIMA(1,0,0)(2,0,0)12 with a constant, P06 ARIMA(1,0,0)(1,1,0)12 with a constant: the regression
# k / 12 under the seasonal difference, P11 ARIMA(0,0,0)(1,1,0)12), the promotion, the price and
# junk at lag 0 as regressions, by ML; junk's t value.
d <- read.csv("inputs_junk.csv")
fit <- function(s, order, seasonal, mean, drift) {
  x <- d[d$series == s & !is.na(d$sales), ]
  X <- cbind(promo = x$promo, price = x$price, junk = x$junk)
  if (drift) X <- cbind(X, drift = (seq_len(nrow(x)) - 1) / 12)
  f <- arima(ts(x$sales, frequency = 12), order = order, seasonal = list(order = seasonal, period = 12), xreg = X,
             include.mean = mean, method = "ML")
  cat(s, sprintf("junk %.4f t %.2f", coef(f)["junk"], coef(f)["junk"] / sqrt(diag(f$var.coef))["junk"]), "\n")
}
fit("P03", c(1, 0, 0), c(2, 0, 0), TRUE, FALSE)
fit("P06", c(1, 0, 0), c(1, 1, 0), FALSE, TRUE)
fit("P11", c(0, 0, 0), c(1, 1, 0), FALSE, FALSE)
