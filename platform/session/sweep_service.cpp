// The host's sweep service: one pivot step of the sweep operator on a packed symmetric matrix
// (lower triangle by rows), the same arithmetic as the module's own parallel step so that both
// give identical results.
#include <cmath>

#include "numeric/basics.h"
#include "platform/session/session.h"

namespace qtx::platform {
namespace {

void sweepStep(double* s, int32_t k, int32_t n, char* flags, double* work, double tolerance) {
  if (!s || !flags || !work || k < 0 || k >= n) return;
  double* diagonal = s + numPackedIndex(k, k);
  // A pivot at or below the tolerance is left alone, flag included.
  if (tolerance >= 0 ? tolerance >= *diagonal : -tolerance >= std::fabs(*diagonal)) return;
  const double a = 1 / *diagonal;
  *diagonal = a;
  const bool wasSwept = flags[k] == '1';
  flags[k] = wasSwept ? '0' : '1';

  // Row factors u in the work array; the column factors follow from the new row and column k.
  double* u = work;
  double* rowK = s + numPackedIndex(k, 0);
  for (int32_t i = 0; i < k; ++i) {
    const double b = rowK[i];
    u[i] = b;
    rowK[i] = -(b * a);
  }
  u[k] = 0;
  for (int32_t i = k + 1; i < n; ++i) {
    double& sik = s[numPackedIndex(i, k)];
    const double b = sik;
    u[i] = (flags[i] == '1') == wasSwept ? b : -b;
    sik = b * a;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (i == k) continue;
    double v;
    if (i < k) v = (flags[i] == '1') == wasSwept ? -rowK[i] : rowK[i];
    else v = s[numPackedIndex(i, k)];
    double* row = s + numPackedIndex(i, 0);
    for (int32_t j = 0; j <= i; ++j) row[j] = row[j] - u[j] * v;
  }
}

QTX_INSTALLER(installSweepService) { s.install<svc::hostSweep>(&sweepStep); }

}  // namespace
}  // namespace qtx::platform
