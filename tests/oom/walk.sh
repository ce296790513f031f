#!/usr/bin/env bash
# Fails operator new once at chosen points of a real qtx run (a forecasting step that replaces
# two data sets of a library): the calls before main, the first ones after it, points spread
# over the whole run and the last ones, where the step's outputs are put in place. Each run must
# end with an out-of-memory error and a non-zero status (never a signal nor a sanitizer report),
# its data sets both as they were (or, failing after the step's commit, both new: never one of
# each); a run that does not fail must equal a clean one.
#   walk.sh QTX FAIL_NEW_LIBRARY SOURCE_DIR
set -u
qtx="$1"; preload="$2"; src="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QTX_HOME="$work/home"
# The sanitizer's runtime need not come first: the hook only wraps malloc.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0"
mkdir -p "$work/lib"
cp "$src/tests/programs/data/monthly.csv" "$work/lib/"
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
runs() { "$qtx" run "$work/p.qtx" --work "$work/w" --log "$work/log" >"$work/out" 2>"$work/err"; }
# The data set as it stands before each run (LEAD=1), and as a clean run leaves it (LEAD=3).
program 1; runs || { echo "the clean run failed"; cat "$work/log"; exit 1; }
cp "$work/lib/outf.csv" "$work/old.csv"; cp "$work/lib/sums.csv" "$work/oldsums.csv"
program 3; QTX_FAIL_NEW_COUNT="$work/count" LD_PRELOAD="$preload" runs || { echo "the counting run failed"; exit 1; }
cp "$work/lib/outf.csv" "$work/new.csv"; cp "$work/lib/sums.csv" "$work/newsums.csv"
total=$(cat "$work/count")
[ "$total" -gt 1000 ] || { echo "only $total calls counted: the hook is not in place"; exit 1; }
# QTX_WALK_POINTS overrides the points (for a closer look at a stretch); QTX_WALK=full walks
# every call (make fuzz). The sample takes the last calls too: that is where the outputs are put in place.
if [ "${QTX_WALK:-}" = full ]; then sample=$(seq 1 "$total"); else sample=$( (seq 1 40; seq 41 $(( total / 40 )) "$total"; seq $(( total - 40 )) "$total") | sort -nu); fi
points=${QTX_WALK_POINTS:-$sample}
fail=0
for n in $points; do
  cp "$work/old.csv" "$work/lib/outf.csv"; cp "$work/oldsums.csv" "$work/lib/sums.csv"
  rm -rf "$work/w"
  QTX_FAIL_NEW_AT=$n LD_PRELOAD="$preload" runs
  status=$?
  # A sanitizer that reports after the error was logged still exits 1: look for its report.
  if grep -qE "AddressSanitizer|runtime error:|LeakSanitizer" "$work/err" 2>/dev/null; then
    echo "call $n: a sanitizer report:"; grep -m3 -E "Sanitizer|runtime error:|^ *#[0-9]+ " "$work/err"; fail=1
  fi
  if [ "$status" -eq 0 ]; then
    cmp -s "$work/lib/outf.csv" "$work/new.csv" && cmp -s "$work/lib/sums.csv" "$work/newsums.csv" ||
      { echo "call $n: status 0 but the data sets are not the clean run's"; fail=1; }
    continue
  fi
  if [ "$status" -ge 128 ]; then echo "call $n: ended by signal $((status - 128))"; fail=1; fi
  if ! grep -qi "out of memory" "$work/log" "$work/err" 2>/dev/null; then
    echo "call $n: status $status without an out-of-memory error:"; head -3 "$work/log" "$work/err" 2>/dev/null; fail=1
  fi
  # A failure after the step committed (its closing notes, the session's end) leaves the new
  # data sets; never anything between, nor one old and one new.
  { cmp -s "$work/lib/outf.csv" "$work/old.csv" && cmp -s "$work/lib/sums.csv" "$work/oldsums.csv"; } ||
    { cmp -s "$work/lib/outf.csv" "$work/new.csv" && cmp -s "$work/lib/sums.csv" "$work/newsums.csv"; } ||
    { echo "call $n: the data sets are not both the old nor both the new ones"; fail=1; }
done
echo "$(echo "$points" | wc -l) points of $total calls walked"
exit $fail
