#!/usr/bin/python3
"""Products P03, P06 and P11 of bench/accuracy/inputs.py at seed 1 with an input that moves
nothing, junk (standard normal, random.Random(1001)), beside the promotion and the price: the
selection kept junk at delays 6, 2 and 2 (with numerator and denominator terms on two), each
delay's lost first observations lowering its criterion. Writes inputs_junk.csv beside this
script."""
import csv
import os
import random
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
bench = os.path.join(here, "..", "..", "..", "bench", "accuracy", "inputs.py")
with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([sys.executable, bench, "/bin/true", tmp, "--write-only"], check=True,
                   env=dict(os.environ, INPUTS_SEED="1"))
    rows = list(csv.reader(open(os.path.join(tmp, "products.csv"))))
rng = random.Random(1001)
out = [rows[0] + ["junk"]] + [r + ["%.3f" % rng.gauss(0, 1)] for r in rows[1:]]
with open(os.path.join(here, "inputs_junk.csv"), "w", newline="") as f:
    csv.writer(f, lineterminator="\n").writerows([out[0]] + [r for r in out[1:] if r[0] in ("P03", "P06", "P11")])
