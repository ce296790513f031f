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
# The engine then forecasts with what the diagnose step stored.
if [ "$status" = 0 ]; then
  "$build/qtx" run examples/forecast.qtx --work "$work" --listing "$work/forecast-listing.txt" \
    --html "$work/forecast-report.html" || status=$?
fi
echo "example finished with exit status $status; output in $work"
ls "$work"
exit $status
