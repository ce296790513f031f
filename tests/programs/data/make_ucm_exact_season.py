# The series of diag_ucm_exact_season.qtx: a 12-month pattern (summing to 0) about 100, six
# years with no noise; SEAS repeats it, TRSEAS adds an exact trend of 0.5 a month.
# Run: /usr/bin/python3 make_ucm_exact_season.py > ucm_exact_season.csv
# Prints to stderr the exact continuation over 2006, the forecasts the model must give.
import sys

pattern = [3, -1, 4, 1, -5, 9, -2, 6, -5, 3, -5, -8]
print("series,date,value")
for name, slope in (("SEAS", 0.0), ("TRSEAS", 0.5)):
    for t in range(84):
        value = 100 + slope * t + pattern[t % 12]
        if t < 72:
            print("%s,%d-%02d-01,%g" % (name, 2000 + t // 12, t % 12 + 1, value))
        else:
            print("%s 2006-%02d-01 %g" % (name, t % 12 + 1, value), file=sys.stderr)
