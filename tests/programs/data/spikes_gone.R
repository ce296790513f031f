# Reference for diag_spikes_gone: a monthly product whose September spike came two years and not
# the third. R's arima on the model the diagnosis writes, ARIMA(0,0,0)(2,0,0)12 with a constant and
# an additive outlier in April 2019, takes the spike of two years back with a negative weight and
# forecasts below zero; auto.arima and ets stay above zero.
suppressMessages(library(forecast))
d <- read.csv(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "spikes_gone.csv"))
y <- ts(d$sales, start = c(2019, 1), frequency = 12)
ao <- as.numeric(seq_along(y) == 4)
f <- arima(y, order = c(0, 0, 0), seasonal = list(order = c(2, 0, 0), period = 12), xreg = ao, method = "ML")
cat("arima (0,0,0)(2,0,0)12 + AO: sar", sprintf("%.3f", f$coef[c("sar1", "sar2")]), "\n")
cat("  leads", sprintf("%.1f", predict(f, n.ahead = 12, newxreg = rep(0, 12))$pred), "\n")
a <- auto.arima(y)
cat("auto.arima", sprintf("%.1f", forecast(a, h = 12)$mean), "\n")
e <- ets(y)
cat("ets", e$method, sprintf("%.1f", forecast(e, h = 12)$mean), "\n")
cat("range of the data", sprintf("%.1f", range(y)), "mean", sprintf("%.1f", mean(y)), "\n")
