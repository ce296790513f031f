# Reference for eng_task_override: the airline model on logarithms fitted to AirPassengers up to
# December 1959 and forecast over 1960 (mean back-transformation). Prints the hold-out RMSE and
# MAPE: 19.38732 3.109137 (qtx: 19.3850202 and 3.10855048; the estimates differ slightly).
suppressMessages(library(forecast))
y <- AirPassengers
fit <- Arima(window(y, end = c(1959, 12)), order = c(0, 1, 1), seasonal = c(0, 1, 1), lambda = 0,
             biasadj = TRUE, method = "ML")
e <- window(y, start = c(1960, 1)) - forecast(fit, h = 12, biasadj = TRUE)$mean
cat(sqrt(mean(e^2)), mean(abs(e) / window(y, start = c(1960, 1))) * 100, "\n")
