# Peer of diag_inputs_written.qtx: R's arima on the noise models the diagnosis writes, with the
# promotion and the price as regressions at lag 0 (by ML), and the price's t value.
d <- read.csv("inputs_written.csv")
# A constant of a seasonally differenced model enters as the regression k / 12.
fit <- function(s, order, mean, seasonal = c(0, 0, 0)) {
  x <- d[d$series == s & !is.na(d$sales), ]
  X <- cbind(promo = x$promo, price = x$price)
  if (mean && seasonal[2] > 0) X <- cbind(drift = (seq_len(nrow(x)) - 1) / 12, X)
  f <- arima(ts(x$sales, frequency = 12), order = order, seasonal = list(order = seasonal, period = 12),
             xreg = X, include.mean = mean, method = "ML")
  b <- coef(f); se <- sqrt(diag(f$var.coef))
  cat(s, sprintf("%s %.4f", names(b), b), sprintf("price_t %.2f", b["price"] / se["price"]), "\n")
}
fit("CRASH", c(0, 0, 1), TRUE, c(1, 1, 0))
fit("DELAYED", c(0, 0, 0), FALSE, c(0, 1, 1))
fit("DROPPED", c(1, 0, 0), FALSE, c(1, 1, 0))
fit("LAGGED", c(1, 0, 0), TRUE, c(1, 1, 0))
