# Reference for the OUTEST= coefficient of lead3 in diag_ucm_input.qtx: with the variances qtx
# estimated (level 0.2790745093608116, slope 0.23263001150463716, irregular
# 7.192866592751267e-10), the regression effect of a local linear trend model is the GLS
# estimate on the twice-differenced data, whose errors are MA(2) with autocovariances
# g0 = 2 s_level + s_slope + 6 s_irr, g1 = -s_level - 4 s_irr, g2 = s_irr (the diffuse start
# is the differencing). Run: Rscript ucm_input_coefficient.R
d <- read.csv("ucm_bjsales.csv")
d <- d[!is.na(d$sales) & !is.na(d$lead3), ]
sl <- 0.2790745093608116; ss <- 0.23263001150463716; si <- 7.192866592751267e-10
y <- diff(d$sales, differences = 2); x <- diff(d$lead3, differences = 2)
n <- length(y)
g <- c(2 * sl + ss + 6 * si, -sl - 4 * si, si, rep(0, n - 3))
V <- toeplitz(g)
w <- solve(V, x)
b <- sum(w * y) / sum(w * x)
se <- sqrt(1 / sum(w * x))
print(c(estimate = b, stderr = se), digits = 12)
