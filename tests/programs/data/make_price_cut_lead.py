#!/usr/bin/python3
"""Series A and B of promo_price.csv: FLAT keeps A's sales and promotion with its price held at
10 over the 60 months of history and cut by 15% (to 8.5) over the 12 months of the lead; MOVING
is B as it is, its price varying. Writes price_cut_lead.csv beside this script."""
import csv
import os

here = os.path.dirname(os.path.abspath(__file__))
rows = []
for r in csv.DictReader(open(os.path.join(here, "promo_price.csv"))):
    if r["series"] == "A":
        rows.append(("FLAT", r["date"], r["sales"], r["promo"], "10" if r["sales"] else "8.5"))
    elif r["series"] == "B":
        rows.append(("MOVING", r["date"], r["sales"], r["promo"], r["price"]))
with open(os.path.join(here, "price_cut_lead.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["series", "date", "sales", "promo", "price"])
    w.writerows(rows)
