# Checks ucm_print_unit.qtx: in the listings of the runs with PRINTDETAILS, the series m and p (u
# times k = 2^-30 and 2^40) print u's figures in their unit: the Hessian over the variances
# divided by k^4 and its inverse times k^4, the log likelihood less n ln k (n values after the
# diffuse start: 131 = 144 less level, slope and 11 season states; 142 = 144 less the level and
# the input's coefficient), the diffuse log likelihood less r ln k (r its terms less its resolved
# elements: 0, and 5 with the input that is 0 at first: 7 values before both are resolved), the
# sum of squares unchanged, the variances and their standard errors times k^2 (within the
# printed digits). The forecasts with the print are those without it, and m's and p's are u's
# times k. The model the diagnosis chose has a level and a season variance (its irregular ends
# at its boundary 0 and goes).
import csv
import math
import re
import sys

K = {'m': 2.0 ** -30, 'p': 2.0 ** 40}
bad = []
# The two runs with the print, in order (the runs without it print nothing).
runs = [r for r in open('../listing').read().split('The RARUZERIR Procedure') if 'Hessian At The Optimum' in r]


def figures(block):
    def matrix(title, end):
        part = block.split(title)[1].split(end)[0]
        return [[float(v) for v in line.split()[1:]] for line in re.findall(r'^Row\d.*$', part, re.M)]

    out = {'H': matrix('Hessian At The Optimum\n', 'Inverse Hessian'),
           'G': matrix('Inverse Hessian At The Optimum', 'Likelihood At The Optimum')}
    for name in ('Log Likelihood', 'Diffuse Log Likelihood', 'Generalized Sum of Squares'):
        out[name] = float(re.search(r'^%s\s+(\S+)$' % name, block, re.M).group(1))
    out['est'] = [(float(r[0]), float(r[1])) for r in re.findall(r'ERROR VARIANCE\s+(\S+)\s+(\S+)', block)]
    return out


def near(got, want, tol):
    return abs(got - want) <= tol * abs(want)


def check(run, size, used, degrees):
    blocks = {m.group(1): m.group(2) for m in re.finditer(r'-+ series=(\w+) -+\n(.*?)(?=\n-+ series=|\Z)', run, re.S)}
    u = figures(blocks['u'])
    if len(u['H']) != size or len(u['est']) != size:
        bad.append(('u', 'size', len(u['H']), len(u['est'])))
        return
    for name, k in K.items():
        got = figures(blocks[name])
        for key, power in (('H', -2), ('G', 2)):
            if len(got[key]) != size:
                bad.append((name, key, 'rows', len(got[key])))
                continue
            for i in range(size):
                for j in range(size):
                    if not near(got[key][i][j], u[key][i][j] * k ** (2 * power), 1e-5):
                        bad.append((name, key, i, j, got[key][i][j]))
        for key, count in (('Log Likelihood', used), ('Diffuse Log Likelihood', degrees)):
            if abs(got[key] - (u[key] - count * math.log(k))) > 1e-6:
                bad.append((name, key, got[key], u[key]))
        if got['Generalized Sum of Squares'] != u['Generalized Sum of Squares']:
            bad.append((name, 'sum of squares', got['Generalized Sum of Squares']))
        if len(got['est']) != size:
            bad.append((name, 'estimates', got['est']))
        for (e, s), (ue, us) in zip(got['est'], u['est']):
            if not near(e, ue * k * k, 1e-3) or not near(s, us * k * k, 1e-4):
                bad.append((name, 'estimate', e, s))


def rows(member):
    out = {}
    for r in csv.DictReader(open(member)):
        out.setdefault(r['series'], []).append(r)
    return out


def forecasts(with_print, without):
    f, g = rows(with_print), rows(without)
    for name in ('m', 'p', 'u'):
        k = K.get(name, 1.0)
        if len(f.get(name, [])) != len(f['u']) or len(g.get(name, [])) != len(f['u']):
            bad.append((with_print, name, 'rows'))
            continue
        for a, b, c in zip(f[name], g[name], f['u']):
            for col in ('PREDICT', 'LOWER', 'UPPER', 'STD'):
                if a[col] != b[col] or (a[col] == '') != (c[col] == '') or (
                        c[col] and not near(float(a[col]), float(c[col]) * k, 1e-9)):
                    bad.append((with_print, name, a['date'], col, a[col], b[col], c[col]))


if len(runs) != 2:
    bad.append(('runs with the print', len(runs)))
else:
    check(runs[0], 2, 131, 0)
    check(runs[1], 2, 142, 5)
forecasts('f.csv', 'g.csv')
forecasts('fx.csv', 'gx.csv')
if bad:
    for b in bad[:20]:
        print(*b)
    sys.exit(1)
