#!/usr/bin/env bash
# The driver keeps the input that crashed, and replays it alone: an abort, and (under the
# sanitizers) a heap read past the end.  driver_check.sh DRIVER_CHECK_PROGRAM SANITIZED(0|1)
set -u
program="$1"; sanitized="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/found"
printf 'fine' > "$work/corpus/a"
kinds="abort"; [ "$sanitized" = 1 ] && kinds="abort heapread"
for kind in $kinds; do
  rm -f "$work/found"/* "$work/corpus/b"
  case $kind in abort) printf 'abort now' > "$work/corpus/b" ;; heapread) printf 'heap read' > "$work/corpus/b" ;; esac
  ASAN_OPTIONS=detect_leaks=0 "$program" "$work/corpus" -artifact_prefix="$work/found/" >"$work/out" 2>&1 &&
    { echo "$kind: the driver did not stop"; exit 1; }
  kept=$(ls "$work/found")
  [ "$(echo "$kept" | wc -w)" = 1 ] || { echo "$kind: kept '$kept'"; cat "$work/out"; exit 1; }
  cmp -s "$work/found/$kept" "$work/corpus/b" || { echo "$kind: the kept input is not the crashing one"; exit 1; }
  grep -q "crashing input kept: $work/found/crash-" "$work/out" || { echo "$kind: the driver did not say where"; exit 1; }
  # Replayed alone, it crashes again; the input that does not crash runs through.
  ASAN_OPTIONS=detect_leaks=0 "$program" "$work/found/$kept" >/dev/null 2>&1 && { echo "$kind: the replay did not crash"; exit 1; }
  "$program" "$work/corpus/a" >/dev/null 2>&1 || { echo "$kind: a fine input failed alone"; exit 1; }
done
echo "the driver keeps and replays: $kinds"
