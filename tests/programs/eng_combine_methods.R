# Reference for eng_combine_methods.qtx: the OLS weights of SIMPLE and LINEAR on nottem, from
# the members' own OUTFOR data sets (work.f1, work.f2 of that program), and the AICc of each.
# Run: Rscript eng_combine_methods.R <work folder of a run of the program>
args <- commandArgs(TRUE)
f1 <- read.csv(file.path(args[1], "f1.csv")); f2 <- read.csv(file.path(args[1], "f2.csv"))
f1 <- f1[f1$series == "nottem", ]; f2 <- f2[f2$series == "nottem", ]
fit <- !is.na(f1$ACTUAL) & !is.na(f1$PREDICT) & !is.na(f2$PREDICT)
y <- f1$ACTUAL[fit]; x1 <- f1$PREDICT[fit]; x2 <- f2$PREDICT[fit]
w <- coef(lm(y ~ 0 + x1 + x2))
print(w, digits = 15)
lead <- !is.na(f1$PREDICT) & is.na(f1$ACTUAL)
print(w[1] * f1$PREDICT[lead] + w[2] * f2$PREDICT[lead], digits = 15)
n <- length(y)
aicc <- function(e, k) n * log(sum(e^2) / n) + 2 * k + 2 * k * (k + 1) / (n - k - 1)
print(c(simple = aicc(y - x1, 1), linear = aicc(y - x2, 2)), digits = 10)
# ESTCORR: the standard error from the members' own and their errors' fit correlation.
r <- cor(y - x1, y - x2)
s1 <- f1$STD[lead]; s2 <- f2$STD[lead]
print(c(r = r), digits = 15)
print(sqrt(w[1]^2 * s1^2 + w[2]^2 * s2^2 + 2 * w[1] * w[2] * r * s1 * s2), digits = 15)
# RMSEWGT (test_engine_combine_steps.cpp): weights proportional to 1/RMSE over the fit.
r1 <- 1 / sqrt(mean((y - x1)^2)); r2 <- 1 / sqrt(mean((y - x2)^2))
print(c(r1, r2) / (r1 + r2), digits = 15)
