# Reference values from R's arima/predict for tests/arima (R from Debian's r-base-core).
# Run: Rscript make_reference.R > reference.txt
options(digits = 17)
out <- function(name, x) cat(name, format(x, digits = 17), "\n")

ap <- log(AirPassengers)
# R handles the differencing by a diffuse prior, whose likelihood differs from that of the
# differenced series by about 0.003 here; the references use the differenced series.
w <- diff(diff(ap), lag = 12)
fw <- arima(w, order = c(0, 0, 1), seasonal = list(order = c(0, 0, 1), period = 12),
            include.mean = FALSE, fixed = c(-0.4, -0.6), transform.pars = FALSE)
out("airline_diff_fixed_loglik", fw$loglik)
# The same with an AR(1) term: the fast recursions with AR terms ahead of the zero ones.
mx <- arima(w, order = c(1, 0, 1), seasonal = list(order = c(0, 0, 1), period = 12),
            include.mean = FALSE, fixed = c(0.3, -0.4, -0.6), transform.pars = FALSE)
out("airline_ar1_fixed_loglik", mx$loglik)
mw <- arima(w, order = c(0, 0, 1), seasonal = list(order = c(0, 0, 1), period = 12),
            include.mean = FALSE, method = "ML")
out("airline_diff_ml_coef", as.numeric(coef(mw)))
out("airline_diff_ml_loglik", mw$loglik)
out("airline_diff_ml_se", sqrt(diag(mw$var.coef)))
# Airline model at fixed parameters (R's MA signs are ours negated).
f <- arima(ap, order = c(0, 1, 1), seasonal = list(order = c(0, 1, 1), period = 12),
           fixed = c(-0.4, -0.6), transform.pars = FALSE)
out("airline_fixed_loglik", f$loglik)
out("airline_fixed_sigma2", f$sigma2)
p <- predict(f, n.ahead = 24)
out("airline_fixed_pred", as.numeric(p$pred))
out("airline_fixed_se", as.numeric(p$se))
# Maximum likelihood fit.
m <- arima(ap, order = c(0, 1, 1), seasonal = list(order = c(0, 1, 1), period = 12), method = "ML")
out("airline_ml_coef", as.numeric(coef(m)))
out("airline_ml_loglik", m$loglik)
out("airline_ml_sigma2", m$sigma2)
out("airline_ml_se", sqrt(diag(m$var.coef)))

# AR(1) with mean on presidents (which has missing values): Kalman pass.
pr <- arima(presidents, order = c(1, 0, 0), fixed = c(0.8, 56), transform.pars = FALSE)
out("presidents_fixed_loglik", pr$loglik)
out("presidents_fixed_sigma2", pr$sigma2)
pp <- predict(pr, n.ahead = 8)
out("presidents_fixed_pred", as.numeric(pp$pred))
out("presidents_fixed_se", as.numeric(pp$se))
prm <- arima(presidents, order = c(1, 0, 0), method = "ML")
out("presidents_ml_coef", as.numeric(coef(prm)))
out("presidents_ml_loglik", prm$loglik)

# MA(1) with mean on lh, theta 0.5 in our sign (R's ma = -0.5).
ma <- arima(lh, order = c(0, 0, 1), fixed = c(-0.5, 2.4), transform.pars = FALSE)
out("lh_ma1_fixed_loglik", ma$loglik)
# The unconditional sum of squares of the same model: n s2 of the Kalman filter.
kl <- KalmanLike(lh - 2.4, makeARIMA(numeric(), -0.5, numeric()))
out("lh_ma1_fixed_uls_sse", length(lh) * kl$s2)
# ARMA(1,1) with mean at fixed values, and forecasts.
am <- arima(lh, order = c(1, 0, 1), fixed = c(0.5, 0.3, 2.4), transform.pars = FALSE)
out("lh_arma11_fixed_loglik", am$loglik)
out("lh_arma11_fixed_sigma2", am$sigma2)
pa <- predict(am, n.ahead = 24)
out("lh_arma11_fixed_pred", as.numeric(pa$pred))
out("lh_arma11_fixed_se", as.numeric(pa$se))

# Yule-Walker of lh, order 3.
out("lh_yw3", as.numeric(ar.yw(lh, order.max = 3, aic = FALSE)$ar))

# BJsales with its leading indicator delayed by 3 periods, both differenced, MA(1) noise.
y <- as.numeric(BJsales); x <- as.numeric(BJsales.lead)
bj <- arima(y[4:150], order = c(0, 1, 1), xreg = x[1:147], method = "ML")
out("bjsales_ml_coef", as.numeric(coef(bj)))
out("bjsales_ml_loglik", bj$loglik)
out("bjsales_ml_se", sqrt(diag(bj$var.coef)))
bjw <- arima(diff(y[4:150]), order = c(0, 0, 1), xreg = diff(x[1:147]), include.mean = FALSE, method = "ML")
out("bjsales_diff_ml_coef", as.numeric(coef(bjw)))
out("bjsales_diff_ml_loglik", bjw$loglik)

# A numerator (omega0 - omega1 B) on the delayed, differenced lead is linear in the lead at
# lags 3 and 4: R's xreg fit with both columns is the same model (beta3 = omega0, beta4 = -omega1).
dy <- diff(y[5:150]); dx3 <- diff(x[2:147]); dx4 <- diff(x[1:146])
tf <- arima(dy, order = c(0, 0, 1), xreg = cbind(dx3, dx4), include.mean = FALSE, method = "ML")
out("bjsales_tf_ml_coef", as.numeric(coef(tf)))
out("bjsales_tf_ml_loglik", tf$loglik)

# The series themselves, one value a line (NA for a missing value), for the tests to read.

for (nm in c("AirPassengers", "presidents", "lh", "BJsales", "BJsales.lead", "Nile"))
  writeLines(format(as.numeric(get(nm)), digits = 17), paste0(nm, ".txt"))

# Models in B^12 alone at fixed parameters (seasonal AR and MA of the differenced airline
# series): the likelihood of the twelve interleaved monthly series.
sm <- arima(w, seasonal = list(order = c(1, 0, 1), period = 12), include.mean = FALSE,
            fixed = c(0.3, -0.5), transform.pars = FALSE)
out("seasonal_arma_fixed_loglik", sm$loglik)
sa <- arima(w, seasonal = list(order = c(2, 0, 0), period = 12), include.mean = FALSE,
            fixed = c(-0.4, -0.2), transform.pars = FALSE)
out("seasonal_ar2_fixed_loglik", sa$loglik)
