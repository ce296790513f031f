"""Checks an OUTSTATSELECT= data set against the Model Selection tables of the listing: the same
candidates in the same order for each series (BY group), each row's statistic the table's (to
the printed digits; missing where the table shows "."), and YES where the table says Yes.
Usage: check_select_rows.py data.csv listing statistic [by-variable]"""
import csv
import re
import sys

path, listing, statistic = sys.argv[1:4]
by = sys.argv[4] if len(sys.argv) > 4 else None
rows = list(csv.DictReader(open(path)))
names = {r['_MODEL_'] for r in rows}
table, group, heading, inTable = [], None, False, 0
for line in open(listing):
    m = re.search(r'-- (\w+)=(\S+) --', line)
    if m:
        group = m.group(2)
    if line.startswith('Model Selection Based on'):
        heading, inTable = True, 0
        continue
    fields = line.split()
    if heading and fields and fields[0] in names and len(fields) >= 2:
        mark = fields[2] if len(fields) > 2 and fields[2] in ('Yes', 'No', 'Excluded') else ''
        table.append((group, fields[0], fields[1], mark))
        inTable += 1
    elif heading and not line.strip() and inTable:
        heading = False
got = [((r[by] if by else None), r['_MODEL_']) for r in rows]
want = [(g, m) for g, m, _, _ in table]
assert got == want, (got, want)
for r, (g, m, printed, mark) in zip(rows, table):
    value = r[statistic]
    if printed == '.':
        assert value == '', (g, m, value)
    else:
        digits = len(printed.split('.')[1]) if '.' in printed else 0
        assert abs(float(value) - float(printed)) <= 0.5 * 10 ** -digits + 1e-12, (g, m, value, printed)
    assert (r['_SELECTED_'] == 'YES') == (mark == 'Yes'), (g, m, r['_SELECTED_'], mark)
print('%d rows agree' % len(rows))
