# AirPassengers' 144 values on weekly dates ending on Saturdays from 1999-01-02: a week-end
# time axis for ALIGN=END (data/air_week_end.csv). The expected outlier dates are the first
# date plus (observation - 1) weeks.
import csv
import datetime

rows = [x for x in csv.DictReader(open("monthly.csv")) if x["series"] == "AirPassengers"]
first = datetime.date(1999, 1, 2)
with open("air_week_end.csv", "w") as f:
    f.write("date,value\n")
    for i, x in enumerate(rows):
        f.write("%s,%s\n" % ((first + datetime.timedelta(weeks=i)).isoformat(), x["value"]))
