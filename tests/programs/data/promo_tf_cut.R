# Reference of diag_input_terms_significant.qtx: R's arima on the model the diagnosis writes for
# promo_tf_cut.csv (a constant, the promotion and the price as plain regressions).
d <- read.csv("promo_tf_cut.csv")
h <- !is.na(d$sales)
f <- arima(d$sales[h], order = c(0, 0, 0), xreg = as.matrix(d[h, c("promo", "price")]), method = "ML")
print(f)
