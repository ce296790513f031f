# Forecasts of the accuracy benchmark's series by R's forecast package: ets, auto.arima, thetaf
# and snaive, each fit on a series' training part and forecasting its h hold-out values.
# Run: Rscript bench/accuracy/peers.R INPUT_CSV OUT_DIR
# INPUT_CSV holds series,season,holdout,value: each series' training part in order.
# Writes OUT_DIR/peer_forecasts.csv (series,method,step,forecast), OUT_DIR/peer_runs.csv
# (series,method,seconds,model,error): seconds is the elapsed time of the fit and the forecast,
# model what the method chose; OUT_DIR/peer_versions.txt names the versions of R and of the
# forecast package. The series are fitted on every core (parallel::mclapply).
suppressPackageStartupMessages({ library(forecast); library(parallel) })
args <- commandArgs(TRUE)
input <- read.csv(args[1], stringsAsFactors = FALSE)
out_dir <- args[2]
set.seed(1)   # nothing here draws random numbers; the seed makes sure of the same figures

describe_arima <- function(fit) {
  o <- arimaorder(fit)
  s <- if (length(o) > 3 && o[4] + o[5] + o[6] > 0)
    sprintf("(%d,%d,%d)%d", o[4], o[5], o[6], o[7]) else ""
  sprintf("ARIMA(%d,%d,%d)%s", o[1], o[2], o[3], s)
}
methods <- list(
  ets = function(y, h) { fit <- ets(y); list(fc = forecast(fit, h = h)$mean, model = fit$method) },
  auto.arima = function(y, h) {
    fit <- auto.arima(y)
    list(fc = forecast(fit, h = h)$mean, model = describe_arima(fit))
  },
  thetaf = function(y, h) list(fc = thetaf(y, h = h)$mean, model = "theta"),
  snaive = function(y, h) list(fc = snaive(y, h = h)$mean, model = "seasonal naive")
)

names_in_order <- unique(input$series)
one_series <- function(name) {
  rows <- input[input$series == name, ]
  h <- rows$holdout[1]
  y <- ts(rows$value, frequency = rows$season[1])
  fc_rows <- list()
  run_rows <- list()
  for (m in names(methods)) {
    err <- ""
    res <- list(fc = rep(NA_real_, h), model = "")
    t <- system.time(res <- tryCatch(methods[[m]](y, h), error = function(e) {
      err <<- conditionMessage(e)
      list(fc = rep(NA_real_, h), model = "")
    }))[["elapsed"]]
    fc_rows[[m]] <- data.frame(series = name, method = m, step = seq_len(h),
                               forecast = format(as.numeric(res$fc), digits = 15, trim = TRUE))
    run_rows[[m]] <- data.frame(series = name, method = m, seconds = t, model = res$model,
                                error = err)
  }
  list(fc = do.call(rbind, fc_rows), runs = do.call(rbind, run_rows))
}
results <- mclapply(names_in_order, one_series, mc.cores = max(1L, detectCores()))
write.csv(do.call(rbind, lapply(results, `[[`, "fc")), file.path(out_dir, "peer_forecasts.csv"),
          row.names = FALSE)
write.csv(do.call(rbind, lapply(results, `[[`, "runs")), file.path(out_dir, "peer_runs.csv"),
          row.names = FALSE)
writeLines(sprintf("R %s, forecast %s", paste(R.version$major, R.version$minor, sep = "."),
                   packageVersion("forecast")), file.path(out_dir, "peer_versions.txt"))
