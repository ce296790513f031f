#!/usr/bin/env python3
"""Checks one number of a data set against an expected value within a stated tolerance.

    check_value.py FILE KEY COLUMN EXPECTED TOLERANCE
    check_value.py --line FOLDER "MEMBER KEY COLUMN EXPECTED TOLERANCE"

The second form reads an .expect line's fields as a shell would split them (a key with blanks
in double quotes), the member in FOLDER.

FILE is a CSV data set with a header line. KEY picks the one row whose leading fields are the
comma-separated values of KEY (an empty KEY picks the only row). COLUMN names the column.
TOLERANCE is relative to EXPECTED (absolute when EXPECTED is 0). A TOLERANCE ending in "+"
also passes any value above EXPECTED, one ending in "-" any value below: a fitted optimum
that is better than the reference's (a higher log likelihood, a lower criterion) passes.
Prints why it failed and exits 1; exits 0 silently on a pass.
"""
import csv
import math
import os
import shlex
import sys


def check(path, key, column, expected, tolerance):
    side = ""
    if tolerance.endswith(("+", "-")):
        side, tolerance = tolerance[-1], tolerance[:-1]
    try:
        want, rtol = float(expected), float(tolerance)
    except ValueError:
        return f"expected value '{expected}' or tolerance '{tolerance}' is not a number"
    if not (math.isfinite(want) and math.isfinite(rtol) and rtol >= 0):
        return f"expected value {expected} and tolerance {tolerance} must be finite, the tolerance >= 0"
    try:
        with open(path, newline="") as f:
            rows = list(csv.reader(f))
    except OSError as e:
        return f"cannot read {path}: {e.strerror}"
    if not rows:
        return f"{path} is empty"
    header = rows[0]
    if column not in header:
        return f"no column {column} in {path} (columns: {','.join(header)})"
    keys = next(csv.reader([key])) if key else []
    found = [r for r in rows[1:] if r[:len(keys)] == keys]
    if len(found) != 1:
        return f"{len(found)} rows of {path} start with '{key}', expected 1"
    text = found[0][header.index(column)]
    try:
        got = float(text)
    except ValueError:
        return f"{column} of row '{key}' is '{text}', not a number"
    if math.isnan(got):
        return f"{column} of row '{key}' is missing"
    allowed = rtol * abs(want) if want != 0 else rtol
    if side == "+" and got >= want:
        return None
    if side == "-" and got <= want:
        return None
    if abs(got - want) <= allowed:
        return None
    return (f"{column} of row '{key}' is {got!r}, expected {want!r} within {rtol:g} relative"
            + (f" (or {'above' if side == '+' else 'below'})" if side else ""))


def main(argv):
    if len(argv) == 4 and argv[1] == "--line":
        try:
            fields = shlex.split(argv[3])
        except ValueError as e:
            fields = [str(e)]
        if len(fields) != 5:
            print(f"malformed value check (member key column value tolerance): {argv[3]}")
            return 1
        argv = [argv[0], os.path.join(argv[2], fields[0])] + fields[1:]
    if len(argv) != 6:
        print("usage: check_value.py FILE KEY COLUMN EXPECTED TOLERANCE", file=sys.stderr)
        return 2
    why = check(*argv[1:])
    if why:
        print(why)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
