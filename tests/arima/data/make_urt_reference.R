# Reference values of the unit-root tests (urt_reference.txt), from R's lm and urca::ur.df.
#   Rscript tests/arima/data/make_urt_reference.R  (run in tests/arima/data)
suppressMessages(library(urca))
out <- character()
put <- function(name, ...) out <<- c(out, paste(name, paste(sprintf("%.12g", c(...)), collapse = " ")))

# Augmented lag-1 regression: dy(t) on [1, t, y(t-1), dy(t-1..t-c)]; rho = nobs*g/(1 - sum beta).
df_stats <- function(y, c, type) {
  n <- length(y); dy <- c(NA, diff(y))
  t <- (c + 2):n
  X <- cbind(y[t - 1], sapply(seq_len(c), function(i) dy[t - i]))
  if (type >= 1) X <- cbind(1, X)
  if (type == 2) X <- cbind(X[, 1], seq_along(t), X[, -1])
  fit <- lm(dy[t] ~ X - 1)
  k <- type + 1
  g <- coef(fit)[k]; beta <- if (c > 0) coef(fit)[(k + 1):(k + c)] else 0
  c(length(t) * g / (1 - sum(beta)), summary(fit)$coefficients[k, 3], length(t))
}
air <- log(scan("AirPassengers.txt", quiet = TRUE))
nile <- scan("Nile.txt", quiet = TRUE)
for (type in 0:2) put(sprintf("air_df_p4_type%d", type), df_stats(air, 4, type))
for (type in 0:2) put(sprintf("nile_df_p2_type%d", type), df_stats(nile, 2, type))
# urca's tau for the same regressions (trend and drift).
put("air_urdf_trend_tau", ur.df(air, type = "trend", lags = 4)@teststat[1])
put("nile_urdf_drift_tau", ur.df(nile, type = "drift", lags = 2)@teststat[1])
put("nile_urdf_none_tau", ur.df(nile, type = "none", lags = 2)@teststat[1])

# Seasonal regression without lags: y(t) on [1, y(t-12)]; rho = nobs*(g - 1), tau = (g - 1)/se.
seas <- function(y, s, mean) {
  n <- length(y); t <- (s + 1):n
  fit <- if (mean) lm(y[t] ~ y[t - s]) else lm(y[t] ~ y[t - s] - 1)
  k <- if (mean) 2 else 1
  g <- coef(fit)[k]; se <- summary(fit)$coefficients[k, 2]
  c(length(t) * (g - 1), (g - 1) / se, length(t))
}
put("air_seasonal_p0_single", seas(air, 12, TRUE))
put("air_seasonal_p0_zero", seas(air, 12, FALSE))

# Seasonal regression with an AR(c) prefilter of the seasonal differences.
seas_pre <- function(y, s, c, mean) {
  n <- length(y); ds <- c(rep(NA, s), diff(y, lag = s))
  tt <- (c + 1):n
  pf <- lm(ds[tt] ~ sapply(1:c, function(i) ds[tt - i]) - 1)
  phi <- coef(pf); phi[is.na(phi)] <- 0
  filt <- function(x) { r <- rep(NA, n); for (u in (c + 1):n) r[u] <- x[u] - sum(phi * x[u - (1:c)]); r }
  z <- filt(ds); w <- filt(y)
  t <- (max(s, c) + 1):n
  X <- cbind(w[t - s], sapply(1:c, function(i) ds[t - i]))
  ok <- complete.cases(X) & !is.na(z[t])
  fit <- if (mean) lm(z[t][ok] ~ X[ok, ]) else lm(z[t][ok] ~ X[ok, ] - 1)
  k <- if (mean) 2 else 1
  c(sum(ok) * coef(fit)[k], summary(fit)$coefficients[k, 3], sum(ok))
}
put("air_seasonal_p2_single", seas_pre(air, 12, 2, TRUE))
put("air_seasonal_p2_zero", seas_pre(air, 12, 2, FALSE))

# Joint F tests against the restricted fit: anova of the nested linear models.
joint <- function(y, s, p) {
  N <- length(y)
  d <- rep(NA, N)
  for (u in (s + 2):N) d[u] <- if (s >= 2) y[u] - y[u - 1] - y[u - s] + y[u - s - 1] else y[u] - 2 * y[u - 1] + y[u - 2]
  t <- (s + p + 2):N  # 1-based rows s+p+1 .. N-1 of the 0-based description
  UR <- if (s >= 2) cbind(y[t - 1], y[t - 1] - y[t - s - 1], y[t - s] - y[t - s - 1]) else cbind(y[t - 1], y[t - 1] - y[t - 2])
  D <- if (p > 0) sapply(1:p, function(i) d[t - i]) else NULL
  res <- numeric()
  for (j in 0:2) {
    Det <- cbind(rep(1, length(t)), (t - 1) - p - s - N %/% 2)[, seq_len(j), drop = FALSE]
    full <- lm(y[t] ~ cbind(Det, UR, D) - 1)
    restricted <- if (p > 0) lm(d[t] ~ D - 1) else NULL
    sse_r <- if (p > 0) sum(resid(restricted)^2) else sum(d[t]^2)
    sse_u <- sum(resid(full)^2)
    e <- j + ncol(UR); df <- length(t) - (j + ncol(UR) + p)
    res <- c(res, ((sse_r - sse_u) / e) / (sse_u / df))
  }
  res
}
put("air_joint_s12_p2", joint(air, 12, 2))
put("air_joint_s1_p2", joint(air, 1, 2))
put("nile_joint_s1_p1", joint(nile, 1, 1))
writeLines(out, "urt_reference.txt")
