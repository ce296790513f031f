# Peer of diag_events_differenced.qtx: R's arima on the noise models the diagnosis writes
# (ARIMA(0,1,1); E08 with a constant, a drift: the month number as a regression), with the sale
# (a pulse), the opening (a level shift) and the ramp (0 to 1 over six months, then held) as
# regressions, by ML; and each one's t value.
d <- read.csv("events_differenced.csv")
fit <- function(s, drift) {
  x <- d[d$series == s & !is.na(d$sales), ]
  k <- 0:(nrow(x) - 1)
  X <- cbind(sale = as.numeric(k == 20), opening = as.numeric(k >= 30), ramp = pmin(pmax((k - 40) / 6, 0), 1))
  if (drift) X <- cbind(drift = k, X)
  f <- arima(x$sales, order = c(0, 1, 1), xreg = X, method = "ML")
  b <- coef(f); se <- sqrt(diag(f$var.coef))
  cat(s, sprintf("%s %.4f (t %.2f)", names(b), b, b / se), "\n")
}
fit("E08", TRUE)
fit("E10", FALSE)
fit("E13", FALSE)
# The audit (January 2024, no effect) beside them: its t value on each model written.
audit <- function(s, drift) {
  x <- d[d$series == s & !is.na(d$sales), ]
  k <- 0:(nrow(x) - 1)
  X <- cbind(sale = as.numeric(k == 20), opening = as.numeric(k >= 30), ramp = pmin(pmax((k - 40) / 6, 0), 1),
             audit = as.numeric(k == 36))
  if (drift) X <- cbind(drift = k, X)
  f <- arima(x$sales, order = c(0, 1, 1), xreg = X, method = "ML")
  cat(s, sprintf("audit t %.2f", coef(f)["audit"] / sqrt(diag(f$var.coef))["audit"]), "\n")
}
audit("E08", TRUE)
audit("E10", FALSE)
audit("E13", FALSE)
