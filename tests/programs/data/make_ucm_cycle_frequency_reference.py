# Peer values for the cycle-frequency step of eng_ucm_maximum.qtx (statsmodels): the maximum
# log-likelihood of a level + damped cycle + irregular for each series of
# ucm_cycle_frequency.csv (make_ucm_cycle_frequency.py), every variance, the damping and the
# frequency free. The state set-up is qtx's (as in make_ucm_maximum_reference.py): the level
# exact diffuse, the cycle's two states from their stationary distribution. The best of starts
# spread over the frequencies (0.1, 3) and two methods; the reference is llf + d ln(2 pi) / 2,
# qtx's log-likelihood counting the constant of the diffuse observations too.
# Run: /usr/bin/python3 make_ucm_cycle_frequency_reference.py (needs python3-statsmodels).
import os
import warnings

import numpy as np
import pandas as pd
from statsmodels.tsa.statespace.initialization import Initialization
from statsmodels.tsa.statespace.structural import UnobservedComponents

warnings.simplefilter("ignore")
here = os.path.dirname(os.path.abspath(__file__))


class StationaryCycle(UnobservedComponents):
    def initialize_default(self, approximate_diffuse_variance=None):
        init = Initialization(self.k_states)
        init.set((0, 1), "diffuse")
        init.set((1, 3), "stationary")
        self.ssm.initialization = init


rng = np.random.default_rng(1)
d = pd.read_csv(os.path.join(here, "ucm_cycle_frequency.csv"))
for name, g in d.groupby("series", sort=False):
    m = StationaryCycle(g.value.to_numpy(float), level="llevel", cycle=True, stochastic_cycle=True, damped_cycle=True,
                        use_exact_diffuse=True)
    best = None
    for k, w in enumerate(np.linspace(0.1, 3.0, 12)):
        p = np.array(m.start_params, float)
        for i, par in enumerate(m.param_names):
            if par.startswith("sigma2") and k:
                p[i] *= np.exp(rng.normal(0, 1))
            elif par == "frequency.cycle":
                p[i] = w
            elif par == "damping.cycle":
                p[i] = rng.uniform(0.5, 0.97)
        for method in ("lbfgs", "nm"):
            r = m.fit(start_params=p, disp=False, method=method, maxiter=20000)
            if method == "nm":
                r = m.fit(start_params=r.params, disp=False, method="lbfgs", maxiter=20000)
            if best is None or r.llf > best.llf:
                best = r
    f = dict(zip(m.param_names, best.params))
    print(name, "log-likelihood %.6f" % (best.llf + best.nobs_diffuse * np.log(2 * np.pi) / 2),
          "period %.4f" % (2 * np.pi / f["frequency.cycle"]), {k: "%.4g" % v for k, v in f.items()})
