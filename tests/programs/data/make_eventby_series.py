# Fixture of diag_eventby.qtx: the series "value" of diag_events.csv (a random walk that shifts
# up by 8 in June 2005) beside "other", a random walk that shifts down by 10 in March 2004.
import csv
import random
random.seed(11)
rows = list(csv.DictReader(open("diag_events.csv")))
level = 50.0
out = ["date,value,other"]
for t, r in enumerate(rows):
    level += random.gauss(0, 1)
    shift = -10.0 if r["date"] >= "2004-03-01" else 0.0
    out.append(f"{r['date']},{r['value']},{level + shift:.3f}")
open("diag_eventby_series.csv", "w").write("\n".join(out) + "\n")

# The same two series as BY groups "a" and "b" of one variable "v", for the BY-group case.
with open("diag_eventby_groups.csv", "w") as f:
    f.write("g,date,v\n")
    for line in out[1:]:
        date, value, _ = line.split(",")
        f.write(f"a,{date},{value}\n")
    for line in out[1:]:
        date, _, other = line.split(",")
        f.write(f"b,{date},{other}\n")
