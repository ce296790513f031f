# Reference values for the smoothing recursions at fixed weights, from R's HoltWinters and
# predict.HoltWinters (package stats). Run: Rscript holt_reference.R > holt_reference.csv
#
# Every pass of the models starts from start values that describe the end of the series
# (last value as level, minus the least-squares slope as trend), runs backwards over the
# series, turns its states (level + trend, -trend) and then runs forwards. Both runs are made
# here with HoltWinters: the backward run on the reversed series, the forward run from the
# turned states. HoltWinters predicts from its third (trend) or second (level only) value on,
# so the runs get one or two leading placeholders.
# DOUBLE (Brown, weight w) is checked through its Holt form: alpha = w(2 - w),
# beta = w / (2 - w), Holt level = S + B (1 - w) / w, Holt trend = B.
options(digits = 17)
all <- read.csv(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "series.csv"))
get <- function(name) all$value[all$series == name]
lead <- 12
out <- function(model, series, what, values) {
  for (i in seq_along(values)) cat(sprintf("%s,%s,%s,%d,%.17g\n", model, series, what, i - 1, values[i]))
}
slope <- function(y) unname(coef(lm(y ~ seq_along(y)))[2])

holt <- function(y, alpha, beta, l, b) {
  if (is.null(beta)) HoltWinters(c(0, y), alpha = alpha, beta = FALSE, gamma = FALSE, l.start = l)
  else HoltWinters(c(0, 0, y), alpha = alpha, beta = beta, gamma = FALSE, l.start = l, b.start = b)
}
report <- function(model, series, fit, start) {
  n <- length(fit$x)
  out(model, series, "start", start)
  out(model, series, "predicted", as.vector(fit$fitted[, "xhat"]))
  p <- predict(fit, n.ahead = lead, prediction.interval = TRUE, level = 0.95)
  out(model, series, "forecast", as.vector(p[, "fit"]))
  out(model, series, "se", as.vector((p[, "upr"] - p[, "fit"]) / qnorm(0.975)))
  out(model, series, "variance", var(residuals(fit)))
}

cat("model,series,what,index,value\n")

# SIMPLE: the backward run from the last value ends at the level before the first value.
simple <- function(series, w) {
  y <- get(series)
  l0 <- y[length(y)]
  back <- holt(rev(y), w, NULL, l0, NULL)
  report("SIMPLE", series, holt(y, w, NULL, back$coefficients[["a"]], NULL), l0)
}
simple("Nile", 0.25)
simple("AirPassengers", 0.6)

linear <- function(series, a, g) {
  y <- get(series)
  l0 <- y[length(y)]; b0 <- -slope(y)
  back <- holt(rev(y), a, g, l0, b0)
  la <- back$coefficients[["a"]]; lb <- back$coefficients[["b"]]
  report("LINEAR", series, holt(y, a, g, la + lb, -lb), c(l0, b0))
}
linear("AirPassengers", 0.6, 0.1)
linear("Nile", 0.3, 0.05)

double <- function(series, w) {
  y <- get(series)
  s0 <- y[length(y)]; b0 <- -slope(y)
  alpha <- w * (2 - w); beta <- w / (2 - w); k <- (1 - w) / w
  back <- holt(rev(y), alpha, beta, s0 + b0 * k, b0)
  hb <- back$coefficients[["b"]]
  s <- back$coefficients[["a"]] - hb * k
  sTurned <- s + hb; bTurned <- -hb
  report("DOUBLE", series, holt(y, alpha, beta, sTurned + bTurned * k, bTurned), c(s0, b0))
}
double("Nile", 0.2)
double("AirPassengers", 0.4)
