# R's ets on USAccDeaths with its last month (Dec 1978) doubled, and on the series as it is.
suppressMessages(library(forecast))
y <- USAccDeaths; y[72] <- 2 * y[72]
f <- ets(y); print(f$method); print(round(forecast(f, h = 12)$mean, 1))
g <- ets(USAccDeaths); print(g$method); print(round(forecast(g, h = 12)$mean, 1))
