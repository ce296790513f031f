# Writes uspop_decades.csv: R's uspop (US population in millions, census years 1790-1970) with
# the year as a plain number, as a user would export it.
u <- data.frame(series = "uspop", year = seq(1790, 1970, 10), value = as.numeric(uspop))
write.csv(u, "uspop_decades.csv", row.names = FALSE, quote = FALSE)
