#!/usr/bin/env bash
# Runs every libFuzzer target for the given seconds, from a working copy of its seed corpus
# (the seeds in the repository stay as they are), and prints each target's executions.
# A unit may take 120 s: a UCM fit of the seeds takes 15-35 s instrumented on a loaded machine.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
set -u
build="$1"; seconds="$2"; shift 2
targets="${*:-program csv xml catalog model inest inevent external userfunc score ucmspec}"
src=$(cd "$(dirname "$0")" && pwd)
status=0
for t in $targets; do
  work="$build/corpus-$t"; findings="$build/findings-$t"
  mkdir -p "$work" "$findings"
  log="$build/fuzz-$t.log"
  "$build/fuzz/fuzz_$t" "$work" "$src/corpus/$t" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=4096 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1
  rc=$?
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  if [ $rc -eq 0 ]; then
    echo "fuzz_$t: ${execs:-?} executions in ${seconds} s, no finding"
  else
    echo "fuzz_$t: FINDING after ${execs:-?} executions (exit $rc); see $log and $findings/"
    status=1
  fi
done
exit $status
