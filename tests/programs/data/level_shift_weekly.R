# R's forecasts for eng_level_shift_weekly beside the values that followed (products
# level_shift_w7 and level_shift_w12 of bench/accuracy/products.py at seed 7101, renamed A and B).
# Run from tests/programs: Rscript data/level_shift_weekly.R > data/level_shift_weekly.R.out
suppressMessages(library(forecast))
d <- read.csv("data/level_shift_weekly.csv")
truth <- list(
  productA = c(1007.9, 992.9, 1001.8, 1031.0, 1041.6, 1002.0, 995.3, 1010.7, 996.1, 993.9, 1036.0, 990.7, 984.2),
  productB = c(1293.6, 1387.3, 1282.5, 1329.8, 1316.0, 1334.0, 1297.1, 1286.7, 1350.9, 1369.5, 1327.9, 1302.1, 1266.8))
for (s in names(truth)) {
  y <- ts(d$sales[d$series == s], frequency = 52)
  e <- suppressWarnings(ets(y))
  a <- auto.arima(y)
  cat(s, "\n")
  cat("  ets", e$method, ":", sprintf("%.1f", forecast(e, h = 13)$mean), "\n")
  cat("  auto.arima", as.character(a), ":", sprintf("%.1f", forecast(a, h = 13)$mean), "\n")
  cat("  actual:", sprintf("%.1f", truth[[s]]), "\n")
  cat("  seasonal naive:", sprintf("%.1f", as.numeric(y)[53:65]), "\n")
}
