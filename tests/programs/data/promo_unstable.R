# Peer of diag_arima_promo_unstable.qtx: R's arima on the model the diagnosis writes,
# ARIMA(0,1,1) without a constant, the promotion and the price differenced as the series, the
# price with one numerator lag (w0 x(t) - w1 x(t-1): the price and its lag as two regressors),
# by ML from the second month (the first has no lagged price).
d <- read.csv("promo_unstable.csv")
d <- d[!is.na(d$sales), ]
n <- nrow(d)
x <- cbind(promo = d$promo[-1], price = d$price[-1], price1 = d$price[-n])
f <- arima(d$sales[-1], order = c(0, 1, 1), xreg = x, method = "ML")
print(round(coef(f), 4))
# The model as written now: the price's numerator lag (t 0.08 in R's fit above) gave way to its
# plain form at lag 0, which the data were made with; the same model with the price a plain
# regression, over all months.
x <- cbind(promo = d$promo, price = d$price)
f <- arima(d$sales, order = c(0, 1, 1), xreg = x, method = "ML")
print(round(coef(f), 4))
# The noise models now compete on the last season once the regressors are chosen: the model
# written is ARIMA(1,0,0)(1,1,0)12 without a constant, the price still a plain regression.
f <- arima(ts(d$sales, frequency = 12), order = c(1, 0, 0), seasonal = list(order = c(1, 1, 0), period = 12),
           xreg = x, method = "ML")
print(round(coef(f), 4))
