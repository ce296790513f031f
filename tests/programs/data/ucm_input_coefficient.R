# Reference for the OUTEST= coefficient of lead3 in diag_ucm_input.qtx: with the variances qtx
# estimated (level 0.2790743494915757, slope 0.232630199069007, irregular
# 7.19285982323854e-10), the regression effect of a local linear trend model is the GLS
# estimate on the twice-differenced data, whose errors are MA(2) with autocovariances
# g0 = 2 s_level + s_slope + 6 s_irr, g1 = -s_level - 4 s_irr, g2 = s_irr (the diffuse start is
# the differencing). Rows 4 to 150 hold both the series and lead3.
# Run: Rscript ucm_input_coefficient.R. Prints 2.876481543759, 0.162244474095.
d <- read.csv("ucm_bjsales.csv")
keep <- 4:150
y <- diff(d$sales[keep], differences = 2); x <- diff(d$lead3[keep], differences = 2)
sl <- 0.2790743494915757; ss <- 0.232630199069007; si <- 7.19285982323854e-10
n <- length(y)
V <- toeplitz(c(2 * sl + ss + 6 * si, -sl - 4 * si, si, rep(0, n - 3)))
w <- solve(V, x)
b <- sum(w * y) / sum(w * x)
se <- sqrt(1 / sum(w * x))
print(c(estimate = b, stderr = se), digits = 12)
