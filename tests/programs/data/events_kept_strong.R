# R's arima on the models the diagnosis writes for events_kept_strong.csv: the noise orders with
# one difference and no constant, the sale (a pulse), the opening (a level shift) and the ramp
# (0 to 1 over the six months from May 2024, then held) as regressors.
d <- read.csv("events_kept_strong.csv")
k <- 0:59
xr <- cbind(sale = as.numeric(k == 20), opening = as.numeric(k >= 30), ramp = pmin(pmax((k - 40) / 6, 0), 1))
for (s in c("RAMP", "SHIFT")) {
  y <- d$sales[d$series == s & !is.na(d$sales)]
  order <- if (s == "RAMP") c(1, 1, 0) else c(0, 1, 1)
  f <- arima(y, order = order, xreg = xr, method = "ML")
  b <- coef(f)[colnames(xr)]; t <- b / sqrt(diag(f$var.coef))[colnames(xr)]
  cat(sprintf("%s %s %.4f t %.2f\n", s, colnames(xr), b, t), sep = "")
}
