#!/usr/bin/env bash
# Runs the bundled example end to end: qtx with the diagnose program, then the forecasting
# program, its data sets kept
# under build/example-work for a look afterwards.
set -euo pipefail
build="${1:-build}"
cd "$(dirname "$0")/.."
work="$build/example-work"
rm -rf "$work"
mkdir -p "$work"
status=0
"$build/qtx" run examples/diagnose.qtx --work "$work" --listing "$work/listing.txt" --html "$work/report.html" || status=$?
# The forecasting program diagnoses the series again before it forecasts, so that it also runs
# on its own; its lists land on the same entries of the same repository.
if [ "$status" = 0 ]; then
  "$build/qtx" run examples/forecast.qtx --work "$work" --listing "$work/forecast-listing.txt" \
    --html "$work/forecast-report.html" || status=$?
fi
# The first forecasts on screen, as the README shows them: each series' first three leads
# from the forecast summary (its columns found by name in the header row).
if [ "$status" = 0 ] && [ -f "$work/outsum.csv" ]; then
  echo "first forecasts ($work/outsum.csv; every lead with its limits in outfor.csv):"
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; printf "    %-14s %10s %10s %10s\n", "series", "_LEAD1_", "_LEAD2_", "_LEAD3_"; next }
           { printf "    %-14s %10.2f %10.2f %10.2f\n", $col["series"], $col["_LEAD1_"], $col["_LEAD2_"], $col["_LEAD3_"] }' \
    "$work/outsum.csv"
fi
echo "example finished with exit status $status; output in $work"
ls "$work"
exit $status
