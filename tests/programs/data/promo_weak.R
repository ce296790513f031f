# Peer of diag_promo_kept.qtx: R's arima on the noise models the diagnosis writes (W19
# ARIMA(0,1,0)(1,0,0)12, W22 ARIMA(0,0,1)(1,1,0)12, no constant), the promotion a regression, by
# ML; and the promotion's t value.
d <- read.csv("promo_weak.csv")
fit <- function(s, order, seasonal) {
  x <- d[d$series == s & !is.na(d$sales), ]
  f <- arima(ts(x$sales, frequency = 12), order = order, seasonal = list(order = seasonal, period = 12),
             xreg = cbind(promo = x$promo), include.mean = FALSE, method = "ML")
  b <- coef(f); se <- sqrt(diag(f$var.coef))
  cat(s, sprintf("%s %.4f", names(b), b), sprintf("promo_t %.2f", b["promo"] / se["promo"]), "\n")
}
fit("W19", c(0, 1, 0), c(1, 0, 0))
fit("W22", c(0, 0, 1), c(1, 1, 0))
