# MacKinnon (2010) p-values of tau from statsmodels, for a loose check of the simulated tables
# (urt_pvalues.txt: name, tau, nobs, p).   /usr/bin/python3 make_urt_pvalues.py  (in tests/arima/data)
from statsmodels.tsa.adfvalues import mackinnonp
rows = []
for reg, name in (("n", "zero"), ("c", "single"), ("ct", "trend")):
    for tau in (-4.0, -3.5, -3.0, -2.5, -2.0, -1.5, -1.0, 0.0):
        rows.append(f"{name} {tau} {mackinnonp(tau, regression=reg):.6f}")
open("urt_pvalues.txt", "w").write("\n".join(rows) + "\n")
