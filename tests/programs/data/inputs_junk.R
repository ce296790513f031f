# Peer of diag_inputs_junk.qtx: R's arima on the noise models the diagnosis writes (P03 and P11
# a constant, P06 ARIMA(0,1,0)), the promotion, the price and junk at lag 0 as regressions, by
# ML; junk's t value.
d <- read.csv("inputs_junk.csv")
fit <- function(s, order, mean) {
  x <- d[d$series == s & !is.na(d$sales), ]
  f <- arima(x$sales, order = order, xreg = cbind(promo = x$promo, price = x$price, junk = x$junk),
             include.mean = mean, method = "ML")
  cat(s, sprintf("junk %.4f t %.2f", coef(f)["junk"], coef(f)["junk"] / sqrt(diag(f$var.coef))["junk"]), "\n")
}
fit("P03", c(0, 0, 0), TRUE)
fit("P06", c(0, 1, 0), FALSE)
fit("P11", c(0, 0, 0), TRUE)
