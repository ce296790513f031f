# Reference of diag_input_terms_significant.qtx: R's arima on the model the diagnosis writes for
# promo_tf_cut.csv (ARIMA(0,0,1)(1,1,0)12, the promotion and the price as
# plain regressions).
d <- read.csv("promo_tf_cut.csv")
h <- !is.na(d$sales)
f <- arima(ts(d$sales[h], frequency = 12), order = c(0, 0, 1), seasonal = list(order = c(1, 1, 0), period = 12),
           xreg = as.matrix(d[h, c("promo", "price")]), method = "ML")
print(f)
