# Single-mean (drift) augmented Dickey-Fuller tau of the shifted walk at every level, with the
# diagnosis's lag order (5 for 100 values): the statistic does not depend on the level.
library(urca)
d <- read.csv("shifted_walk.csv")
for (l in unique(d$level)) {
  y <- d$value[d$level == l]
  t <- ur.df(y, type = "drift", lags = 5, selectlags = "Fixed")
  cat(sprintf("%s tau %.6f\n", l, t@teststat[1]))
}
