# The series of diag_ucm_level_alone.qtx: two short random walks (five and three years).
# Run: /usr/bin/python3 make_ucm_level_alone.py > ucm_level_alone.csv
# Prints to stderr, by hand, what the level alone (a random walk without irregular) gives on
# "five": its variance, the mean square of the four differences; its AICC over the one-step
# predictions from the second year on (the previous value), with one parameter.
import math
import sys

series = {"five": [9.833, 9.730, 11.480, 17.187, 19.397], "three": [5.965, 8.612, 13.366]}
print("series,date,value")
for name, values in series.items():
    for t, v in enumerate(values):
        print("%s,%d-01-01,%.3f" % (name, 2000 + t, v))
y = series["five"]
d = [y[t] - y[t - 1] for t in range(1, len(y))]
variance = sum(x * x for x in d) / len(d)
errors = d
n, k = len(errors), 1
sse = sum(e * e for e in errors)
aic = n * math.log(sse / n) + 2 * k
aicc = aic + 2 * k * (k + 1) / (n - k - 1)
print("level variance %.10g aicc %.7g" % (variance, aicc), file=sys.stderr)
