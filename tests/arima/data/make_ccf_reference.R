# Cross-correlations of the differenced BJsales.lead (x) and BJsales (y) from R's ccf
# (ccf_reference.txt: lag and value for lags -6..6; ccf(x, y) at lag k estimates cor(x[t+k], y[t])).
#   Rscript make_ccf_reference.R  (in tests/arima/data)
x <- diff(scan("BJsales.lead.txt", quiet = TRUE))
y <- diff(scan("BJsales.txt", quiet = TRUE))
r <- ccf(x, y, lag.max = 6, plot = FALSE)
writeLines(sprintf("%d %.15g", as.integer(r$lag), r$acf), "ccf_reference.txt")
