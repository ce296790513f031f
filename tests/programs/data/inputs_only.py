# An ARIMA(0,1,1) noise plus 2.5 x, a level shift at observation 51 and an outlier at 31:
# writes inputs_only.csv (96 values, 12 months of x beyond them).
import datetime
import random

rng = random.Random(7)
n = 96
x = [rng.gauss(10, 2) for _ in range(n + 12)]
e = [rng.gauss(0, 1) for _ in range(n + 12)]
noise = [0.0] * (n + 12)
for t in range(1, n + 12):
    noise[t] = noise[t - 1] + e[t] - 0.4 * e[t - 1]
y = [100 + noise[t] + 2.5 * x[t] for t in range(n + 12)]
for t in range(50, n + 12):
    y[t] += 8
y[30] += 12
with open("inputs_only.csv", "w") as f:
    f.write("date,y,x\n")
    for t in range(n + 12):
        d = datetime.date(2000 + t // 12, t % 12 + 1, 1)
        f.write(f"{d},{'' if t >= n else round(y[t], 3)},{round(x[t], 3)}\n")
