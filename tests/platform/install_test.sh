#!/usr/bin/env bash
# Installs a build into a fresh prefix and runs the installed qtx from another folder on the
# bundled example: its data sets equal those of the build's own qtx, the default repository
# ZUNHELP.QTXDFLT and the reference come from the installation, each example runs alone from
# any folder, and a program copied out alone says what it misses.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"; src="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QTX_HOME="$tmp/home"
fail() { echo "FAIL: $*"; for f in "$tmp"/*/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
qtx="$tmp/prefix/bin/qtx"
for f in bin/qtx lib/qtx/zunqtxdi.so lib/qtx/zunqtxen.so share/qtx/messages/882.msg \
         share/qtx/zunhelp/qtxdflt/catalog.json share/doc/qtx/raruzerir.md share/doc/qtx/examples/diagnose.qtx; do
  [ -e "$tmp/prefix/$f" ] || fail "make install left out $f"
done

# The example, once by the installed qtx and once by the build's, each in a folder of its own.
example() {  # example QTX FOLDER
  mkdir -p "$2"
  cp -r "$tmp/prefix/share/doc/qtx/examples" "$2/examples"
  (cd "$2" && "$1" run examples/diagnose.qtx --work work --log diagnose.log --listing diagnose.lst &&
     "$1" run examples/forecast.qtx --work work --log forecast.log --listing forecast.lst) || fail "the example failed in $2"
}
example "$qtx" "$tmp/installed"
example "$build/qtx" "$tmp/built"
grep -l "not in the message catalog" "$tmp"/*/*.log && fail "a message was missing from the catalogs"
for member in est outfor outstat; do
  cmp -s "$tmp/installed/work/$member.csv" "$tmp/built/work/$member.csv" || fail "$member differs from the build's"
done
grep -q "^AirPassengers,value,1961-12-01,," "$tmp/installed/work/outfor.csv" || fail "no lead rows in outfor"

# Each installed example alone, run where it is from a folder that holds nothing of it: its
# data come from beside the program file, and it writes only into the WORK it is given.
examples="$tmp/prefix/share/doc/qtx/examples"
before=$(find "$examples" | sort)
mkdir "$tmp/elsewhere"
for ex in diagnose forecast; do
  (cd "$tmp/elsewhere" && "$qtx" run "$examples/$ex.qtx" --work "work-$ex" --log "$ex.log" --listing "$ex.lst") ||
    fail "$ex.qtx run alone from another folder failed"
done
grep -q "^AirPassengers,value,diag[0-9]*,,,Y,value,DEPENDENT,0$" "$tmp/elsewhere/work-diagnose/est.csv" ||
  fail "diagnose.qtx alone wrote no list for AirPassengers"
# The README's first forecast of AirPassengers (445.30).
lead1=$(awk -F, '$1 == "AirPassengers" { print $11 }' "$tmp/elsewhere/work-forecast/outsum.csv")
case "$lead1" in 445.297*) ;; *) fail "forecast.qtx alone: AirPassengers' first forecast is '$lead1', not 445.297" ;; esac
[ "$(find "$examples" | sort)" = "$before" ] || fail "an example wrote into the installed examples folder"
[ "$(ls "$tmp/elsewhere" | tr '\n' ' ')" = "diagnose.log diagnose.lst forecast.log forecast.lst work-diagnose work-forecast " ] ||
  fail "an example wrote outside WORK: $(ls "$tmp/elsewhere")"

# Without a repository the engine takes its lists from ZUNHELP.QTXDFLT, the installed one.
cat > "$tmp/installed/default.qtx" <<'PROGRAM'
LIBRARY ex "examples/data";
PROC RARUZERIR DATA=ex.monthly OUTFOR=work.deffor LEAD=3; BY series; ID date INTERVAL=MONTH; FORECAST value; RUN;
PROGRAM
(cd "$tmp/installed" && "$qtx" run default.qtx --work work --log default.log) || fail "the default repository run failed"
[ "$(grep -c '^nottem,value,1940-0[123]-01,,' "$tmp/installed/work/deffor.csv")" = 3 ] || fail "no forecasts from ZUNHELP"

# make run's script shows the README's first forecasts on screen.
shown=$(bash "$src/examples/run.sh" "$build" 2>&1) || fail "examples/run.sh failed: $shown"
echo "$shown" | grep -Eq "^ +AirPassengers +445\.30 +418\.14 +464\.09$" || fail "examples/run.sh shows no forecast: $shown"

"$qtx" version | grep "^RARUZERIR (module zunqtxen) release" >/dev/null || fail "version: $("$qtx" version 2>&1)"
"$qtx" help qtxdiagnose | grep "^## PROC QTXDIAGNOSE" >/dev/null || fail "help qtxdiagnose"
# A topic is named in any case, README (upper case on disk) as listed.
# grep reads all of a page (grep -q would stop at its match, and pipefail fail qtx's write).
"$qtx" help | grep "^  README " >/dev/null || fail "help does not list README"
for topic in README readme; do
  "$qtx" help $topic | grep "^# " >/dev/null || fail "help $topic: $("$qtx" help $topic 2>&1 | head -3)"
done

# The program copied out alone: an error that names what is missing, before any step.
mkdir "$tmp/alone" && cp "$qtx" "$tmp/alone/qtx"
set +e
(cd "$tmp/installed" && "$tmp/alone/qtx" run default.qtx --log "$tmp/alone/alone.log")
status=$?
set -e
[ $status = 2 ] || fail "a lone copy ended with $status"
grep -q "message catalogs of qtx are not in" "$tmp/alone/alone.log" || fail "a lone copy does not say what it misses"
echo "installed qtx ran the example from $tmp/installed"
