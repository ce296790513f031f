# R's fit of the model the engine chooses for diag_promo_ma_bound: ARIMA(1,0,0)(0,1,1)12, the
# price and the promotion at lag 0. The data: the road campaign's product inputs_m0 of the
# inputs set at seed 601 (tests/campaign/campaign.py), price and promotion only.
# Rscript diag_promo_ma_bound.R > diag_promo_ma_bound.R.out
d <- read.csv("diag_promo_ma_bound.csv")
y <- ts(d$sales, frequency = 12, start = c(2019, 1))
x <- cbind(price = d$price, promo = d$promo)
f <- arima(y, order = c(1, 0, 0), seasonal = c(0, 1, 1), xreg = x, method = "ML")
print(f)
print(f$coef / sqrt(diag(f$var.coef)))
# The series' own model, ARIMA(0,1,2), with the promotion, as the diagnosis tries it first: the
# MA polynomial reaches the unit circle (ma1 + ma2 = -1, log likelihood -363.39): the difference
# cancels once the promotion is in.
print(arima(y, order = c(0, 1, 2), xreg = d$promo))
