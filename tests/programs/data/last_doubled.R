# Reference for eng_last_doubled: R's ets and auto.arima on the two quarterly products whose last
# value is twice its season (forecasts over 8 quarters), beside the generator's true values.
suppressMessages(library(forecast))
d <- read.csv(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "last_doubled.csv"))
truth <- list(productA = c(504.1, 500.9, 1067.6, 914.3, 481.9, 561.3, 1033.3, 927.7),
              productB = c(397.7, 553.5, 372.9, 710.3, 392.1, 576.2, 369.6, 724.3))
for (s in unique(d$series)) {
  y <- ts(d$sales[d$series == s], frequency = 4)
  e <- forecast(ets(y), h = 8)$mean
  a <- forecast(auto.arima(y), h = 8)$mean
  cat(s, "ets       ", sprintf("%.0f", e), "\n")
  cat(s, "auto.arima", sprintf("%.0f", a), "\n")
  cat(s, "truth     ", sprintf("%.0f", truth[[s]]), "\n")
  cat(s, "max before the last value", max(head(y, -1)), "\n")
}
