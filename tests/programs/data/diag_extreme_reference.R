# Peer of diag_extreme.qtx: the model the cleaned diagnosis writes for diag_extreme_series.csv,
# an AR(1) with a constant and an additive outlier in month 61, fitted by maximum likelihood.
# Gives ar1 0.5942149439, intercept 50.0636966425, ao 25.8381318361.
x <- read.csv("diag_extreme_series.csv")
y <- x$value
ao <- as.numeric(seq_along(y) == 61)
print(coef(arima(y, order = c(1, 0, 0), xreg = ao, method = "ML")), digits = 10)
