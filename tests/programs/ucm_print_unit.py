# Checks ucm_print_unit.qtx: in the listing of the run with PRINTDETAILS, the series m and p (u
# times k = 2^-30 and 2^40) print u's figures in their unit: the Hessian over the three variances
# divided by k^4 and its inverse times k^4, the log likelihood less 131 ln k (131 values after the
# diffuse start: 144 less level, slope and 11 season states), the diffuse log likelihood and the
# sum of squares unchanged, the variances and their standard errors times k^2 (within the printed
# digits). The forecasts with the print (f) are those without it (g), and m's and p's are u's
# times k.
import csv
import math
import re
import sys

K = {'m': 2.0 ** -30, 'p': 2.0 ** 40}
bad = []
text = open('../listing').read()
run = text.split('The RARUZERIR Procedure')[1]
blocks = {m.group(1): m.group(2) for m in re.finditer(r'-+ series=(\w+) -+\n(.*?)(?=\n-+ series=|\Z)', run, re.S)}


def figures(block):
    def matrix(title):
        part = block.split(title)[1]
        return [[float(v) for v in line.split()[1:]] for line in re.findall(r'^Row\d.*$', part, re.M)[:3]]

    out = {'H': matrix('Hessian At The Optimum\n'), 'G': matrix('Inverse Hessian At The Optimum')}
    for name in ('Log Likelihood', 'Diffuse Log Likelihood', 'Generalized Sum of Squares'):
        out[name] = float(re.search(r'^%s\s+(\S+)$' % name, block, re.M).group(1))
    out['est'] = [(float(r[0]), float(r[1])) for r in re.findall(r'ERROR VARIANCE\s+(\S+)\s+(\S+)', block)]
    return out


def near(got, want, tol):
    return abs(got - want) <= tol * abs(want)


u = figures(blocks['u'])
for name, k in K.items():
    got = figures(blocks[name])
    for i in range(3):
        for j in range(3):
            if not near(got['H'][i][j], u['H'][i][j] / k ** 4, 1e-5):
                bad.append((name, 'H', i, j, got['H'][i][j]))
            if not near(got['G'][i][j], u['G'][i][j] * k ** 4, 1e-5):
                bad.append((name, 'G', i, j, got['G'][i][j]))
    if abs(got['Log Likelihood'] - (u['Log Likelihood'] - 131 * math.log(k))) > 1e-6:
        bad.append((name, 'log likelihood', got['Log Likelihood']))
    for key in ('Diffuse Log Likelihood', 'Generalized Sum of Squares'):
        if got[key] != u[key]:
            bad.append((name, key, got[key]))
    if len(got['est']) != 3 or len(u['est']) != 3:
        bad.append((name, 'estimates', got['est']))
    for (e, s), (ue, us) in zip(got['est'], u['est']):
        if not near(e, ue * k * k, 1e-3) or not near(s, us * k * k, 1e-4):
            bad.append((name, 'estimate', e, s))


def rows(member):
    out = {}
    for r in csv.DictReader(open(member)):
        out.setdefault(r['series'], []).append(r)
    return out


f, g = rows('f.csv'), rows('g.csv')
for name in ('m', 'p', 'u'):
    k = K.get(name, 1.0)
    if len(f.get(name, [])) != len(f['u']) or len(g.get(name, [])) != len(f['u']):
        bad.append((name, 'rows'))
        continue
    for a, b, c in zip(f[name], g[name], f['u']):
        for col in ('PREDICT', 'LOWER', 'UPPER', 'STD'):
            if a[col] != b[col] or (c[col] and not near(float(a[col]), float(c[col]) * k, 1e-9)):
                bad.append((name, a['date'], col, a[col], b[col], c[col]))
if bad:
    for b in bad[:20]:
        print(*b)
    sys.exit(1)
