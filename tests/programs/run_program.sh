#!/usr/bin/env bash
# Runs one program through qtx and checks it against <program>.expect:
#   first line "exit N" (or "exit N html": with the HTML report); every further line is a text that must appear in the log,
#   or, after "!", a text that must not; "@member.csv text" is a text that must appear in
#   that file of the WORK library (a data set the program wrote); "=text" a text that must
#   appear in the listing; "%command" a shell command run in the WORK library's folder that must
#   succeed (a check of a data set's values); "~member.csv key column value tolerance" a number
#   of that data set within a relative tolerance (check_value.py: key is the row's leading
#   fields, comma-separated, in double quotes if it holds a blank; a tolerance ending in "+" or "-" also passes any value above or
#   below, for a fitted optimum better than the reference's). A value taken from R or
#   statsmodels comes from the script beside the fixture, its printed output kept beside it
#   as <script>.out.
set -u
here=$(cd "$(dirname "$0")" && pwd)
qtx="$1"; program="$2"
expect="${program%.qtx}.expect"
dir=$(dirname "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The user library (ZUNUSER) lives in the test's folder, never in the real home folder.
export QTX_HOME="$work/home"
# The program runs on a copy of its folder, so a program that writes where it reads can never
# change the fixtures.
cp -r "$dir" "$work/src"
cd "$work/src"
# Under the sanitizers leaks are checked too (at exit); what a sanitizer reports fails the
# test whatever the exit status (a leak in a run that exits 1 would otherwise pass unseen).
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# "exit N html": the run writes its HTML report too, to report.html beside the WORK folder.
report=()
case "$(head -n1 "$expect")" in *" html") report=(--html "$work/report.html") ;; esac
"$qtx" run "$(basename "$program")" --work "$work/work" --log "$work/log" --listing "$work/listing" "${report[@]}" 2>"$work/stderr"
status=$?
cat "$work/stderr" >&2
want=$(head -n1 "$expect" | sed 's/^exit //; s/ html$//')
fail=0
if [ "$status" != "$want" ]; then echo "exit status $status, expected $want"; fail=1; fi
while IFS= read -r line; do
  [ -z "$line" ] && continue
  if [ "${line:0:1}" = "@" ]; then
    file="${line%% *}"; file="$work/work/${file:1}"; text="${line#* }"
    if ! grep -qF -- "$text" "$file" 2>/dev/null; then echo "missing from ${file##*/}: $text"; fail=1; fi
  elif [ "${line:0:1}" = "=" ]; then
    if ! grep -qF -- "${line:1}" "$work/listing" 2>/dev/null; then echo "missing from listing: ${line:1}"; fail=1; fi
  elif [ "${line:0:1}" = "~" ]; then
    if ! python3 "$here/check_value.py" --line "$work/work" "${line:1}"; then fail=1; fi
  elif [ "${line:0:1}" = "%" ]; then
    if ! (cd "$work/work" && bash -c "${line:1}"); then echo "check failed: ${line:1}"; fail=1; fi
  elif [ "${line:0:1}" = "!" ]; then
    if grep -qF -- "${line:1}" "$work/log"; then echo "unexpected in log: ${line:1}"; fail=1; fi
  elif ! grep -qF -- "$line" "$work/log"; then
    echo "missing from log: $line"; fail=1
  fi
done < <(tail -n +2 "$expect")
if grep -q "Sanitizer" "$work/stderr"; then echo "a sanitizer reported a fault (above)"; fail=1; fi
if [ $fail -ne 0 ]; then echo "--- log ---"; cat "$work/log"; fi
exit $fail
