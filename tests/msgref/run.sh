#!/usr/bin/env bash
# The message reference tools on a small catalog and source: the generated names, the rewrite of
# the bare pairs (twice, to show a second run changes nothing) and the faults the check reports.
# Usage: run.sh <make_message_refs> <repository root>
set -euo pipefail
gen=$1
root=$2
here=$root/tests/msgref
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -r "$here/fixture/." "$tmp"
mv "$tmp/src/calls.cpp.txt" "$tmp/src/calls.cpp"
"$gen" "$tmp/platform/messages" "$tmp/message_refs.h"
grep '^#define' "$tmp/message_refs.h" | diff -u "$here/expected/names.txt" -
script=$root/tools/msgref/message_refs.py
python3 "$script" convert --header "$tmp/message_refs.h" "$tmp" >/dev/null
diff -u "$here/expected/calls.cpp.txt" "$tmp/src/calls.cpp"
python3 "$script" convert --header "$tmp/message_refs.h" "$tmp" >/dev/null
diff -u "$here/expected/calls.cpp.txt" "$tmp/src/calls.cpp"
status=0
python3 "$script" check --header "$tmp/message_refs.h" "$tmp" >"$tmp/check.txt" 2>/dev/null || status=$?
[ "$status" = 1 ] || { echo "check ended with $status, not 1"; exit 1; }
diff -u "$here/expected/check.txt" "$tmp/check.txt"
echo "message references: all as expected"
