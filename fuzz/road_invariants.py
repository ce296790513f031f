#!/usr/bin/python3
"""Invariants of the whole road over awkward but legal series.

Writes monthly BY groups (all missing, constant, 1 to 5 values, one value, scales of 1e15 and
1e-12, negative values, zeros, missing runs, a spike, an exact season, an exact line,
intermittent demand, inputs constant, collinear or without a future), diagnoses them with each
family and variant, forecasts them with the repository and with the engine's defaults, and
checks every run: one OUTSUM= row per group, leads for every forecast series (and its status
saying so otherwise), finite forecasts inside their limits, standard errors not negative, leads
near the data's range, the failed count as the outputs show it, no ERROR with exit status 0,
and that TASK=FORECAST from the run's OUTEST= gives the same forecasts.

Not part of `make test` (a minute or two). Usage:
  /usr/bin/python3 fuzz/road_invariants.py build-test/qtx [WORK_FOLDER] [VARIANT...]
Prints each fault found and exits 1 when there is one.
"""
import csv, math, os, random, re, shutil, subprocess, sys, tempfile

LEAD = 6


def groups():
    random.seed(84)
    M = None
    def series(n, f):
        return [f(t) for t in range(n)]
    G = {}
    G['allmiss'] = ([M]*24, None)
    G['const'] = ([5.0]*24, None)
    G['len1'] = ([3.0], None)
    G['len2'] = ([3.0, 4.0], None)
    G['len3'] = ([3.0, 4.0, 6.0], None)
    G['len5'] = ([3.0, 4.0, 6.0, 5.0, 7.0], None)
    G['onevalue'] = ([M]*10 + [7.0] + [M]*13, None)
    G['huge'] = (series(36, lambda t: 1e15*(1+0.1*math.sin(t)+0.01*t)), None)
    G['tiny'] = (series(36, lambda t: 1e-12*(1+0.1*math.sin(t)+0.01*t)), None)
    G['negative'] = (series(36, lambda t: -100+5*math.sin(t)+random.gauss(0,1)), None)
    G['zeros_mixed'] = (series(36, lambda t: 0.0 if t%3==0 else 10+random.gauss(0,1)), None)
    G['leadmiss'] = ([M]*6 + series(30, lambda t: 20+t*0.5+random.gauss(0,1)), None)
    G['trailmiss'] = (series(30, lambda t: 20+t*0.5+random.gauss(0,1)) + [M]*6, None)
    G['innermiss'] = (series(15, lambda t: 20+random.gauss(0,1)) + [M]*6 + series(15, lambda t: 20+random.gauss(0,1)), None)
    G['spike'] = ([10.0]*17 + [1000.0] + [10.0]*18, None)
    G['seasonal'] = (series(48, lambda t: 100+10*math.sin(2*math.pi*t/12)+3*((t%12)==5)), None)
    G['linear'] = (series(36, lambda t: 3+2*t), None)
    G['intermit1'] = ([0.0]*20 + [5.0] + [0.0]*15, None)
    G['intermit'] = (series(48, lambda t: 0.0 if random.random()<0.7 else float(random.randint(1,9))), None)
    G['noisy'] = (series(48, lambda t: 50+random.gauss(0,5)), None)
    G['x_const'] = (series(36, lambda t: 20+random.gauss(0,1)), [4.0]*42)
    G['x_nofuture'] = (series(36, lambda t: 20+2*(t%4)+random.gauss(0,.5)), [float(t%4) for t in range(36)])
    G['x_collinear'] = (series(36, lambda t: 3+2*t+random.gauss(0,.1)), [float(t) for t in range(42)])
    G['x_good'] = (series(36, lambda t: 20+3*(t%5)+random.gauss(0,.5)), [float(t%5) for t in range(42)])
    return G


def write_data(path, only):
    with open(path, 'w') as f:
        f.write('g,date,y,x\n')
        for name, (y, x) in sorted(groups().items()):
            if only and name not in only:
                continue
            for i in range(max(len(y), len(x) if x else 0)):
                yv = y[i] if i < len(y) else None
                xv = x[i] if x and i < len(x) else None
                f.write('%s,%04d-%02d-01,%s,%s\n' % (name, 2010 + i // 12, i % 12 + 1,
                                                    '' if yv is None else repr(yv), '' if xv is None else repr(xv)))


# The diagnosis's statements of each variant.
VARIANTS = {
    'default': '', 'esm': 'ESM;', 'arimax': 'ARIMAX;', 'arimax_x': 'ARIMAX; INPUT x;', 'ucm': 'UCM;',
    'ucm_x': 'UCM; INPUT x;', 'idm': 'IDM;', 'combine': 'ESM; ARIMAX; COMBINE;', 'log': 'TRANSFORM TYPE=LOG;',
    'log_esm': 'ESM; TRANSFORM TYPE=LOG;', 'auto': 'TRANSFORM TYPE=AUTO;',
    'all': 'ESM; ARIMAX; UCM; IDM; COMBINE; INPUT x;',
}


def read(path):
    return list(csv.DictReader(open(path))) if os.path.exists(path) else None


def num(s):
    try:
        return float(s) if s not in (None, '') else None
    except ValueError:
        return None


class Checker:
    def __init__(self, data):
        self.rows = read(data)
        self.values = {}
        for r in self.rows:
            self.values.setdefault(r['g'], []).append((r['date'], num(r['y'])))
        self.faults = []

    def fault(self, variant, text):
        self.faults.append('%s: %s' % (variant, text))
        print('  FAULT', variant, text)

    def engine(self, v, work, tag, fc, sm, steplog):
        """Checks one engine step's OUTFOR= and OUTSUM=; returns each group's predictions."""
        fcr, smr = read(os.path.join(work, fc + '.csv')), read(os.path.join(work, sm + '.csv'))
        if smr is None:
            self.fault(v, tag + ': no OUTSUM= data set')
            return {}
        sums, fors = {}, {}
        for r in smr:
            sums.setdefault(r['g'], []).append(r)
        for r in fcr or []:
            fors.setdefault(r['g'], []).append(r)
        unforecast = 0
        for g, vals in self.values.items():
            rows = sums.get(g, [])
            if len(rows) != 1:
                self.fault(v, '%s: group %s has %d OUTSUM= rows' % (tag, g, len(rows)))
                continue
            status = rows[0]['_STATUS_']
            leads = [num(rows[0].get('_LEAD%d_' % i)) for i in range(1, LEAD + 1)]
            given = [x for x in leads if x is not None]
            if len(given) < LEAD:
                unforecast += 1
                if status in ('0', '3003', '3004', '3007'):
                    self.fault(v, '%s: group %s has status %s but leads %s' % (tag, g, status, leads))
            obs = [y for _, y in vals if y is not None]
            last = max((d for d, y in vals if y is not None), default='')
            future = [r for r in fors.get(g, []) if r['date'] > last]
            for r in fors.get(g, []):
                p, lo, hi, se = (num(r[k]) for k in ('PREDICT', 'LOWER', 'UPPER', 'STD'))
                for name, x in (('PREDICT', p), ('LOWER', lo), ('UPPER', hi), ('STD', se)):
                    if x is not None and not math.isfinite(x):
                        self.fault(v, '%s: %s %s %s is not finite' % (tag, g, r['date'], name))
                if se is not None and se < 0:
                    self.fault(v, '%s: %s %s STD %s' % (tag, g, r['date'], se))
                if None not in (p, lo, hi) and not (lo - 1e-9 * abs(p) <= p <= hi + 1e-9 * abs(p)):
                    self.fault(v, '%s: %s %s LOWER %s PREDICT %s UPPER %s' % (tag, g, r['date'], lo, p, hi))
            if given and obs:
                low, high = min(obs), max(obs)
                span = max(high - low, abs(high), abs(low))
                far = [x for x in given if abs(x - (low + high) / 2) > 50 * span]
                if far:
                    self.fault(v, '%s: %s lead %s far from the data [%s, %s]' % (tag, g, far[0], low, high))
            if given and len(future) < LEAD:
                self.fault(v, '%s: %s has leads but %d OUTFOR= rows past its data' % (tag, g, len(future)))
        m = re.search(r'Series whose forecasting failed: (\d+)', steplog)
        if m and int(m.group(1)) != unforecast:
            self.fault(v, '%s: %s series counted as failed, %d without leads' % (tag, m.group(1), unforecast))
        return {g: [num(r['PREDICT']) for r in fors.get(g, [])] for g in self.values}

    def same(self, v, tag, a, b):
        for g in self.values:
            x, y = a.get(g, []), b.get(g, [])
            if len(x) != len(y) or any((p is None) != (q is None) or (p is not None and abs(p - q) > 1e-6 * max(1, abs(p)))
                                       for p, q in zip(x, y)):
                self.fault(v, '%s: %s forecasts %s, from OUTEST= %s' % (tag, g, x[-LEAD:], y[-LEAD:]))


def program(v):
    inputs = 'INPUT x;' if v.endswith('_x') or v == 'all' else ''
    step = '''PROC RARUZERIR DATA=d.data {src} LEAD={lead} OUTFOR=work.{fc} OUTSUM=work.{sm} {more};
   BY g; ID date INTERVAL=MONTH; FORECAST y{task}; {inputs}
RUN;
'''
    text = '''LIBRARY d ".";
PROC QTXDIAGNOSE DATA=d.data OUTEST=work.dest MODELREPOSITORY=work.models;
   BY g; ID date INTERVAL=MONTH; FORECAST y; {stmts}
RUN;
'''.format(stmts=VARIANTS[v])
    repo = 'MODELREPOSITORY=work.models'
    text += step.format(src='INEST=work.dest ' + repo, lead=LEAD, fc='fc1', sm='sm1', more='OUTEST=work.est1', task='', inputs=inputs)
    text += step.format(src='INEST=work.est1 ' + repo, lead=LEAD, fc='fc2', sm='sm2', more='', task=' / TASK=FORECAST', inputs=inputs)
    if v == 'default':
        text += step.format(src='', lead=LEAD, fc='fc3', sm='sm3', more='OUTEST=work.est3', task='', inputs='')
        text += step.format(src='INEST=work.est3', lead=LEAD, fc='fc4', sm='sm4', more='', task=' / TASK=FORECAST', inputs='')
    return text


def main():
    qtx = os.path.abspath(sys.argv[1])
    top = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else tempfile.mkdtemp(prefix='road-')
    variants = sys.argv[3:] or list(VARIANTS)
    os.makedirs(top, exist_ok=True)
    data = os.path.join(top, 'data.csv')
    write_data(data, os.environ.get('ROAD_GROUPS', '').split())
    c = Checker(data)
    for v in variants:
        d = os.path.join(top, v)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        shutil.copy(data, d)
        open(os.path.join(d, 'p.qtx'), 'w').write(program(v))
        p = subprocess.run([qtx, 'run', 'p.qtx', '--work', 'work', '--log', 'log', '--listing', 'listing'],
                           cwd=d, capture_output=True, text=True)
        log = open(os.path.join(d, 'log')).read()
        print('%s: exit %d' % (v, p.returncode))
        if 'Sanitizer' in p.stderr or 'runtime error' in p.stderr:
            c.fault(v, 'sanitizer: ' + p.stderr[:300])
        # The steps' logs, each ending with its return code.
        steps = [s for s in re.split(r'(?<=ended with return code )(\d+)\.\n', log)]
        steps = [steps[i] for i in range(0, len(steps), 2)]
        diag = steps[0] if steps else ''
        for kind, pattern in (('Warnings', r'(?m)^WARNING'), ('Errors', r'(?m)^ERROR')):
            m = re.search(kind + r' raised by the step: (\d+)', diag)
            if int(m.group(1) if m else 0) != len(re.findall(pattern, diag)):
                c.fault(v, 'diagnosis: %s counted %s, logged %d' % (kind, m.group(1) if m else 0, len(re.findall(pattern, diag))))
        m = re.search(r'diagnosis failed: (\d+)', diag)
        told = len(re.findall(r'(?m)^(WARNING|ERROR)', diag))
        if m and int(m.group(1)) > told:
            c.fault(v, 'diagnosis: %s series failed, %d told' % (m.group(1), told))
        work = os.path.join(d, 'work')
        get = lambda i: steps[i] if i < len(steps) else ''
        a = c.engine(v, work, 'engine', 'fc1', 'sm1', get(1))
        b = c.engine(v, work, 'TASK=FORECAST', 'fc2', 'sm2', get(2))
        c.same(v, 'round trip', a, b)
        if v == 'default':
            a = c.engine(v, work, 'defaults', 'fc3', 'sm3', get(3))
            b = c.engine(v, work, 'defaults TASK=FORECAST', 'fc4', 'sm4', get(4))
            c.same(v, 'defaults round trip', a, b)
        if re.search(r'(?m)^ERROR', log) and p.returncode == 0:
            c.fault(v, 'an ERROR in the log, exit status 0')
    print('%d faults; runs in %s' % (len(c.faults), top))
    return 1 if c.faults else 0


if __name__ == '__main__':
    sys.exit(main())
