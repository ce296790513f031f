#!/usr/bin/env python3
"""Cases of check_value.py on one small data set: what passes, what fails and why."""
import contextlib
import io
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_value  # noqa: E402
from check_value import check  # noqa: E402

ROWS = "_NAME_,date,PREDICT,LOGLIK\nsales,2012-07-01,262.7752,-10.5\nsales,2012-08-01,,-9\nlead,2012-07-01,0,0\n"

# key, column, expected, tolerance, the start of the failure (None: passes)
CASES = [
    ("sales,2012-07-01", "PREDICT", "262.7751780", "1e-6", None),
    ("sales,2012-07-01", "PREDICT", "262.7", "1e-6", "PREDICT of row 'sales,2012-07-01' is 262.7752"),
    ("lead,2012-07-01", "PREDICT", "0", "1e-9", None),  # absolute at 0
    ("lead,2012-07-01", "PREDICT", "0.001", "1e-9", "PREDICT of row"),
    ("sales,2012-08-01", "PREDICT", "1", "1", "PREDICT of row 'sales,2012-08-01' is '', not a number"),
    ("sales", "PREDICT", "1", "1", "2 rows"),
    ("sales,2012-09-01", "PREDICT", "1", "1", "0 rows"),
    ("sales,2012-07-01", "STD", "1", "1", "no column STD"),
    # One-sided: a higher log likelihood passes with "+", a lower one does not.
    ("sales,2012-07-01", "LOGLIK", "-10.6", "1e-9+", None),
    ("sales,2012-07-01", "LOGLIK", "-10.4", "1e-9+", "LOGLIK of row"),
    ("sales,2012-07-01", "LOGLIK", "-10.4", "1e-9-", None),
    ("sales,2012-07-01", "LOGLIK", "x", "1e-9", "expected value 'x'"),
    ("sales,2012-07-01", "LOGLIK", "-10.5", "-1", "expected value -10.5 and tolerance -1"),
]


def main():
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "t.csv")
        with open(path, "w") as f:
            f.write(ROWS)
        bad = []
        for key, column, expected, tolerance, want in CASES:
            got = check(path, key, column, expected, tolerance)
            if (want is None) != (got is None) or (want and not got.startswith(want)):
                bad.append(f"{key} {column} {expected} {tolerance}: got {got!r}, want {want!r}")
        if check(os.path.join(d, "none.csv"), "", "PREDICT", "1", "1") is None:
            bad.append("a missing file passed")
        # An .expect line: a key with a blank in quotes; a line without its five fields fails.
        with open(os.path.join(d, "c.csv"), "w") as f:
            f.write("_NAME_,_COMP_,_PREDICT_\nsales,Smoothed Level,170.1\n")
        for line, want in [('c.csv "sales,Smoothed Level" _PREDICT_ 170.1 1e-9', 0),
                           ("c.csv sales,Smoothed Level _PREDICT_ 170.1 1e-9", 1),
                           ("c.csv sales _PREDICT_ 170.1", 1)]:
            with contextlib.redirect_stdout(io.StringIO()):
                got = check_value.main(["check_value.py", "--line", d, line])
            if got != want:
                bad.append(f"{line}: status {got}, want {want}")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
