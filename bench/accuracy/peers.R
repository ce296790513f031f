# Forecasts of the accuracy benchmark's series by R's forecast package: ets, auto.arima, thetaf
# and snaive, each fit on a series without its last h values and forecasting those h.
# Run: Rscript bench/accuracy/peers.R DATA_DIR OUT_DIR
# Writes OUT_DIR/peer_forecasts.csv (series,method,step,forecast) and OUT_DIR/peer_runs.csv
# (series,method,seconds,error): seconds is the elapsed time of the fit and the forecast;
# OUT_DIR/peer_versions.txt names the versions of R and of the forecast package.
suppressPackageStartupMessages(library(forecast))
args <- commandArgs(TRUE)
data_dir <- args[1]
out_dir <- args[2]
set.seed(1)   # nothing here draws random numbers; the seed makes sure of the same figures

catalog <- read.csv(file.path(data_dir, "catalog.csv"), stringsAsFactors = FALSE)
methods <- list(
  ets = function(y, h) forecast(ets(y), h = h)$mean,
  auto.arima = function(y, h) forecast(auto.arima(y), h = h)$mean,
  thetaf = function(y, h) thetaf(y, h = h)$mean,
  snaive = function(y, h) snaive(y, h = h)$mean
)

tables <- list()
values_of <- function(interval) {
  if (is.null(tables[[interval]]))
    tables[[interval]] <<- read.csv(file.path(data_dir, paste0(interval, ".csv")),
                                    stringsAsFactors = FALSE)
  tables[[interval]]
}

fc_rows <- list()
run_rows <- list()
for (i in seq_len(nrow(catalog))) {
  s <- catalog[i, ]
  d <- values_of(s$interval)
  v <- d$value[d$series == s$series]
  h <- s$holdout
  y <- ts(v[seq_len(length(v) - h)], frequency = s$season)
  for (m in names(methods)) {
    err <- ""
    fc <- rep(NA_real_, h)
    t <- system.time(fc <- tryCatch(as.numeric(methods[[m]](y, h)), error = function(e) {
      err <<- conditionMessage(e)
      rep(NA_real_, h)
    }))[["elapsed"]]
    fc_rows[[length(fc_rows) + 1]] <- data.frame(series = s$series, method = m, step = seq_len(h),
                                                 forecast = format(fc, digits = 15, trim = TRUE))
    run_rows[[length(run_rows) + 1]] <- data.frame(series = s$series, method = m, seconds = t,
                                                   error = err)
  }
}
write.csv(do.call(rbind, fc_rows), file.path(out_dir, "peer_forecasts.csv"), row.names = FALSE)
write.csv(do.call(rbind, run_rows), file.path(out_dir, "peer_runs.csv"), row.names = FALSE)
writeLines(sprintf("R %s, forecast %s", paste(R.version$major, R.version$minor, sep = "."),
                   packageVersion("forecast")), file.path(out_dir, "peer_versions.txt"))
