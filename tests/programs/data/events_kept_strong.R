# R's arima on the models the diagnosis writes for events_kept_strong.csv: RAMP's noise orders
# with one difference and no constant, SHIFT's with a seasonal one; the sale (a pulse), the
# opening (a level shift) and the ramp (0 to 1 over the six months from May 2024, then held) as
# regressors.
d <- read.csv("events_kept_strong.csv")
k <- 0:59
xr <- cbind(sale = as.numeric(k == 20), opening = as.numeric(k >= 30), ramp = pmin(pmax((k - 40) / 6, 0), 1))
# SHIFT's noise model is seasonally differenced with a constant, which enters R's arima as a
# regressor k / 12 (its seasonal difference is 1).
for (s in c("RAMP", "SHIFT")) {
  y <- d$sales[d$series == s & !is.na(d$sales)]
  f <- if (s == "RAMP") arima(y, order = c(1, 1, 0), xreg = xr, method = "ML") else
    arima(ts(y, frequency = 12), order = c(1, 0, 0), seasonal = list(order = c(1, 1, 0), period = 12),
          xreg = cbind(xr, drift = k / 12), method = "ML")
  b <- coef(f)[colnames(xr)]; t <- b / sqrt(diag(f$var.coef))[colnames(xr)]
  cat(sprintf("%s %s %.4f t %.2f\n", s, colnames(xr), b, t), sep = "")
}
