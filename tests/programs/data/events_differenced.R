# Peer of diag_events_differenced.qtx: R's arima on the noise models the diagnosis writes
# (seasonally differenced with AR terms: E08 ARIMA(1,0,0)(1,1,0)12 with a constant, E10
# ARIMA(2,0,0)(1,1,0)12 with a constant, E13 ARIMA(1,0,0)(1,1,0)12; the constant of the
# seasonally differenced series enters as the regression k / 12), with the sale (a pulse), the
# opening (a level shift) and the ramp (0 to 1 over six months, then held) as regressions, by
# ML; and each one's t value.
d <- read.csv("events_differenced.csv")
fit <- function(s, p, drift, audit = FALSE) {
  x <- d[d$series == s & !is.na(d$sales), ]
  k <- 0:(nrow(x) - 1)
  X <- cbind(sale = as.numeric(k == 20), opening = as.numeric(k >= 30), ramp = pmin(pmax((k - 40) / 6, 0), 1))
  if (audit) X <- cbind(X, audit = as.numeric(k == 36))
  if (drift) X <- cbind(drift = k / 12, X)
  f <- arima(ts(x$sales, frequency = 12), order = c(p, 0, 0), seasonal = list(order = c(1, 1, 0), period = 12),
             xreg = X, method = "ML")
  b <- coef(f); se <- sqrt(diag(f$var.coef))
  if (audit) cat(s, sprintf("audit t %.2f", b["audit"] / se["audit"]), "\n")
  else cat(s, sprintf("%s %.4f (t %.2f)", names(b), b, b / se), "\n")
}
fit("E08", 1, TRUE)
fit("E10", 2, TRUE)
fit("E13", 1, FALSE)
# The audit (January 2024, no effect) beside them: its t value on each model written.
fit("E08", 1, TRUE, TRUE)
fit("E10", 2, TRUE, TRUE)
fit("E13", 1, FALSE, TRUE)
