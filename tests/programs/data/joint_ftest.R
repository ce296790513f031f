# Peer of diag_arima_joint.qtx: the joint unit-root F statistics by two nested least-squares fits.
# The full fit regresses y(t) on the deterministic terms, y(t-1), y(t-1) - y(t-s-1),
# y(t-s) - y(t-s-1) (s = 12; at lag 1: y(t-1), y(t-1) - y(t-2)) and p lags of the double
# difference d(t); the restricted fit regresses d(t) on its lags alone (the unit-root and the
# deterministic coefficients tested together). Rows t = s + p + 1 .. N - 1 (from 0), p = min(5, N/10).
# Printed (zero mean, single mean, trend):
#   log AirPassengers, s = 12: 3.268437 3.836002 3.042578
#   log USAccDeaths, s = 12:   3.218702 2.738099 2.797258
#   log nottem, s = 12:        24.48245 18.71205 14.9228
#   bjsales, lag 1:            5.494255 4.196392 4.026238
jointF <- function(y, s) {
  N <- length(y); p <- min(5, N %/% 10); tt <- (s + p + 2):N
  dd <- function(t) if (s > 1) y[t] - y[t - 1] - y[t - s] + y[t - s - 1] else y[t] - 2 * y[t - 1] + y[t - 2]
  U <- if (s > 1) cbind(y[tt - 1], y[tt - 1] - y[tt - s - 1], y[tt - s] - y[tt - s - 1]) else cbind(y[tt - 1], y[tt - 1] - y[tt - 2])
  L <- if (p > 0) sapply(1:p, function(i) dd(tt - i)) else NULL
  sapply(0:2, function(j) {
    D <- cbind(rep(1, length(tt)), tt)[, seq_len(j), drop = FALSE]
    X <- cbind(D, U, L)
    sse <- sum(lm.fit(X, y[tt])$residuals^2)
    sr <- if (is.null(L)) sum(dd(tt)^2) else sum(lm.fit(L, dd(tt))$residuals^2)
    e <- j + ncol(U)
    (sr - sse) / e / (sse / (length(tt) - ncol(X)))
  })
}
m <- read.csv("monthly.csv")
for (name in c("AirPassengers", "USAccDeaths", "nottem")) cat(name, jointF(log(m$value[m$series == name]), 12), "\n")
cat("bjsales", jointF(read.csv("bjsales_inputs.csv")$sales, 1), "\n")
