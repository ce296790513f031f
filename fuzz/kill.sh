#!/usr/bin/env bash
# Kills an engine run and a diagnose run at random moments, N times each (SIGKILL), and checks
# after each kill that every output data set is the one the run replaced or the one a clean run
# writes (read as the reader reads it: a sidecar naming a kept generation reads that one), that
# the repository's earlier entries are as they were, that once the library is opened again the
# step's data sets are all old or all new, that the next run succeeds with the clean
# run's outputs, and that no temporary file of the killed run is left after it.
# With KILL_MODE=ucm both runs fit only unobserved components models, over more series: the
# diagnosis writes a UCM specification per series into its repository, the engine its
# forecasts, estimates, components and score entries.
# With KILL_MODE=two a second writer runs at the same time over the same library (the older
# input, to its end) while the first is killed: the second must succeed, and once the library
# is opened again the step's data sets are all one run's (old or new), never a mix of the two.
# The diagnosis's estimates name repository entries (whose names the two runs share out between
# them): they are compared by the entries they select (est.canon), with the outliers beside them.
# KILL_KINDS=diagnose (or engine) kills that run only.
# Usage: [KILL_MODE=ucm|two] [KILL_KINDS=engine|diagnose] fuzz/kill.sh BUILD_DIR [N] [SEED]
set -u
build=$(cd "$1" && pwd); kills="${2:-50}"; seed="${3:-$$}"
qtx="$build/qtx"
src=$(cd "$(dirname "$0")/.." && pwd)
RANDOM=$seed
top=$(mktemp -d); [ -n "${KEEP:-}" ] && echo "folder: $top"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$top"' EXIT
export QTX_HOME="$top/home"

# The fixture: a monthly series (its older version is the first thirty months) with external
# forecasts, and a repository holding a list of every family.
mkdir -p "$top/in" "$top/m"
cp "$src"/tests/programs/models/*.xml "$top/m/"
cp "$src/tests/programs/data/ucm_models/SEASLEVEL.xml" "$top/m/"
cat >"$top/m/ALLFAM.xml" <<'EOF'
<ModelSelection name="ALLFAM">
<ModelSpec file="ESMBEST"/>
<ModelSpec file="AIRLINE"/>
<ModelSpec file="SEASLEVEL"/>
<ModelSpec file="IDMBEST"/>
<ModelSpec file="EXTV">
<External>
<Dataset predict="Fc"/>
</External>
</ModelSpec>
<ModelSpec file="COMB"/>
</ModelSelection>
EOF
cat >"$top/m/LEVELCYCLE.xml" <<'EOF'
<UCMSpec version="1.0" name="LEVELCYCLE" label="Level, slope and a cycle." systemLabel="x">
<UCMSpecTable numIndependent="0">
<Dependent>
</Dependent>
<Trend>
<Level/>
<Slope/>
</Trend>
<Irregular/>
<Cycle nCycles="1">
<CycleTerm index="1"/>
</Cycle>
</UCMSpecTable>
</UCMSpec>
EOF
cat >"$top/m/UCMONLY.xml" <<'EOF'
<ModelSelection name="UCMONLY">
<ModelSpec file="SEASLEVEL"/>
<ModelSpec file="LEVELCYCLE"/>
</ModelSelection>
EOF
series="a b"
[ "${KILL_MODE:-}" = ucm ] && series="a b c d e f g h"
python3 - "$top/in" $series <<'EOF'
import sys
for name, months in (("older", 30), ("current", 36)):
    with open(f"{sys.argv[1]}/{name}.csv", "w") as f:
        f.write("s,date,v,fc\n")
        for s in sys.argv[2:]:
            for i in range(months):
                v = 100 + 2 * i + (i * 7 % 12) + (5 if s == "b" else 3 * (ord(s) - ord("a")) * (i % 5))
                f.write(f"{s},{2018 + i // 12}-{i % 12 + 1:02d}-01,{v},{v + i % 3 - 1}\n")
EOF

engine='PROC RARUZERIR DATA=in.@ LEAD=6 MODELREPOSITORY=m GLOBALSELECTION=ALLFAM OUTFOR=out.f OUTEST=out.e
  OUTSTATSELECT=out.sel OUTSUM=out.sum SCOREREPOSITORY=out.scores;
  BY s; ID date INTERVAL=MONTH; FORECAST v; EXTERNAL fc; SCORE; RUN;'
diagnose='PROC QTXDIAGNOSE DATA=in.@ OUTEST=out.est MODELREPOSITORY=out.models OUTOUTLIER=out.outl;
  BY s; ID date INTERVAL=MONTH; FORECAST v; ARIMAX OUTLIER=(TYPE=(AO LS) MAXNUM=2); UCM; RUN;'

if [ "${KILL_MODE:-}" = ucm ]; then
  engine='PROC RARUZERIR DATA=in.@ LEAD=6 MODELREPOSITORY=m GLOBALSELECTION=UCMONLY OUTFOR=out.f OUTEST=out.e
    OUTCOMPONENT=out.comp OUTSTATSELECT=out.sel SCOREREPOSITORY=out.scores;
    BY s; ID date INTERVAL=MONTH; FORECAST v; SCORE; RUN;'
  diagnose='PROC QTXDIAGNOSE DATA=in.@ OUTEST=out.est MODELREPOSITORY=out.models;
    BY s; ID date INTERVAL=MONTH; FORECAST v; UCM; RUN;'
fi

# The state of out/ as the reader sees it, one line a file: data sets resolved through their
# kept generation, temporary files listed as such.
state() {
  python3 - "$1" <<'EOF'
import hashlib, json, os, re, sys
out = sys.argv[1]
files = {}
for d, _, names in os.walk(out):
    for n in names:
        p = os.path.join(d, n)
        files[os.path.relpath(p, out)] = open(p, "rb").read()
for name in list(files):
    m = re.match(r"(.*\.csv)\.([0-9a-f]+)\.kept$", name)
    if not m:
        continue
    sidecar = files.get(m.group(1)[:-4] + ".json", b"")
    try:
        check = json.loads(sidecar).get("csvCheck")
    except ValueError:
        check = None
    if check == m.group(2):
        files[m.group(1)] = files.pop(name)
for name in sorted(files):
    kind = "temporary" if re.search(r"\.(tmp|part|kept|journal)$", name) or ".catalog.lock" in name else "file"
    if kind == "temporary" and ".catalog.lock" in name:
        continue
    print(kind, name, hashlib.sha1(files[name]).hexdigest())
# The diagnosis's estimates name the repository's entries, whose names depend on what other
# runs claimed: est.canon is est.csv with each entry name replaced by the content of the entry
# it names (the names inside it replaced likewise), so that two runs' estimates compare by
# what they select.
entries = {n[len("models/"):-len(".xml")]: files[n].decode("utf-8", "replace")
           for n in files if n.startswith("models/") and n.endswith(".xml")}
def canon(name, seen=()):
    if name in seen or name not in entries:
        return name
    def swap(m):
        other = m.group(0)
        return "SELF" if other == name else canon(other, seen + (name,))
    text = re.sub(r"\b(" + "|".join(map(re.escape, sorted(entries, key=len, reverse=True))) + r")\b", swap, entries[name])
    return hashlib.sha1(text.encode()).hexdigest()
if "est.csv" in files and entries:
    rows = files["est.csv"].decode("utf-8", "replace").splitlines()
    head = rows[0].split(",") if rows else []
    at = head.index("_SELECT_") if "_SELECT_" in head else -1
    out_rows = [rows[0]] if rows else []
    for row in rows[1:]:
        cells = row.split(",")
        if 0 <= at < len(cells):
            cells[at] = canon(cells[at])
        out_rows.append(",".join(cells))
    print("file", "est.canon", hashlib.sha1("\n".join(out_rows).encode()).hexdigest())
EOF
}

prepare() {  # prepare DIR PROGRAM MEMBER
  sed "s/@/$3/" >"$1/p.qtx" <<<"LIBRARY in \"$top/in\"; LIBRARY m \"$top/m\"; LIBRARY out \"$1/out\"; $2"
}
run() {  # run DIR PROGRAM MEMBER
  prepare "$@"
  (cd "$1" && exec "$qtx" run p.qtx --work "$1/work" --log "$1/log" --listing "$1/listing" 2>"$1/stderr")
}

failures=0
for kind in ${KILL_KINDS:-engine diagnose}; do
  program=${!kind}
  base="$top/$kind"; mkdir -p "$base/old/out" "$base/new"
  run "$base/old" "$program" older || { echo "$kind: the older run failed"; cat "$base/old/log"; exit 1; }
  cp -a "$base/old/out" "$base/new/"
  start=$(date +%s%N)
  run "$base/new" "$program" current || { echo "$kind: the clean run failed"; cat "$base/new/log"; exit 1; }
  millis=$(( ($(date +%s%N) - start) / 1000000 ))
  state "$base/old/out" >"$base/old.state"
  state "$base/new/out" >"$base/new.state"
  passed=0
  for ((k = 1; k <= kills; ++k)); do
    d="$base/k"; rm -rf "$d"; mkdir -p "$d"; cp -a "$base/old/out" "$d/"
    wait_ms=$(( RANDOM * millis / 32768 ))
    # qtx itself in the background (exec), so that the kill reaches it.
    prepare "$d" "$program" current
    (cd "$d" && exec "$qtx" run p.qtx --work "$d/work" --log "$d/log" --listing "$d/listing" 2>"$d/stderr") &
    pid=$!
    if [ "${KILL_MODE:-}" = two ]; then
      b="$d/b"; mkdir -p "$b"
      sed "s/@/older/" >"$b/p.qtx" <<<"LIBRARY in \"$top/in\"; LIBRARY m \"$top/m\"; LIBRARY out \"$d/out\"; $program"
      (cd "$b" && exec "$qtx" run p.qtx --work "$b/work" --log "$b/log" --listing "$b/listing" 2>"$b/stderr") &
      bpid=$!
    fi
    sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    ok=1
    if [ "${KILL_MODE:-}" = two ]; then
      wait "$bpid" || { echo "kill $k ($kind at ${wait_ms} ms): the second writer failed"; cat "$b/log"; ok=0; }
      grep -q "Sanitizer" "$b/stderr" && { echo "kill $k ($kind): a sanitizer reported"; cat "$b/stderr"; ok=0; }
    fi
    state "$d/out" >"$d/killed.state"
    # Each data set is old or new; earlier repository entries are intact.
    while read -r what name hash; do
      [ "$what" = temporary ] && continue
      case "$name" in
        */catalog.json) continue ;;
        */*) old=$(grep " $name " "$base/old.state" | awk '{print $3}')
             [ -n "$old" ] && [ "$old" != "$hash" ] && { echo "kill $k ($kind at ${wait_ms} ms): $name changed"; ok=0; } ;;
        e.*|est.*) [ "${KILL_MODE:-}" = two ] && continue  # they name the second writer's entries
           grep -q "^file $name $hash\$" "$base/old.state" "$base/new.state" ||
             { echo "kill $k ($kind at ${wait_ms} ms): $name is neither old nor new"; ok=0; } ;;
        *) grep -q "^file $name $hash\$" "$base/old.state" "$base/new.state" ||
             { echo "kill $k ($kind at ${wait_ms} ms): $name is neither old nor new"; ok=0; } ;;
      esac
    done <"$d/killed.state"
    while read -r what name hash; do
      grep -q " $name " "$d/killed.state" || { echo "kill $k ($kind at ${wait_ms} ms): $name was lost"; ok=0; }
    done <"$base/old.state"
    # Opening the library completes a replacement stopped between its renames: then the step's
    # data sets are all old or all new, never some of each. (Repository entries, and the
    # estimates naming them, are compared by name: see below.)
    echo "LIBRARY out \"$d/out\";" >"$d/open.qtx"
    (cd "$d" && "$qtx" run open.qtx --work "$d/work" --log "$d/open.log" 2>>"$d/stderr") ||
      { echo "kill $k ($kind at ${wait_ms} ms): opening the library failed"; cat "$d/open.log"; ok=0; }
    state "$d/out" >"$d/opened.state"
    named='^file (e|est)\.(csv|json) '
    sets() { grep "^file [^/]*$" "$1" | sed -E "s/($named).*/\1/"; }
    if ! diff <(sets "$d/opened.state") <(sets "$base/old.state") >/dev/null &&
       ! diff <(sets "$d/opened.state") <(sets "$base/new.state") >/dev/null; then
      echo "kill $k ($kind at ${wait_ms} ms): the data sets are neither all old nor all new:"
      diff <(sets "$d/opened.state") <(sets "$base/old.state"); ok=0
    fi
    # The next run succeeds, writes what a clean run writes, and leaves no temporary file.
    if ! run "$d" "$program" current; then
      echo "kill $k ($kind at ${wait_ms} ms): the next run failed"; cat "$d/log"; ok=0
    fi
    state "$d/out" >"$d/next.state"
    if grep -q "^temporary" "$d/next.state"; then
      echo "kill $k ($kind at ${wait_ms} ms): temporary files left after the next run:"; grep "^temporary" "$d/next.state"; ok=0
    fi
    # (Repository entries are named after those a killed run left: the estimates that name
    # them are compared by name only.)
    if ! diff <(grep -v "/" "$d/next.state" | sed -E "s/($named).*/\1/") \
              <(grep -v "/" "$base/new.state" | sed -E "s/($named).*/\1/") >/dev/null; then
      echo "kill $k ($kind at ${wait_ms} ms): the next run's data sets differ from a clean run's"; ok=0
    fi
    if grep -q "Sanitizer" "$d/stderr"; then echo "kill $k ($kind): a sanitizer reported"; cat "$d/stderr"; ok=0; fi
    [ $ok -eq 1 ] && passed=$((passed + 1)) || failures=$((failures + 1))
  done
  echo "$kind: $passed of $kills kills passed (runs of ${millis} ms, seed $seed)"
done
[ $failures -eq 0 ]
