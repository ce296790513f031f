# Fits per second of R's HoltWinters on the benchmark's series (one series a line of the file
# named by the first argument, values separated by commas), the second argument giving how
# many series to fit. Prints "MODEL fits-per-second" lines.
args <- commandArgs(TRUE)
lines <- readLines(args[1])
count <- min(as.integer(args[2]), length(lines))
series <- lapply(lines[seq_len(count)], function(l) ts(as.numeric(strsplit(l, ",")[[1]]), frequency = 12))
rate <- function(fit) {
  # A fit whose optimiser gives up still counts: R stops with an error there.
  t <- system.time(for (y in series) try(fit(y), silent = TRUE))[["elapsed"]]
  count / t
}
cat("SIMPLE", rate(function(y) HoltWinters(y, beta = FALSE, gamma = FALSE)), "\n")
cat("LINEAR", rate(function(y) HoltWinters(y, gamma = FALSE)), "\n")
cat("SEASONAL", rate(function(y) HoltWinters(y, beta = FALSE)), "\n")
cat("MULTSEASONAL", rate(function(y) HoltWinters(y, beta = FALSE, seasonal = "multiplicative")), "\n")
cat("ADDWINTERS", rate(function(y) HoltWinters(y)), "\n")
cat("WINTERS", rate(function(y) HoltWinters(y, seasonal = "multiplicative")), "\n")
