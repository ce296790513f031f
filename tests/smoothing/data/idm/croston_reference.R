# Reference values for the Croston demand forecasts on a real intermittent series.
#
# Series: quarterly counts of British coal-mining disasters (at least 10 killed), 1851 Q1 to
# 1962 Q4, 448 quarters. Made from the disaster dates of R's boot package, data set `coal`
# (Jarrett, R. G. (1979), "A note on the intervals between coal-mining disasters",
# Biometrika 66, 191-193), counted per quarter.
#
# Peer: forecast::croston (R package forecast), alpha 0.1 for both components, initial
# levels the first interval and the first size ("simple" start of ses).
# Run: Rscript croston_reference.R   (writes coal_quarterly.csv and croston_reference.csv)
suppressMessages({library(boot); library(forecast)})
data(coal)
q <- floor(coal$date * 4)
y <- as.numeric(table(factor(q, levels = (1851 * 4):(1962 * 4 + 3))))
write.csv(data.frame(quarter = seq_along(y), count = y), "coal_quarterly.csv", row.names = FALSE)

alpha <- 0.1
fit <- croston(y, h = 1, alpha = alpha)
sizes <- y[y > 0]
intervals <- diff(c(0, which(y > 0)))
ys <- ses(sizes, alpha = alpha, initial = "simple", h = 1)
ps <- ses(intervals, alpha = alpha, initial = "simple", h = 1)
stopifnot(isTRUE(all.equal(as.numeric(fitted(ys))[1], sizes[1])))
# One row per demand: its 0-based position, R's per-period fitted demand at that position
# (the rate in force before the demand), and R's one-step predictions of the size and of the
# interval that end at this demand.
pos <- which(y > 0)
out <- data.frame(position = pos - 1,
                  fitted = as.numeric(fit$fitted)[pos],
                  sizePrediction = as.numeric(fitted(ys)),
                  intervalPrediction = as.numeric(fitted(ps)))
out <- rbind(out, data.frame(position = length(y), fitted = as.numeric(fit$mean)[1],
                             sizePrediction = as.numeric(ys$mean)[1],
                             intervalPrediction = as.numeric(ps$mean)[1]))
write.csv(format(out, digits = 17), "croston_reference.csv", row.names = FALSE, quote = FALSE)
