# Reference for the OUTEST= coefficient of lead3 in diag_ucm_input.qtx: with the variances qtx
# estimated (level 0.279074350998779, slope 0.23263019915824146; the irregular ends at its
# boundary 0 and goes), the regression effect of a local linear trend model is the GLS
# estimate on the twice-differenced data, whose errors are MA(2) with autocovariances
# g0 = 2 s_level + s_slope + 6 s_irr, g1 = -s_level - 4 s_irr, g2 = s_irr (the diffuse start is
# the differencing). Rows 4 to 150 hold both the series and lead3.
# Run: Rscript ucm_input_coefficient.R. Prints the estimate and its standard error.
d <- read.csv("ucm_bjsales.csv")
keep <- 4:150
y <- diff(d$sales[keep], differences = 2); x <- diff(d$lead3[keep], differences = 2)
sl <- 0.279074350998779; ss <- 0.23263019915824146; si <- 0
n <- length(y)
V <- toeplitz(c(2 * sl + ss + 6 * si, -sl - 4 * si, si, rep(0, n - 3)))
w <- solve(V, x)
b <- sum(w * y) / sum(w * x)
se <- sqrt(1 / sum(w * x))
print(c(estimate = b, stderr = se), digits = 12)
