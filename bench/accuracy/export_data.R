# Writes the accuracy benchmark's series into bench/accuracy/data/: the monthly, quarterly and
# yearly series of R's datasets package with at least 4 seasons beyond the hold-out, and the
# series of examples/data/, each kept once. One long CSV per interval (series,date,value) and catalog.csv with
# each series' interval, length, hold-out, season length, source and title.
# Run from the repository root: Rscript bench/accuracy/export_data.R
# A series equal to an earlier one (same dates and values) is kept once, under the first name
# (R's before the examples'), with every source.

out_dir <- "bench/accuracy/data"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

season_of <- c(monthly = 12, quarterly = 4, yearly = 1, daily = 7)
holdout_of <- c(monthly = 24, quarterly = 8, yearly = 6, daily = 14)
# Long enough: the hold-out plus 4 seasons (4 years for yearly data, 4 weeks for daily).
long_enough <- function(interval, n) n >= holdout_of[[interval]] + 4 * season_of[[interval]]

series <- list()   # each: id, interval, dates, values, source, title
skipped <- character()

add <- function(id, interval, dates, values, source, title) {
  series[[length(series) + 1]] <<- list(id = id, interval = interval, dates = dates,
                                        values = values, source = source, title = title)
}

# A series equal to one already kept (same dates and values) adds its source to that one.
add_unique <- function(id, interval, dates, values, source, title) {
  for (i in seq_along(series)) {
    s <- series[[i]]
    if (identical(s$dates, dates) && identical(s$values, values)) {
      series[[i]]$source <<- paste(s$source, source, sep = "; ")
      return(invisible())
    }
  }
  add(id, interval, dates, values, source, title)
}

# --- R's datasets package ---------------------------------------------------------------
rv <- paste(R.version$major, R.version$minor, sep = ".")
items <- data(package = "datasets")$results
for (k in seq_len(nrow(items))) {
  item <- items[k, "Item"]
  name <- sub(" .*", "", item)          # "BJsales.lead (BJsales)" -> "BJsales.lead"
  obj <- tryCatch(get(name, envir = as.environment("package:datasets")), error = function(e) NULL)
  if (is.null(obj) || !is.ts(obj)) next
  f <- frequency(obj)
  interval <- if (f == 12) "monthly" else if (f == 4) "quarterly" else if (f == 1) "yearly" else NA
  if (is.na(interval)) { skipped <- c(skipped, sprintf("%s: frequency %g", name, f)); next }
  t0 <- start(obj)
  # Frequency-1 series numbered from 1 (WWWusage, lh, BJsales) are not yearly; treering's
  # years begin at -6000, before any calendar date.
  if (interval == "yearly" && t0[1] < 1000) {
    skipped <- c(skipped, sprintf("%s: frequency 1 starting at %d, not calendar years", name, t0[1]))
    next
  }
  cols <- if (is.matrix(obj)) colnames(obj) else NA
  for (col in cols) {
    v <- if (is.na(col)) as.numeric(obj) else as.numeric(obj[, col])
    id <- if (is.na(col)) name else paste(name, col, sep = ".")
    # Seatbelts' law is the 0/1 indicator of the 1983 seat-belt law, an input rather than a
    # series to forecast: all zero before the hold-out.
    if (id == "Seatbelts.law") { skipped <- c(skipped, sprintf("%s: a 0/1 law indicator", id)); next }
    if (anyNA(v)) { skipped <- c(skipped, sprintf("%s: missing values", id)); next }
    if (!long_enough(interval, length(v))) {
      skipped <- c(skipped, sprintf("%s: %d observations, too short", id, length(v))); next
    }
    step <- 12 / f                      # months per observation
    first <- t0[1] * 12 + (t0[2] - 1) * step
    months <- first + (seq_along(v) - 1) * step
    dates <- sprintf("%04d-%02d-01", as.integer(months %/% 12), as.integer(months %% 12 + 1))
    add_unique(id, interval, dates, v, sprintf("R %s datasets::%s%s", rv, name,
                                        if (is.na(col)) "" else sprintf("[, \"%s\"]", col)),
        items[k, "Title"])
  }
}

# --- examples/data/ -----------------------------------------------------------------------
interval_of_dates <- function(d) {
  gap <- as.numeric(median(diff(as.Date(d))))
  if (gap == 1) "daily" else if (gap >= 28 && gap <= 31) "monthly"
  else if (gap >= 89 && gap <= 92) "quarterly" else if (gap >= 365 && gap <= 366) "yearly" else NA
}
add_example <- function(file, id, dates, values, what) {
  interval <- interval_of_dates(dates)
  if (is.na(interval)) { skipped <- c(skipped, sprintf("%s: no known interval", id)); return() }
  src <- sprintf("examples/data/%s %s", file, what)
  if (anyNA(values)) { skipped <- c(skipped, sprintf("%s: missing values", id)); return() }
  if (!long_enough(interval, length(values))) {
    skipped <- c(skipped, sprintf("%s: %d observations, too short", id, length(values))); return()
  }
  add_unique(id, interval, dates, values, src, "")
}
for (file in sort(list.files("examples/data", pattern = "\\.csv$"))) {
  d <- read.csv(file.path("examples/data", file), stringsAsFactors = FALSE)
  stem <- sub("\\.csv$", "", file)
  if ("series" %in% names(d)) {          # long: one BY group per series
    for (s in unique(d$series)) {
      g <- d[d$series == s, ]
      add_example(file, paste(stem, s, sep = "."), g$date, as.numeric(g$value),
                  sprintf("series=%s", s))
    }
  } else {                               # wide: one column per series
    for (col in setdiff(names(d), "date"))
      add_example(file, paste(stem, col, sep = "."), d$date, as.numeric(d[[col]]),
                  sprintf("column %s", col))
  }
}

# --- write ----------------------------------------------------------------------------------
fmt <- function(x) format(x, digits = 15, trim = TRUE, scientific = FALSE)
ids <- vapply(series, `[[`, "", "id")
stopifnot(!anyDuplicated(ids))
unlink(file.path(out_dir, "*.csv"))
for (interval in names(season_of)) {
  sel <- Filter(function(s) s$interval == interval, series)
  if (!length(sel)) next
  rows <- do.call(rbind, lapply(sel, function(s)
    data.frame(series = s$id, date = s$dates, value = vapply(s$values, fmt, ""),
               row.names = NULL)))
  write.csv(rows, file.path(out_dir, paste0(interval, ".csv")), row.names = FALSE, quote = TRUE)
}
catalog <- do.call(rbind, lapply(series, function(s) data.frame(
  series = s$id, interval = s$interval, n = length(s$values),
  holdout = holdout_of[[s$interval]], season = season_of[[s$interval]],
  source = s$source, title = s$title)))
write.csv(catalog, file.path(out_dir, "catalog.csv"), row.names = FALSE, quote = TRUE)
writeLines(c("Series left out:", paste0("  ", skipped)), file.path(out_dir, "skipped.txt"))
cat(sprintf("export: %d series (%s) written to %s; %d left out (see skipped.txt)\n",
            nrow(catalog), paste(sprintf("%s %d", names(table(catalog$interval)),
                                         table(catalog$interval)), collapse = ", "),
            out_dir, length(skipped)))
