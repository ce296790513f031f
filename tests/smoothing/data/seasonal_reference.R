# Reference values for the seasonal smoothing recursions at fixed weights, from R's
# HoltWinters and predict.HoltWinters (package stats), and for their start values from lm.
# Run: Rscript seasonal_reference.R > seasonal_reference.csv
#
# Start values describe the end of the series: the last value as level, minus the fitted
# trend, and the seasonal components of a least-squares fit with one intercept per season
# (additive), or each season's own line (multiplicative), by calendar position. The passes run
# backwards from them over the series, turn level and trend (level + trend, -trend; seasons
# stay) and run forwards. Both runs are made here with HoltWinters: the backward run on the
# reversed series. HoltWinters predicts from value f + 1 on, so each run gets f leading
# placeholders, and its seasonal start values are those of the first f values it sees.
# Every series here starts at season position 0 (January, first quarter).
options(digits = 17)
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE)))
all <- read.csv(file.path(here, "series.csv"))
get <- function(name) all$value[all$series == name]
lead <- 30
out <- function(model, series, what, values) {
  for (i in seq_along(values)) cat(sprintf("%s,%s,%s,%d,%.17g\n", model, series, what, i - 1, values[i]))
}

additiveStart <- function(y, f, trend) {
  n <- length(y); t <- seq_len(n); season <- factor((t - 1) %% f)
  fit <- if (trend) lm(y ~ 0 + season + t) else lm(y ~ 0 + season)
  s <- unname(coef(fit)[1:f])
  level <- mean(s)
  list(level = y[n], trend = if (trend) -unname(coef(fit)["t"]) else 0, season = s - level)
}
multiplicativeStart <- function(y, f, trend) {
  n <- length(y); t <- seq_len(n)
  a <- b <- ybar <- numeric(f)
  for (j in 1:f) {
    idx <- seq(j, n, by = f)
    cf <- coef(lm(y[idx] ~ t[idx]))
    a[j] <- cf[1]; b[j] <- cf[2]; ybar[j] <- mean(y[idx])
  }
  T <- if (trend) mean(b) else 0
  L <- if (trend) mean(a) else mean(ybar)
  fac <- if (trend) (a + b) / (L + T) else (a + b) / L
  list(level = y[n], trend = -T, season = fac / mean(fac))
}

hw <- function(y, f, a, g, d, seasonal, l, b, s) {
  x <- ts(c(rep(1, f), y), frequency = f)
  if (is.null(g)) HoltWinters(x, alpha = a, beta = FALSE, gamma = d, seasonal = seasonal, l.start = l, s.start = s)
  else HoltWinters(x, alpha = a, beta = g, gamma = d, seasonal = seasonal, l.start = l, b.start = b, s.start = s)
}

run <- function(model, name, y, f, a, g, d, seasonal, transform = identity) {
  y <- transform(y)
  n <- length(y)
  start <- if (seasonal == "additive") additiveStart(y, f, !is.null(g)) else multiplicativeStart(y, f, !is.null(g))
  out(model, name, "start", c(start$level, start$trend))
  out(model, name, "startSeason", start$season)
  pos <- function(i) (i - 1) %% f + 1  # calendar position (1-based) of original index i
  r <- rev(y)
  back <- hw(r, f, a, g, d, seasonal, start$level, start$trend, start$season[pos(n - (0:(f - 1)))])
  cf <- back$coefficients
  bl <- cf[["a"]]; bb <- if (is.null(g)) 0 else cf[["b"]]
  bs <- unname(cf[grep("^s", names(cf))])  # states of reversed values n-f+1..n, i.e. original f..1
  seasonAtStart <- rev(bs)                    # original values 1..f
  fwd <- hw(y, f, a, g, d, seasonal, bl + bb, -bb, seasonAtStart)
  out(model, name, "predicted", as.vector(fwd$fitted[, "xhat"]))
  p <- predict(fwd, n.ahead = lead, prediction.interval = TRUE, level = 0.95)
  out(model, name, "forecast", as.vector(p[, "fit"]))
  # R's lead variance is the model's own for the additive forms only.
  if (seasonal == "additive") out(model, name, "se", as.vector((p[, "upr"] - p[, "fit"]) / qnorm(0.975)))
  out(model, name, "variance", var(residuals(fwd)))
}

cat("model,series,what,index,value\n")
run("ADDWINTERS", "nottem", get("nottem"), 12, 0.4, 0.05, 0.3, "additive")
run("ADDWINTERS", "UKgas", get("UKgas"), 4, 0.5, 0.1, 0.4, "additive", log)
run("WINTERS", "AirPassengers", get("AirPassengers"), 12, 0.3, 0.05, 0.4, "multiplicative")
run("SEASONAL", "nottem", get("nottem"), 12, 0.2, NULL, 0.3, "additive")
run("MULTSEASONAL", "AirPassengers", get("AirPassengers"), 12, 0.6, NULL, 0.5, "multiplicative")
