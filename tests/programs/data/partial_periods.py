# Makes partial_daily.csv (daily sales from 2022-01-20 to 2024-03-10: the first and last months
# covered in part) and partial_monthly.csv (monthly sales from 2021-01 to 2023-11: the last
# quarter covered in part), and prints the whole periods' totals with their range: a forecast
# of the totals lies within it, and the partial periods' sums lie far below it.
import csv, datetime, math, os
here = os.path.dirname(os.path.abspath(__file__))

def noise(i):  # a fixed pattern in [-1, 1): no random state
    return ((i * 7919) % 1000) / 500.0 - 1.0

day0, day1 = datetime.date(2022, 1, 20), datetime.date(2024, 3, 10)
rows, months = [], {}
d, i = day0, 0
while d <= day1:
    v = round(110 + 4 * math.sin(2 * math.pi * d.timetuple().tm_yday / 365.25) + 6 * noise(i), 2)
    rows.append((d.isoformat(), v))
    months.setdefault((d.year, d.month), []).append(v)
    d += datetime.timedelta(days=1)
    i += 1
with open(os.path.join(here, "partial_daily.csv"), "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["date", "sales"])
    w.writerows(rows)
whole = {k: sum(v) for k, v in months.items() if k not in ((2022, 1), (2024, 3))}
print("daily: partial 2022-01 %.2f (%d days), 2024-03 %.2f (%d days)" % (
    sum(months[(2022, 1)]), len(months[(2022, 1)]), sum(months[(2024, 3)]), len(months[(2024, 3)])))
print("daily: %d whole months, totals %.2f to %.2f" % (len(whole), min(whole.values()), max(whole.values())))

rows, quarters = [], {}
for k in range(35):  # 2021-01 .. 2023-11
    y, m = 2021 + k // 12, k % 12 + 1
    v = round(270 + 25 * math.sin(2 * math.pi * m / 12) + 3 * k + 8 * noise(k + 11), 2)
    rows.append(("%04d-%02d-01" % (y, m), v))
    quarters.setdefault((y, (m - 1) // 3 + 1), []).append(v)
with open(os.path.join(here, "partial_monthly.csv"), "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["date", "sales"])
    w.writerows(rows)
whole = {k: sum(v) for k, v in quarters.items() if len(v) == 3}
print("monthly: partial 2023Q4 %.2f (%d months); %d whole quarters, totals %.2f to %.2f" % (
    sum(quarters[(2023, 4)]), len(quarters[(2023, 4)]), len(whole), min(whole.values()), max(whole.values())))
print("monthly: last whole quarters %s" % ", ".join("%dQ%d %.2f" % (k[0], k[1], whole[k]) for k in sorted(whole)[-4:]))
