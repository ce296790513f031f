# Peer forecasts of BJsales on its leading indicator three periods back, local linear trend
# with the indicator as a regression effect in the state: fit on the first 140 values, forecast
# 10. Run: python3 make_bjsales_ucm.py (needs python3-statsmodels); the values printed are the
# ones in tests/platform/test_ext_ucm.cpp (LeadingIndicatorThroughTheProvider).
import os
import numpy as np
from statsmodels.tsa.statespace.structural import UnobservedComponents

here = os.path.dirname(os.path.abspath(__file__))
y = np.loadtxt(os.path.join(here, 'BJsales.txt'))
x = np.loadtxt(os.path.join(here, 'BJsales.lead.txt'))
X, Y = x[:-3], y[3:]  # row t holds the indicator of t - 3
model = UnobservedComponents(Y[:137], level='local linear trend', exog=X[:137], mle_regression=False)
fit = model.fit(disp=False, maxiter=2000)
forecast = fit.get_forecast(10, exog=X[137:147].reshape(-1, 1)).predicted_mean
print(', '.join('%.4f' % v for v in forecast))
