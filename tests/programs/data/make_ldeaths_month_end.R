# Writes ldeaths_month_end.csv: R's ldeaths (UK lung disease deaths, monthly 1974-1979) dated
# on the last day of each month, as data sets of month-end figures are.
d <- seq(as.Date("1974-02-01"), by = "month", length.out = length(ldeaths)) - 1
write.csv(data.frame(date = format(d), deaths = as.numeric(ldeaths)), "ldeaths_month_end.csv",
          row.names = FALSE, quote = FALSE)
