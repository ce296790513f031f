# Peer of diag_arima_input.qtx: the delay of BJsales.lead by prewhitened cross-correlation, and the
# transfer function dY = w B^3 / (1 - delta B) dX + ARMA(1,1) noise by profiling delta with arima().
# Printed: first significant lag 3; delta 0.7294, omega 4.7126.
d <- read.csv("bjsales.csv")
y <- d$sales; x <- d$lead; n <- length(y)
# Delay: prewhiten the differenced input by its own ARMA(1,1) model, filter the differenced series alike.
dx <- diff(x); dy <- diff(y)
fx <- arima(dx, order = c(1, 0, 1), include.mean = FALSE)
phi <- coef(fx)["ar1"]; theta <- coef(fx)["ma1"]
pw <- function(z) { e <- stats::filter(z - mean(z), c(1, -phi), sides = 1); e[is.na(e)] <- 0; as.numeric(stats::filter(e, -theta, method = "recursive")) }
ax <- pw(dx); ay <- pw(dy)
r <- ccf(ay, ax, lag.max = 10, plot = FALSE)
k <- r$lag[, 1, 1] >= 0
lags <- r$lag[k, 1, 1]; cc <- r$acf[k, 1, 1]
cat("first significant lag:", lags[which(abs(cc) > qnorm(0.975) / sqrt(length(ax) - lags))[1]], "\n")
# Transfer function dY = w B^3 / (1 - delta B) dX + ARMA(1,1) noise, by profiling delta.
fitFor <- function(delta) {
  u <- as.numeric(stats::filter(dx, delta, method = "recursive"))
  u3 <- c(rep(NA, 3), u[1:(length(u) - 3)])
  arima(dy, order = c(1, 0, 1), xreg = u3, include.mean = FALSE, method = "ML")
}
best <- optimize(function(dl) -fitFor(dl)$loglik, c(0, 0.95))
f <- fitFor(best$minimum)
cat("delta:", best$minimum, "omega:", coef(f)["u3"], "ar1:", coef(f)["ar1"], "ma1:", coef(f)["ma1"], "\n")
