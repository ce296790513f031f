#!/usr/bin/env python3
"""Reads a CSV file as a plain reader elsewhere would (csv module, float()) and checks that the
named columns hold numbers or empty cells only. Usage: numeric_columns.py FILE MIN_EMPTY COLUMN...
MIN_EMPTY: at least this many empty cells (the failed forecasts) across the columns."""
import csv
import sys

path, min_empty, columns = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
empty = 0
with open(path, newline="") as f:
    for row in csv.DictReader(f):
        for c in columns:
            v = row[c]
            if v == "":
                empty += 1
                continue
            float(v)  # raises on a text such as ".F"
if empty < min_empty:
    sys.exit(f"{path}: {empty} empty cells, expected at least {min_empty}")
