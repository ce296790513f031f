# airmiles.csv: R's datasets::airmiles (revenue passenger miles of US airlines, 1937-1960),
# one row a year. Run: Rscript make_airmiles.R
d <- data.frame(date = sprintf("%04d-01-01", 1937:1960), value = as.numeric(airmiles))
write.csv(d, "airmiles.csv", row.names = FALSE, quote = FALSE)
