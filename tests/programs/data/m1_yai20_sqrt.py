# Mean and standard error of the square-root model's forecast of M1's YAI20 at its second lead
# (1994), from the root's forecast m and standard error s that its 95% limits give:
# sqrt(LOWER) = m - z s and sqrt(UPPER) = m + z s. The series' value is the square of the root's
# non-negative part; its mean and variance by a fine trapezoid rule over the normal density.
# Run: python3 data/m1_yai20_sqrt.py (output kept in data/m1_yai20_sqrt.py.out).
import math

z = 1.959963984540054
lower, upper = 0.18055553440197933, 2.743588366032543  # the qtx run's 1994 limits
m = (math.sqrt(upper) + math.sqrt(lower)) / 2
s = (math.sqrt(upper) - math.sqrt(lower)) / (2 * z)
steps, e2, e4 = 400000, 0.0, 0.0
h = 24.0 / steps
for i in range(steps + 1):
    u = -12 + i * h
    r = max(0.0, m + s * u) ** 2
    w = math.exp(-0.5 * u * u) / math.sqrt(2 * math.pi) * h * (0.5 if i in (0, steps) else 1.0)
    e2 += w * r
    e4 += w * r * r
print("m %.10f s %.10f" % (m, s))
print("PREDICT %.10f STD %.10f" % (e2, math.sqrt(e4 - e2 * e2)))
print("folded m^2 + s^2 %.10f" % (m * m + s * s))
