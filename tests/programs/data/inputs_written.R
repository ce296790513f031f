# Peer of diag_inputs_written.qtx: R's arima on the noise models the diagnosis writes, with the
# promotion and the price as regressions at lag 0 (by ML), and the price's t value.
d <- read.csv("inputs_written.csv")
fit <- function(s, order, mean) {
  x <- d[d$series == s & !is.na(d$sales), ]
  f <- arima(x$sales, order = order, xreg = cbind(promo = x$promo, price = x$price), include.mean = mean,
             method = "ML")
  b <- coef(f); se <- sqrt(diag(f$var.coef))
  cat(s, sprintf("%s %.4f", names(b), b), sprintf("price_t %.2f", b["price"] / se["price"]), "\n")
}
fit("CRASH", c(1, 1, 0), FALSE)
fit("DELAYED", c(0, 1, 1), FALSE)
fit("DROPPED", c(0, 0, 0), TRUE)
fit("LAGGED", c(0, 1, 0), FALSE)
