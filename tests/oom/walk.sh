#!/usr/bin/env bash
# Fails an allocation once at chosen points of a real qtx run (a forecasting step that replaces
# two data sets of a library, or a diagnosis step that replaces its OUTEST= data set): the
# calls before main, the first ones after it, points spread over the whole run and the last
# ones, where the step's outputs are put in place. Each run must end with an out-of-memory
# error and a non-zero status (never a signal nor a sanitizer report), its data sets all as
# they were (or, failing after the step's commit, all new: never some of each); a run that
# does not fail must equal a clean one.
#   walk.sh QTX PRELOAD SOURCE_DIR [new|malloc]
# new (the default) fails operator new (PRELOAD: libqtx_fail_new.so); malloc fails malloc,
# calloc, realloc and the aligned forms (PRELOAD: libqtx_fail_new.so libqtx_fail_malloc.so, so
# that operator new, which the sanitizer's runtime serves itself, goes through malloc too).
# QTX_WALK_STEP=diagnose walks the diagnosis step in place of the forecasting one.
set -u
qtx="$1"; preload="$2"; src="$3"; kind="${4:-new}"
case "$kind" in
  new) at=QTX_FAIL_NEW_AT; count=QTX_FAIL_NEW_COUNT ;;
  malloc) at=QTX_FAIL_MALLOC_AT; count=QTX_FAIL_MALLOC_COUNT ;;
  *) echo "unknown kind $kind"; exit 2 ;;
esac
step="${QTX_WALK_STEP:-engine}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QTX_HOME="$work/home"
# The sanitizer's runtime need not come first: the hook only wraps malloc.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0"
mkdir -p "$work/lib"
cp "$src/tests/programs/data/monthly.csv" "$work/lib/"
# The data sets each step replaces, and its program: $1 sets the older run (1) or the clean one (3).
if [ "$step" = diagnose ]; then
  outputs="est"
  program() {
    local families="ESM;"; [ "$1" = 3 ] && families="ESM; ARIMAX; UCM;"
    cat > "$work/p.qtx" <<QTX
LIBRARY d "$work/lib";
PROC QTXDIAGNOSE DATA=d.monthly OUTEST=d.est MODELREPOSITORY=work.models;
   BY series;
   ID date INTERVAL=MONTH;
   FORECAST value;
   $families
RUN;
QTX
  }
else
  outputs="outf sums"
  program() {
    cat > "$work/p.qtx" <<QTX
LIBRARY d "$work/lib";
PROC RARUZERIR DATA=d.monthly LEAD=$1 OUTFOR=d.outf OUTSUM=d.sums;
   BY series;
   ID date INTERVAL=MONTH;
   FORECAST value;
RUN;
QTX
  }
fi
# Every output as it stood before (old) or as the clean run left it (new).
same() { for o in $outputs; do cmp -s "$work/lib/$o.csv" "$work/$o.$1.csv" || return 1; done; }
keep() { for o in $outputs; do cp "$work/lib/$o.csv" "$work/$o.$1.csv"; done; }
runs() { "$qtx" run "$work/p.qtx" --work "$work/w" --log "$work/log" >"$work/out" 2>"$work/err"; }
# The data sets as they stand before each run (program 1), and as a clean run leaves them (program 3).
program 1; runs || { echo "the clean run failed"; cat "$work/log"; exit 1; }
keep old
rm -rf "$work/w"  # a WORK repository starts afresh, as at each point
program 3; (export "$count=$work/count" LD_PRELOAD="$preload"; runs) || { echo "the counting run failed"; cat "$work/log"; exit 1; }
keep new
total=$(cat "$work/count")
[ "$total" -gt 1000 ] || { echo "only $total calls counted: the hook is not in place"; exit 1; }
# QTX_WALK_POINTS overrides the points (for a closer look at a stretch); QTX_WALK=full walks
# every call (make fuzz); QTX_WALK_SPREAD sets how many points the sample spreads over the run
# (40), QTX_WALK_EDGE how many of the first and of the last calls it takes (40). The last
# calls are where the outputs are put in place.
spread=${QTX_WALK_SPREAD:-40}
edge=${QTX_WALK_EDGE:-40}
if [ "${QTX_WALK:-}" = full ]; then sample=$(seq 1 "$total")
else sample=$( (seq 1 "$edge"; seq $(( edge + 1 )) $(( total / spread )) "$total"; seq $(( total - edge )) "$total") | sort -nu); fi
points=${QTX_WALK_POINTS:-$sample}
# QTX_WALK_SHARD=I/N walks every N-th point from the I-th (from 0): make test splits a walk into
# shards that run side by side, so that a loaded machine slows each shard, not one long test.
if [ -n "${QTX_WALK_SHARD:-}" ]; then
  shard=${QTX_WALK_SHARD%/*}; shards=${QTX_WALK_SHARD#*/}
  points=$(echo "$points" | awk -v i="$shard" -v n="$shards" '(NR - 1) % n == i')
fi
fail=0
for n in $points; do
  for o in $outputs; do cp "$work/$o.old.csv" "$work/lib/$o.csv"; done
  rm -rf "$work/w"
  (export "$at=$n" LD_PRELOAD="$preload"; runs)
  status=$?
  # A sanitizer that reports after the error was logged still exits 1: look for its report.
  if grep -qE "AddressSanitizer|runtime error:|LeakSanitizer" "$work/err" 2>/dev/null; then
    echo "call $n: a sanitizer report:"; grep -m3 -E "Sanitizer|runtime error:|^ *#[0-9]+ " "$work/err"; fail=1
  fi
  if [ "$status" -eq 0 ]; then
    same new || { echo "call $n: status 0 but the data sets are not the clean run's"; fail=1; }
    continue
  fi
  if [ "$status" -ge 128 ]; then echo "call $n: ended by signal $((status - 128))"; fail=1; fi
  if ! grep -qi "out of memory" "$work/log" "$work/err" 2>/dev/null; then
    echo "call $n: status $status without an out-of-memory error:"; head -3 "$work/log" "$work/err" 2>/dev/null; fail=1
  fi
  # A failure after the step committed (its closing notes, the session's end) leaves the new
  # data sets; never anything between, nor one old and one new.
  same old || same new || { echo "call $n: the data sets are not all the old nor all the new ones"; fail=1; }
done
echo "$(echo "$points" | wc -l) points of $total calls walked"
exit $fail
