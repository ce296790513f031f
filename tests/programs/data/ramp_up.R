# Reference for eng_ramp_up: two new products in their first year, taken up along a logistic
# curve (bench/accuracy/products.py, kind ramp_up, seed 9101, products 4 and 5). R's ets and
# auto.arima forecast 12 months, beside the generator's true values of those months.
suppressMessages(library(forecast))
d <- read.csv(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "ramp_up.csv"))
truth <- list(productA = c(504.7, 608.4, 753.3, 786.7, 890.6, 1049.3, 918.2, 1100.1, 1083.1, 1146.4, 1079.7, 1250.6),
              productB = c(1346.6, 1541.9, 1653.1, 1844.9, 1836.6, 1900.9, 2107.7, 2119.3, 2469.5, 2599.9, 2459.9, 2417.9))
for (s in unique(d$series)) {
  y <- ts(d$sales[d$series == s], frequency = 1)
  e <- forecast(ets(y), h = 12)$mean
  a <- forecast(auto.arima(y), h = 12)$mean
  cat(s, "ets       ", sprintf("%.0f", e), "\n")
  cat(s, "auto.arima", sprintf("%.0f", a), "\n")
  cat(s, "truth     ", sprintf("%.0f", truth[[s]]), "\n")
}
