# R's arima on the models the diagnosis writes for negative_written.csv (the same noise orders,
# differencing and regressors, outliers as dummies): the log price's coefficient and t value.
d <- read.csv("negative_written.csv")
# A constant of a seasonally differenced model enters as the regression k / 12.
fit <- function(s, order, mean, dummies = integer(0), seasonal = c(0, 0, 0)) {
  x <- d[d$series == s & !is.na(d$sales), ]
  xr <- cbind(promo = x$promo, lprice = x$lprice)
  for (k in dummies) xr <- cbind(xr, as.numeric(seq_len(nrow(x)) == k))
  if (mean && seasonal[2] > 0) xr <- cbind(xr, drift = (seq_len(nrow(x)) - 1) / 12)
  f <- arima(ts(x$sales, frequency = 12), order = order, seasonal = list(order = seasonal, period = 12), xreg = xr,
             include.mean = mean, method = "ML")
  b <- coef(f)["lprice"]; se <- sqrt(diag(f$var.coef))["lprice"]
  cat(sprintf("%s lprice %.3f t %.2f\n", s, b, b / se))
}
fit("POS10", c(1, 0, 0), TRUE, seasonal = c(0, 1, 1))
fit("POS2", c(1, 0, 0), FALSE, seasonal = c(1, 1, 0))
fit("POS8", c(0, 1, 1), FALSE, c(24))      # AO December 2022
# KEPTLAG2: the outlier that turned its price positive is not kept; the model written is
# ARIMA(0,1,0) with the promotion and the price at delay 2 (its first two months lost).
x <- d[d$series == "KEPTLAG2" & !is.na(d$sales), ]
n <- nrow(x)
f <- arima(x$sales[3:n], order = c(0, 1, 0), xreg = cbind(promo = x$promo[3:n], lprice = x$lprice[1:(n - 2)]),
           method = "ML")
cat(sprintf("KEPTLAG2 lprice %.3f t %.2f\n", coef(f)["lprice"], coef(f)["lprice"] / sqrt(diag(f$var.coef))["lprice"]))
