# Peer of diag_promo_kept.qtx: R's arima on the noise models the diagnosis writes, the promotion
# a regression, by ML; and the promotion's t value. Under IDENTIFY=REG and by default alike (the
# noise models compete on the last season once the regressors are chosen): W19
# ARIMA(1,0,0)(0,1,1)12 with a constant (the regression k / 12 under the seasonal difference), W22
# ARIMA(0,1,0)(1,1,0)12. The models IDENTIFY=REG wrote before, W19 ARIMA(0,1,0)(1,0,0)12 and W22
# ARIMA(0,0,1)(1,1,0)12 without a constant, are fitted first.
d <- read.csv("promo_weak.csv")
fit <- function(s, order, seasonal, drift = FALSE) {
  x <- d[d$series == s & !is.na(d$sales), ]
  X <- cbind(promo = x$promo)
  if (drift) X <- cbind(X, drift = (seq_len(nrow(x)) - 1) / 12)
  f <- arima(ts(x$sales, frequency = 12), order = order, seasonal = list(order = seasonal, period = 12),
             xreg = X, include.mean = FALSE, method = "ML")
  b <- coef(f); se <- sqrt(diag(f$var.coef))
  cat(s, sprintf("%s %.4f", names(b), b), sprintf("promo_t %.2f", b["promo"] / se["promo"]), "\n")
}
cat("IDENTIFY=REG before\n")
fit("W19", c(0, 1, 0), c(1, 0, 0))
fit("W22", c(0, 0, 1), c(1, 1, 0))
cat("written\n")
fit("W19", c(1, 0, 0), c(0, 1, 1), TRUE)
fit("W22", c(0, 1, 0), c(1, 1, 0))
