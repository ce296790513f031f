# idm_tail_zeros.csv: an intermittent monthly series of 60 values (2015-2019) whose last six
# months have no demand: the third series drawn below (half the months with a Poisson(2) demand).
# Run: Rscript make_idm_tail_zeros.R
set.seed(7); n <- 60
mk <- function(p, l) rbinom(n, 1, p) * rpois(n, l)
s <- list(A = mk(0.3, 4), B = mk(0.15, 10), C = mk(0.5, 2))
d <- data.frame(date = format(seq(as.Date("2015-01-01"), by = "month", length.out = n)), demand = s$C)
write.csv(d, "idm_tail_zeros.csv", row.names = FALSE, quote = FALSE)
