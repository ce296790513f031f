// The ARMA block of an irregular: the state form whose element i is the forecast of y(t+i),
// its disturbance covariance sigma^2 psi psi', the exact stationary covariance of its initial
// state and its autoregressive transition row.
#pragma once

#include <cstdint>

#include "numeric/autoreg.h"
#include "ucm/ucm_model.h"

namespace qtx {

// State dimension of an ARMA process with largest AR lag p and largest MA lag q.
inline int32_t ucmArmaDimension(int32_t p, int32_t q) {
  if (p <= 0 && q <= 0) return 0;
  return p > q + 1 ? p : q + 1;
}

// Fills the r x r block at offset of the dense matrices Q and P0 (leading dimension ld) and
// the AR row w (r values) for the product of the AR factors and of the MA factors.
// gamma (may be null) receives the autocovariances gamma[0..r-1] per unit variance.
// kDone, or kArmaSingular when the autocovariances cannot be solved for.
UcmSystemStatus ucmArmaBlockInit(double sigma2, const LagPolynomial* ar, int32_t arCount, const LagPolynomial* ma,
                                 int32_t maCount, int32_t r, int32_t offset, double* Q, double* P0, int32_t ld,
                                 double* w, double* gamma);

// Column k of the Jacobian of the coefficients with respect to the partial autocorrelations.
void ucmPartialAutocorrJacobian(const double* rho, int32_t c, int32_t k, double* column);

}  // namespace qtx
