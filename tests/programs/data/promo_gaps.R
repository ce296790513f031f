# Peer of eng_input_lead_gaps.qtx: the promotion is blank in leads 1-3 of promo_gaps.csv. In level
# form a lead's forecast is b*promo + the noise forecast, which needs no earlier promotion value,
# so leads 4-12 are R's forecasts with any value in leads 1-3 (0 here).
d <- read.csv("promo_gaps.csv")
y <- d$sales[1:84]
x <- d$promo[1:84]
future <- d$promo[85:96]
future[is.na(future)] <- 0
dif <- arima(y, order = c(1, 1, 0), xreg = cbind(promo = x), method = "ML")
lev <- arima(y, order = c(1, 0, 0), xreg = cbind(promo = x), method = "ML")
print(round(coef(dif), 6))
print(round(predict(dif, n.ahead = 12, newxreg = cbind(promo = future))$pred[4:12], 4))
print(round(coef(lev), 6))
print(round(predict(lev, n.ahead = 12, newxreg = cbind(promo = future))$pred[4:12], 4))
