# Reference for diag_holdout_percent: ARIMA(1,1,0)(0,1,0)12 fitted on the first 130 months of
# AirPassengers, RMSE of its forecasts of the 14 held-out months (ML 15.17562, CSS 15.17725).
x <- as.numeric(AirPassengers)
for (m in c("ML", "CSS")) {
  fit <- arima(x[1:130], order = c(1, 1, 0), seasonal = list(order = c(0, 1, 0), period = 12), method = m)
  p <- predict(fit, n.ahead = 14)$pred
  cat(m, coef(fit), sqrt(mean((x[131:144] - p)^2)), "\n")
}
