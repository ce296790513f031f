# Peer of diag_input_constant_retest.qtx: R's arima on the model the diagnosis writes for
# promo_drift.csv, ARIMA(1,0,0)(0,1,0)12 with a constant (the regression k / 12 under the seasonal
# difference: the yearly growth), the promotion and the price as regressions, by ML. The product
# was made with a trend of 0.7394 a month, 8.87 a year.
d <- read.csv("promo_drift.csv")
x <- d[!is.na(d$sales), ]
X <- cbind(promo = x$promo, price = x$price, drift = (seq_len(nrow(x)) - 1) / 12)
f <- arima(ts(x$sales, frequency = 12), order = c(1, 0, 0), seasonal = list(order = c(0, 1, 0), period = 12),
           xreg = X, method = "ML")
b <- coef(f); se <- sqrt(diag(f$var.coef))
cat(sprintf("%s %.4f t %.2f\n", names(b), b, b / se), sep = "")
