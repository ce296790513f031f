# Makes the fixtures of diag_arimax_settings: two simulated ARMA series whose diagnosis
# changes with IDENTIFYORDER= and DETECT=, and a random walk led by a stationary input.
import random

random.seed(11)
series = {}
for k in range(20):
    y = [0.0] * 5
    e = [0.0] * 5
    a1 = random.uniform(-0.5, 0.6)
    a2 = random.uniform(-0.3, 0.3)
    a3 = random.uniform(0.0, 0.4)
    m1 = random.uniform(-0.5, 0.5)
    for t in range(160):
        ee = random.gauss(0, 1)
        y.append(a1 * y[-1] + a2 * y[-2] + a3 * y[-3] + ee + m1 * e[-1])
        e.append(ee)
    series[k] = y[45:]
with open("diag_arimax_orders.csv", "w") as f:
    f.write("series,date,value\n")
    for name, k in (("aic", 1), ("lags", 7)):
        for i, v in enumerate(series[k]):
            f.write(f"{name},{1990 + i // 12}-{i % 12 + 1:02d}-01,{v + 20:.4f}\n")

random.seed(5)
x = [0.0]
for t in range(1, 130):
    x.append(0.5 * x[-1] + random.gauss(0, 1))
walk = [0.0]
for t in range(1, 130):
    walk.append(walk[-1] + random.gauss(0, 2))
with open("diag_arimax_input.csv", "w") as f:
    f.write("date,y,x\n")
    for t in range(130):
        v = 50 + walk[t] + 3 * (x[t - 2] if t >= 2 else 0)
        f.write(f"{2000 + t // 12}-{t % 12 + 1:02d}-01,{v:.4f},{x[t]:.4f}\n")
