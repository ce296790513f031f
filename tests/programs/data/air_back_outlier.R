# The ARIMA model the diagnosis writes for AirPassengers (log, AR(1), seasonal difference,
# seasonal MA(1), a constant, additive outliers in May 1951 and March 1960), fitted by the
# engine with BACK=12: March 1960 lies in the periods left out, so the model is the one
# without that outlier, fitted by exact maximum likelihood on the first 132 months.
y <- log(read.csv("air.csv")$value)[1:132]
ao <- as.numeric(seq_along(y) == 29)
f <- arima(diff(y, 12), order = c(1, 0, 0), seasonal = list(order = c(0, 0, 1), period = 12),
           xreg = diff(ao, 12), method = "ML")
print(round(f$coef, 5))
