# Fixtures and peer values for diag_ucm_events.qtx: events of the unobserved components
# diagnosis are judged in levels, by the UCM itself.
# - ucm_nile.csv: R's Nile. Its 1899 level shift in levels is OLS -247.7778 (s.e. 28.4352,
#   t -8.71; R: lm(Nile ~ I(time(Nile) >= 1899)) gives the same). The diagnosis keeps the shift
#   with a fixed level, a model equal to that regression: the same coefficient and standard
#   error (statsmodels with the shift in the state vector, printed below), forecast 849.9722.
# - ucm_air_ao.csv: AirPassengers with June 1955 raised by a quarter (315 -> 394), an additive
#   outlier that the series' own trend and season hide from a test on its mean. The chosen
#   model (log; stochastic level, fixed slope, stochastic trigonometric season, irregular, the
#   pulse in the state) fitted by statsmodels, and smoothed at qtx's variances: the pulse
#   coefficient, its standard error and the forecasts transformed back with the mean
#   (approximate diffuse start, the 14 diffuse states' observations burnt).
# Run: python3 make_ucm_events_reference.py (needs python3-statsmodels); writes the two CSV files
# and prints, beside qtx's (diag_ucm_events.expect):
#   Nile OLS -247.7777778 s.e. 28.4352017 t -8.71377 forecast 849.9722222
#                                          qtx -247.77778 28.4352017 -8.71, forecast 849.9722
#   Nile state-space shift -247.7777778 s.e. 28.4352017
#   Air at qtx's variances: pulse 0.2226371377 s.e. 0.0277457435, mean forecasts 454.6119527
#     488.0220841                          qtx 0.22263714 0.02774574, 454.6119553 488.0220870
#   Air fitted by statsmodels (llf 229.798870 against 229.798822 at qtx's variances): pulse
#     0.2226748, mean forecasts 454.62883 488.04348 (within 4e-5 relative)
import os
import warnings

import numpy as np
import pandas as pd
import statsmodels.api as sm
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))

yearly = pd.read_csv(os.path.join(here, "ucm_yearly.csv"))
nile = yearly[yearly.series == "Nile"][["date", "value"]]
nile.to_csv(os.path.join(here, "ucm_nile.csv"), index=False)
y = nile.value.values.astype(float)
shift = (pd.to_datetime(nile.date).dt.year.values >= 1899).astype(float)
ols = sm.OLS(y, sm.add_constant(shift)).fit()
print("Nile OLS", ols.params[1], ols.bse[1], "t", ols.tvalues[1], "forecast", ols.params.sum())
# The same model in state-space form (exact diffuse start, the shift in the state) at the
# restricted ML variance SSR / (n - 2), which is what qtx estimates.
m = UnobservedComponents(y, level="fixed intercept", exog=shift, mle_regression=False, use_exact_diffuse=True)
r = m.smooth([ols.ssr / (len(y) - 2)])
print("Nile state-space shift", r.smoothed_state[-1, -1], "s.e.", np.sqrt(r.smoothed_state_cov[-1, -1, -1]))

monthly = pd.read_csv(os.path.join(here, "monthly.csv"))
air = monthly[monthly.series == "AirPassengers"][["date", "value"]].copy()
air.loc[air.date == "1955-06-01", "value"] = 394
air["value"] = air.value.map(lambda v: f"{v:g}")
air.to_csv(os.path.join(here, "ucm_air_ao.csv"), index=False)
z = np.log(air.value.values.astype(float))
pulse = (air.date.values == "1955-06-01").astype(float)
m = UnobservedComponents(z, level="local linear deterministic trend", irregular=True,
                         freq_seasonal=[{"period": 12}], stochastic_freq_seasonal=[True], exog=pulse,
                         mle_regression=False, use_exact_diffuse=False, loglikelihood_burn=14)


def show(label, r):
    f = r.get_forecast(12, exog=np.zeros((12, 1)))
    mean, var = f.predicted_mean, f.var_pred_mean
    print(label, "llf", r.llf, "pulse", r.smoothed_state[-1, -1], "s.e.", np.sqrt(r.smoothed_state_cov[-1, -1, -1]),
          "mean forecasts", np.exp(mean[[0, 11]] + var[[0, 11]] / 2))


r = m.fit(method="lbfgs", maxiter=2000, disp=False)
print("Air variances (irregular, level, season)", r.params)
show("Air fitted", r)
show("Air at qtx's variances", m.smooth([2.40162e-4, 2.97794e-4, 3.5626e-6]))
