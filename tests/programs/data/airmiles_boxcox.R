# Peer for eng_arima_boxcox.qtx: ARIMA(0,1,1) with a constant on the square-root Box-Cox
# transform of airmiles (lambda 0.5), maximum likelihood, forecasts taken back as medians.
# Run: Rscript airmiles_boxcox.R (needs R's forecast package). Printed (1961-1963):
#   ma1 0.1617 (qtx MA1_1 -0.1617: the opposite sign convention), drift 13.3020 (qtx MU 13.3019)
#   forecast 32642.96 35090.51 37626.53, 95% lower 29210.47 29707.98 30694.67,
#   upper 36266.07 40920.92 45263.53
suppressMessages(library(forecast))
d <- read.csv("airmiles.csv")
y <- ts(d$value, start = 1937)
a <- Arima(y, order = c(0, 1, 1), include.drift = TRUE, lambda = 0.5)
print(coef(a))
f <- forecast(a, h = 3, level = 95)
print(cbind(f$mean, f$lower, f$upper), digits = 10)
