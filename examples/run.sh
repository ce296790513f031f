#!/usr/bin/env bash
# Runs the bundled example end to end: qtx with the example program, its data sets kept
# under build/example-work for a look afterwards.
set -euo pipefail
build="${1:-build}"
cd "$(dirname "$0")/.."
work="$build/example-work"
rm -rf "$work"
mkdir -p "$work"
status=0
"$build/qtx" run examples/diagnose.qtx --work "$work" --listing "$work/listing.txt" --html "$work/report.html" || status=$?
echo "example finished with exit status $status; output in $work"
ls "$work"
exit $status
