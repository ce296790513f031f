# Reference for eng_spike_missing: a monthly product with a July spike that failed to come in
# its fourth year. R's ets (its own choice, and the additive and multiplicative Winters forms)
# and auto.arima forecast 12 months; all stay above zero. The least-squares fit of the
# multiplicative season with additive errors (AAM, the engine's WINTERS, criterion MSE) also
# takes the trend weight at its bound (beta = alpha), with a small alpha.
suppressMessages(library(forecast))
d <- read.csv(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "spike_missing.csv"))
y <- ts(d$sales, start = c(2019, 1), frequency = 12)
show <- function(label, f) cat(sprintf("%-22s", label), sprintf("%.0f", forecast(f, h = 12)$mean), "\n")
e <- ets(y); show(paste("ets", e$method), e)
for (m in c("AAA", "MAM")) show(paste("ets", m), ets(y, model = m))
f <- ets(y, model = "AAM", restrict = FALSE, opt.crit = "mse")
cat("ets AAM (mse): alpha", signif(f$par["alpha"], 3), "beta", signif(f$par["beta"], 3), "gamma",
    signif(f$par["gamma"], 3), "\n")
show("ets AAM (mse)", f)
show("auto.arima", auto.arima(y))
cat("range of the data", range(y), "mean", mean(y), "\n")
