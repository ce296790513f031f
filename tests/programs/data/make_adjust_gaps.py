# Makes adjust_gaps.csv: monthly revenue = units x price over 48 months, then 12 future months
# whose price is given for the first 6 only (revenue blank). Units: a level of 400 with a yearly
# season of amplitude 40 and noise of sd 10; price about 10.
import math
import random

random.seed(82)
rows = ["date,revenue,price,fullprice"]
price = 10.0
for k in range(60):
    year, month = 2018 + k // 12, k % 12 + 1
    price = round(max(5.0, price + random.gauss(0, 0.3)), 2)
    units = 400 + 40 * math.sin(2 * math.pi * month / 12) + random.gauss(0, 10)
    revenue = f"{units * price:.2f}" if k < 48 else ""
    given = f"{price}" if k < 54 else ""
    rows.append(f"{year}-{month:02d}-01,{revenue},{given},{price}")
open("adjust_gaps.csv", "w").write("\n".join(rows) + "\n")
