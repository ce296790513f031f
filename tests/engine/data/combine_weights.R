# Reference weights for the regression combinations of test_engine_combine_weights.cpp.
# Run: Rscript combine_weights.R   (lm for the unconstrained fits, quadprog for the others)
y  <- c(10, 12, 11, 15, 14, 17, 16, 19)
p1 <- c(9, 12, 12, 14, 15, 16, 17, 18)
p2 <- c(11, 11, 10, 16, 13, 18, 15, 20)
p3 <- c(12, 11, 13, 13, 16, 15, 18, 17)
X <- cbind(p1, p2, p3)
ols <- coef(lm(y ~ 0 + X))
b <- coef(lm(I(y - p3) ~ 0 + I(p1 - p3) + I(p2 - p3)))
erls <- c(b, 1 - sum(b))
D <- crossprod(X); d <- crossprod(X, y)
nrls <- quadprog::solve.QP(D, d, diag(3), rep(0, 3))$solution
nerls <- quadprog::solve.QP(D, d, cbind(rep(1, 3), diag(3)), c(1, rep(0, 3)), meq = 1)$solution
print(rbind(ols = ols, erls = erls, nrls = nrls, nerls = nerls), digits = 15)

# Encompassing tests of p2 and p3 by the best member p1 (one-sided p-values, t with n-1 df).
e1 <- y - p1
for (ek in list(y - p2, y - p3)) {
  n <- length(e1); d <- (e1 - ek) * e1
  hln <- mean(d) / sqrt(mean((d - mean(d))^2) / n) * sqrt((n - 1) / n)
  ols <- summary(lm(e1 ~ 0 + I(e1 - ek)))$coefficients[1, 3]
  print(c(hln = hln, p.hln = pt(hln, n - 1, lower.tail = FALSE),
          ols = ols, p.ols = pt(ols, n - 1, lower.tail = FALSE)), digits = 10)
}
