# Reference for diag_holdout_percent: ARIMA(1,1,0)(0,1,0)12 fitted on the first n - h months of
# AirPassengers, RMSE of its forecasts of the h held-out months.
# h = 14: ML 15.17562, CSS 15.17725; h = 17: ML 14.24435.
x <- as.numeric(AirPassengers)
for (h in c(14, 17)) {
  for (m in c("ML", "CSS")) {
    fit <- arima(x[1:(144 - h)], order = c(1, 1, 0), seasonal = list(order = c(0, 1, 0), period = 12), method = m)
    p <- predict(fit, n.ahead = h)$pred
    cat(h, m, coef(fit), sqrt(mean((x[(145 - h):144] - p)^2)), "\n")
  }
}
