# R's ets on the off-season products: its forecasts of the held-out year beside the actual values
# (offseason_truth.csv), and each product's MASE (scaled by the in-sample seasonal naive error).
suppressMessages(library(forecast))
d <- read.csv("offseason.csv"); h <- read.csv("offseason_holdout.csv")
out <- NULL
for (s in unique(d$series)) {
  y <- ts(d$value[d$series == s], frequency = 12)
  a <- h$value[h$series == s]
  f <- ets(y); fc <- as.numeric(forecast(f, h = 12)$mean)
  scale <- mean(abs(diff(as.numeric(y), lag = 12)))
  cat(sprintf("%s %s MASE %.4f\n", s, f$method, mean(abs(a - fc)) / scale))
  out <- rbind(out, data.frame(series = s, date = h$date[h$series == s], actual = a, ets = fc))
}
write.csv(out, "offseason_truth.csv", row.names = FALSE)
