# Reference values for the diagnostic graph templates, from R's own routines.
# Series: the seasonal and first difference of log AirPassengers (131 values).
# Run: Rscript make_reference.R > reference.csv
ap <- scan("airpassengers.txt", quiet = TRUE)
y <- as.numeric(diff(diff(log(ap)), 12))
L <- 24; parms <- 2; q <- floor(sqrt(length(y)) / 2); alpha <- 0.5
out <- function(kind, k, v) cat(sprintf("%s,%d,%.17g\n", kind, k, v), sep = "")
cat("kind,index,value\n")
for (i in seq_along(y)) out("x", i, y[i])
r <- acf(y, lag.max = L, plot = FALSE)$acf[, 1, 1]
for (k in 0:L) out("acf", k, r[k + 1])
p <- pacf(y, lag.max = L, plot = FALSE)$acf[, 1, 1]
for (k in 1:L) out("pacf", k, p[k])
a <- ar.yw(y, aic = FALSE, order.max = L, demean = TRUE)$ar
cf <- c(1, -a)
for (k in 0:L) out("iacf", k, sum(cf[1:(L + 1 - k)] * cf[(1 + k):(L + 1)]) / sum(cf^2))
for (k in 1:L) {
  b <- Box.test(y, lag = k, type = "Ljung-Box", fitdf = if (k > parms) parms else 0)
  out("lb", k, b$statistic)
  if (k > parms) out("lbprob", k, b$p.value)
}
s0 <- spec.pgram(y, taper = 0, detrend = FALSE, demean = TRUE, fast = FALSE, plot = FALSE)
for (k in seq_along(s0$spec)) out("pgram", k, s0$spec[k])
kern <- kernel(coef = (q + 1 - 0:q) / (q + 1)^2)
s1 <- spec.pgram(y, kernel = kern, taper = 0, detrend = FALSE, demean = TRUE, fast = FALSE, plot = FALSE)
f <- s1$spec / (2 * pi)
out("df", q, s1$df)
for (k in seq_along(f)) {
  out("density", k, f[k])
  out("lower", k, s1$df * f[k] / qchisq(1 - alpha / 2, s1$df))
  out("upper", k, s1$df * f[k] / qchisq(alpha / 2, s1$df))
}
