# Two monthly series of 48 values: A on a scale of 1e150 (its squares overflow), B the same
# shape on a scale of 1; diag_huge_values_b.csv holds B alone.
import math

def rows(name, scale):
    for i in range(48):
        v = scale * (1 + 0.1 * math.sin(i) + i * 0.01 + (0.05 if i % 12 == 3 else 0))
        yield '%s,%d-%02d-01,%r\n' % (name, 2000 + i // 12, i % 12 + 1, v)

with open('diag_huge_values.csv', 'w') as f:
    f.write('series,date,value\n')
    f.writelines(rows('A', 1e150))
    f.writelines(rows('B', 1.0))
with open('diag_huge_values_b.csv', 'w') as f:
    f.write('series,date,value\n')
    f.writelines(rows('B', 1.0))
