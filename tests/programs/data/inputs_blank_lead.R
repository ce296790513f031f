# The model the diagnosis writes for inputs_blank_lead.csv (white noise with a constant, the price
# and the promotion at lag 0), fitted by R's arima (maximum likelihood): the estimates and t values
# the engine's OUTEST= must match, and the lead forecasts.
d <- read.csv("inputs_blank_lead.csv")
h <- is.na(d$sales)
x <- as.matrix(d[, c("price", "promo")])
f <- arima(d$sales[!h], order = c(0, 0, 0), xreg = x[!h, ], method = "ML")
b <- coef(f); se <- sqrt(diag(f$var.coef))
for (v in names(b)) cat(sprintf("%-10s %12.4f  t %8.3f\n", v, b[v], b[v] / se[v]))
p <- predict(f, newxreg = x[h, ])$pred
cat(sprintf("lead %2d %s %10.3f\n", seq_along(p), d$date[h], p), sep = "")
