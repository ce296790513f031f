# Reference for the OUTEST= coefficient of the differenced lead3 in diag_ucm_input.qtx: with
# the variances qtx estimated (level 2.035880905338224, irregular 9.208874095104828e-10), the
# regression effect of a local level model is the GLS estimate on the differenced data, whose
# errors are MA(1) with autocovariances g0 = s_level + 2 s_irr, g1 = -s_irr (the diffuse start
# is the differencing). The regressor is lead3's first difference (rows 5 to 150 hold both).
# Run: Rscript ucm_input_coefficient.R. Prints 0.987534224935, 0.219781326586.
d <- read.csv("ucm_bjsales.csv")
x <- c(NA, diff(d$lead3))
keep <- 5:150
y <- diff(d$sales[keep]); x <- diff(x[keep])
sl <- 2.035880905338224; si <- 9.208874095104828e-10
n <- length(y)
V <- toeplitz(c(sl + 2 * si, -si, rep(0, n - 2)))
w <- solve(V, x)
b <- sum(w * y) / sum(w * x)
se <- sqrt(1 / sum(w * x))
print(c(estimate = b, stderr = se), digits = 12)
