# Reference forecasts for eng_arimax_lead.qtx: BJsales on its leading indicator delayed three
# periods, both differenced once, MA(1) noise, fitted by maximum likelihood; the future values
# of the indicator are the smoothing forecasts the engine writes to OUTINDEP= (STOCHASTIC).
y <- as.numeric(BJsales); x <- as.numeric(BJsales.lead)
n <- length(y)
xl <- c(rep(NA, 3), x[1:(n - 3)])
fit <- arima(y[4:n], order = c(0, 1, 1), xreg = xl[4:n], method = "ML")
future <- c(x[(n - 2):n], 13.63667894657992, 13.693867823844476, 13.731878079398154)
print(predict(fit, n.ahead = 6, newxreg = future)$pred, digits = 10)
