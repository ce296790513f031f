# Reference LAD weights for test_engine_combine_weights.cpp (quantreg's exact L1 regression;
# APE and RAE as row weights 1/|y| and 1/|y - previous y|). Run: Rscript combine_lad.R
library(quantreg)
y  <- c(10.3, 12.1, 11.7, 15.2, 14.4, 17.9, 16.1, 19.6, 18.2, 21.5)
q1 <- c(9.8, 12.6, 12.3, 14.1, 15.3, 16.6, 17.2, 18.4, 19.7, 20.1)
q2 <- c(11.1, 11.4, 10.2, 16.3, 13.1, 18.8, 15.4, 20.9, 17.1, 22.6)
X <- cbind(q1, q2)
abs <- coef(rq(y ~ 0 + X, tau = 0.5))
ape <- coef(rq(y ~ 0 + X, tau = 0.5, weights = 1 / abs(y)))
k <- 2:length(y)
rae <- coef(rq(y[k] ~ 0 + X[k, ], tau = 0.5, weights = 1 / abs(diff(y))))
print(rbind(abs = abs, ape = ape, rae = rae), digits = 15)

# LINF: minimise z with -z <= c (y - X w) <= z, w free (split into two non-negative parts).
library(lpSolve)
linf <- function(X, y, c) {
  m <- ncol(X); A <- c * X
  con <- rbind(cbind(A, -A, 1), cbind(-A, A, 1))
  s <- lp("min", c(rep(0, 2 * m), 1), con, rep(">=", nrow(con)), c(c * y, -c * y))
  s$solution[1:m] - s$solution[(m + 1):(2 * m)]
}
print(rbind(abs = linf(X, y, rep(1, length(y))), ape = linf(X, y, 1 / abs(y)),
            rae = linf(X[k, ], y[k], 1 / abs(diff(y)))), digits = 15)
