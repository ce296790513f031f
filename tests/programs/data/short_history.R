# Reference for eng_short_history: R's ets and auto.arima on three products of 3-4 months
# (12 leads), with the generator's true values of product D and E (a level with noise).
suppressMessages(library(forecast))
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE)))
d <- read.csv(file.path(here, "short_history.csv"))
for (s in unique(d$series)) {
  y <- ts(d$sales[d$series == s], frequency = 1)
  e <- tryCatch(sprintf("%.1f", forecast(ets(y), h = 12)$mean), error = function(x) conditionMessage(x))
  a <- sprintf("%.1f", forecast(auto.arima(y), h = 12)$mean)
  cat(s, "ets       ", e, "\n")
  cat(s, "auto.arima", a, "\n")
  cat(s, "data range", range(y), "\n")
}
cat("productD truth 409.4 443.3 429.5 462.3 429.3 446.8 438.3 377.2 417.4 446.5 444.5 391.0\n")
cat("productE truth 695.6 767.5 676.1 663.8 712.2 689.4 725.7 622.7 648.0 707.1 714.9 659.1\n")
