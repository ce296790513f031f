// The estimation entry point and the Gauss-Newton iterations with Marquardt damping on the
// residuals of conditional least squares, unconditional least squares or exact maximum
// likelihood; covariance, t and p values and the statistics of fit.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "arima/fit_memo.h"
#include "arima/internal.h"
#include "host/services.h"
#include "numeric/arma.h"
#include "numeric/basics.h"
#include "numeric/dist.h"

namespace qtx {

using namespace arima_detail;

namespace {

// The Gaussian log likelihood's constant per observation at the variance's maximum,
// (1 + ln 2 pi) / 2: -n/2 (ln 2 pi + ln s^2 + 1) with s^2 = SSE / n.
constexpr double kGaussianConstant = 1.4189385332046727;
constexpr double kMaxLambda = 1e12;
constexpr double kMinLambda = 1e-12;

struct Problem {
  ArimaxModel* model;
  const ArimaxData* data;
  ArimaSpan span;
  ArimaEstimationOptions options;
  int32_t k;
  double** slots;
  const int32_t* starts;
  HostPool* pool;
  int32_t n, np;
  bool cls, ml, exactStage, highMa, hasMean;
  const uint8_t* mask;  // row mask from the span's first point, or null
  uint8_t* ones;        // all-present mask for the conditional pass
  int32_t* rowList;     // n, the rows the cross products keep
  uint8_t* keepFlags;   // n, whether they keep each row
  double* noise;        // n
  double* scratch;      // n
  double* predicted;    // n, the conditional pass's predictions
  double** filtered;    // per input, absolute positions
  double* deriv;        // absolute positions
  double* lw;           // likelihood work
  double* systemCache;  // the autocovariance system's factors, kept between passes
  double* factorStore;  // the innovations' factor of the last pass, or null
  double* stableWork;
  // Stability answers of each noise factor (MA factors, then AR; two slots each, noiseStable)
  // with the coefficients they were for: 0 none yet, 1 stable, 2 not.
  double** checkedCoefs;
  uint8_t* checked;
  LagFactor* arProd;
  LagFactor* maProd;
  // Every AR and MA lag a multiple of split > 1: the pass runs on the interleaved subseries
  // with the lags divided (splitAr, splitMa), gathered into splitY and splitR.
  int32_t split;
  LagFactor splitAr, splitMa;
  double* splitY;
  double* splitR;
};

struct Pass {
  double S = 0, L = 0, D = 0;
  ArimaStatus status = ArimaStatus::kDone;
};

// a > b, with a missing a counting as the larger and a missing b as the smaller.
bool above(double a, double b) {
  if (missing(a)) return true;
  if (missing(b)) return false;
  return a > b;
}

bool inputHasNumerator(const TransferFunction& tf) { return tf.numeratorFactorCount > 0; }

// The input's values filtered through its transfer function into row, from its start on.
ArimaStatus filterInput(const Problem& pb, int32_t i, int32_t count, double* row) {
  const TransferFunction& tf = pb.model->inputs[i];
  const int32_t o = pb.data->inputStart[i];
  const double* x = pb.data->inputs[i];
  if (count <= 0) return ArimaStatus::kDone;
  if (pb.data->inputMasks && pb.data->inputMasks[i]) {
    for (int32_t t = 0; t < count; ++t) row[o + t] = pb.data->inputMasks[i][o + t] == 1 ? x[o + t] : kMissing;
    return ArimaStatus::kDone;
  }
  std::copy(x + o, x + o + count, row + o);
  return arimaLagFilter(x[o], row + o, nullptr, count, tf.numeratorFactorCount, tf.numerator,
                        tf.denominatorFactorCount, tf.denominator, inputHasNumerator(tf) ? 1 : 0,
                        tf.numeratorPolyConstant, row + o, pb.pool);
}

ArimaStatus noiseSeries(Problem& pb) {
  const ArimaNoiseModel* noise = pb.model->noise;
  for (int32_t i = 0; i < pb.model->inputCount; ++i) {
    const int32_t count = pb.span.end + pb.span.lead - pb.data->inputStart[i];
    if (const ArimaStatus rc = filterInput(pb, i, count, pb.filtered[i]); rc != ArimaStatus::kDone) return rc;
  }
  const double mu = pb.hasMean ? noise->mu : 0.0;
  for (int32_t j = 0; j < pb.n; ++j) {
    const int32_t p = pb.span.first + j;
    if (pb.mask && pb.mask[j] != 1) {
      pb.noise[j] = kMissing;
      continue;
    }
    double v = pb.data->dependent[p] - mu;
    for (int32_t i = 0; i < pb.model->inputCount; ++i) {
      const TransferFunction& tf = pb.model->inputs[i];
      const double f = pb.filtered[i][p];
      v -= inputHasNumerator(tf) ? f : tf.numeratorPolyConstant * f;
    }
    pb.noise[j] = v;
  }
  return ArimaStatus::kDone;
}

// The exact likelihood of s (n values, none missing) under the ARMA products ma and ar.
// store: whether the pass may use and keep the factor store (a pass under coefficients no later
// pass shares need not write it).
void exactPass(Problem& pb, const double* s, int32_t n, const LagFactor* ma, const LagFactor* ar, double* r,
               Pass* out, bool store = true) {
  double* factorStore = store ? pb.factorStore : nullptr;
  if (pb.highMa)
    arimaExactLikelihood(s, n, ma, ar, 0, 0, pb.lw, r, nullptr, &out->S, &out->L, &out->D, pb.systemCache,
                         factorStore);
  else
    numArmaExactLikelihood(s, n, ma->coefficients, ma->degrees, ma->numCoefficients, ar->coefficients, ar->degrees,
                           ar->numCoefficients, 0, pb.lw, r, nullptr, &out->S, &out->L, &out->D, pb.systemCache,
                           factorStore);
}

// The lag every AR and MA lag of the products is a multiple of (0 without lags).
int32_t commonLag(const LagFactor* ma, const LagFactor* ar) {
  int32_t g = 0;
  for (const LagFactor* f : {ma, ar})
    for (int32_t i = 0; i < f->numCoefficients; ++i) g = std::gcd(g, f->degrees[i]);
  return g;
}

// A model in B^g alone makes the g interleaved subseries independent, each an ARMA model in
// the lags divided by g: the exact likelihood is the product of theirs, with a state a g-th the
// size. Each subseries leaves its transient at its own step.
void splitExactPass(Problem& pb, const double* s, double* r, Pass* out) {
  const int32_t g = pb.split, n = pb.n;
  auto divide = [g](const LagFactor* from, LagFactor* to) {
    to->numCoefficients = from->numCoefficients;
    for (int32_t i = 0; i < from->numCoefficients; ++i) {
      to->degrees[i] = from->degrees[i] / g;
      to->coefficients[i] = from->coefficients[i];
    }
  };
  divide(pb.maProd, &pb.splitMa);
  divide(pb.arProd, &pb.splitAr);
  double S = 0, D = 0;
  for (int32_t j = 0; j < g && j < n; ++j) {
    const int32_t m = (n - j + g - 1) / g;
    for (int32_t i = 0; i < m; ++i) pb.splitY[i] = s[j + int64_t{i} * g];
    Pass part;
    exactPass(pb, pb.splitY, m, &pb.splitMa, &pb.splitAr, pb.splitR, &part);
    if (part.L == -kDblMax || missing(part.L) || !std::isfinite(part.D)) {
      out->S = kDblMax;
      out->L = -kDblMax;
      out->D = 0;
      return;
    }
    for (int32_t i = 0; i < m; ++i) r[j + int64_t{i} * g] = pb.splitR[i];
    S = S >= kDblMax - part.S ? kDblMax : S + part.S;
    D += part.D;
  }
  out->S = S;
  out->D = D;
  if (pb.highMa)
    out->L = !std::isfinite(S) || !(S > 0) ? kDblMax : -(n * std::log(S / n) + D) / 2;
  else
    out->L = n > 0 && S / n > kTiny ? -0.5 * (D + n * std::log(S / n)) : kDblMax;
}

// Whether every MA and AR factor of the noise model is invertible and stationary. Each factor
// keeps the answer of the last trial point (slot 0) and of the last derivative column (slot 1)
// with the coefficients they were for: a column moves one coefficient of one factor, so the
// other factors are those of the trial point and keep its answer.
bool noiseStable(Problem& pb, bool column) {
  const ArimaNoiseModel* noise = pb.model->noise;
  const int32_t count = noise->maFactorCount + noise->arFactorCount;
  for (int32_t i = 0; i < count; ++i) {
    const LagFactor& f = i < noise->maFactorCount ? noise->maFactors[i] : noise->arFactors[i - noise->maFactorCount];
    const size_t bytes = sizeof(double) * std::max(f.numCoefficients, 0);
    int32_t at = -1;
    for (int32_t slot = 2 * i; slot < 2 * i + 2 && at < 0; ++slot)
      if (pb.checked[slot] != 0 && std::memcmp(pb.checkedCoefs[slot], f.coefficients, bytes) == 0) at = slot;
    if (at < 0) {
      at = 2 * i + (column ? 1 : 0);
      pb.checked[at] = arimaFactorsStable(1, &f, 0, nullptr, pb.stableWork) == 0 ? 1 : 2;
      if (bytes > 0) std::memcpy(pb.checkedCoefs[at], f.coefficients, bytes);
    }
    if (pb.checked[at] != 1) return false;
  }
  return true;
}

// Residuals of the estimation method for the series s (n values) under the model's ARMA part.
Pass residualPass(Problem& pb, double* s, double* r, const double* r0, double v, bool perturbedArma, bool base) {
  Pass out;
  ArimaNoiseModel* noise = pb.model->noise;
  const int32_t n = pb.n;
  if (perturbedArma && !pb.options.nostable && !noiseStable(pb, true)) {
    out.status = ArimaStatus::kPassFailed;
    return out;
  }
  const uint8_t* mask = pb.mask ? pb.mask : pb.ones;
  if (pb.cls || !pb.exactStage) {
    const ArimaStatus rc = arimaLagFilter(0, s, mask, n, noise->arFactorCount, noise->arFactors, noise->maFactorCount,
                                      noise->maFactors, 0, 1, r, pb.pool, pb.predicted);
    if (rc != ArimaStatus::kDone) {
      out.status = rc;
      return out;
    }
    int32_t t0 = 0;
    while (t0 < n && mask[t0] != 1) ++t0;
    for (int32_t t = 0; t < t0; ++t) r[t] = kMissing;
    if (base) {
      double S = 0;
      for (int32_t t = t0; t < n; ++t) {
        const bool present = mask[t] == 1;
        if (present != !missing(r[t])) out.status = ArimaStatus::kPassFailed;
        if (present && !missing(r[t])) {
          if (std::fabs(r[t]) >= 1e150 || S >= kDblMax - r[t] * r[t])
            S = kDblMax;
          else
            S += r[t] * r[t];
        }
      }
      out.S = S;
    }
  } else {
    multiplyList(noise->maFactorCount, noise->maFactors, pb.maProd);
    multiplyList(noise->arFactorCount, noise->arFactors, pb.arProd);
    if (pb.mask) {
      arimaKalmanLikelihood(s, pb.mask, n, pb.maProd, pb.arProd, 0, 0, pb.lw, r, nullptr, &out.S, &out.L, &out.D,
                            pb.systemCache);
      out.L = (missing(out.S) || !(out.S > 0)) ? kDblMax
                                               : -(pb.np * std::log(out.S / pb.np) + out.D) / 2;
      if (!pb.ml)
        for (int32_t t = 0; t < n; ++t)
          if (pb.mask[t] != 1) r[t] = kMissing;
    } else if (pb.split > 1) {
      splitExactPass(pb, s, r, &out);
    } else {
      // A derivative column's perturbed coefficients serve no other pass: the store keeps the
      // current point's factor, which the mean's column uses (the store gives the same bits).
      exactPass(pb, s, n, pb.maProd, pb.arProd, r, &out, !perturbedArma);
    }
    if (missing(out.L) || std::fabs(out.L) > 1.6179238213760842e308) out.status = ArimaStatus::kPassFailed;
    // A log-variance sum whose scale factor would overflow is a failed evaluation.
    if (pb.ml && out.status == ArimaStatus::kDone && (!std::isfinite(out.D) || out.D / (2.0 * pb.np) >= 700)) out.status = ArimaStatus::kPassFailed;
    if (pb.ml && out.status == ArimaStatus::kDone) {
      const double scale = numExp(out.D / (2.0 * pb.np));
      if (pb.mask)
        for (int32_t t = 0; t < n; ++t) r[t] = pb.mask[t] == 1 ? r[t] * scale : kMissing;
      else
        for (int32_t t = 0; t < n; ++t) r[t] *= scale;
    }
  }
  // The difference quotient where both terms are present and their difference is at most 1e150
  // in size. Rows left out run 0 through the arithmetic (no flag raised), so the loop needs no
  // branch.
  if (v != 1 && out.status == ArimaStatus::kDone)
    for (int32_t t = 0; t < n; ++t) {
      const bool terms = mask[t] == 1 && !missing(r0[t]) && !missing(r[t]);
      const double d = (terms ? r0[t] : 0.0) - (terms ? r[t] : 0.0);
      const bool kept = terms && within1e150(d);
      const double q = (kept ? d : 0.0) / v;
      r[t] = kept ? q : kMissing;
    }
  return out;
}

// One evaluation: d = 0 the residuals at the current parameters into r (and r0), otherwise the
// column of parameter d - 1 (already perturbed by v * delta) into r.
Pass objective(Problem& pb, double* r, double* r0, int32_t d, double v) {
  if (d == 0) {
    Pass p;
    p.status = noiseSeries(pb);
    if (p.status != ArimaStatus::kDone) return p;
    std::copy(pb.noise, pb.noise + pb.n, pb.scratch);
    p = residualPass(pb, pb.scratch, r, nullptr, 1, false, true);
    if (r0 != r) std::copy(r, r + pb.n, r0);
    return p;
  }
  int32_t u = 0;
  for (int32_t i = 0; i <= pb.model->inputCount; ++i)
    if (pb.starts[i] < d) ++u;
  const int32_t param = d - 1;
  if (u <= 1) {
    if (pb.hasMean && param == 0) {
      for (int32_t j = 0; j < pb.n; ++j) pb.scratch[j] = (pb.mask && pb.mask[j] != 1) ? kMissing : 1.0;
      return residualPass(pb, pb.scratch, r, nullptr, 1, false, false);
    }
    std::copy(pb.noise, pb.noise + pb.n, pb.scratch);
    return residualPass(pb, pb.scratch, r, r0, v * pb.options.delta, true, false);
  }
  const int32_t i = u - 2;
  const TransferFunction& tf = pb.model->inputs[i];
  const bool isScale = param == pb.starts[i + 1];
  if (isScale && !inputHasNumerator(tf)) {
    for (int32_t j = 0; j < pb.n; ++j) {
      const int32_t p = pb.span.first + j;
      pb.scratch[j] = (pb.mask && pb.mask[j] != 1) ? kMissing : pb.filtered[i][p];
    }
    return residualPass(pb, pb.scratch, r, nullptr, 1, false, false);
  }
  Pass p;
  const int32_t count = pb.span.end - pb.data->inputStart[i];
  p.status = filterInput(pb, i, count, pb.deriv);
  if (p.status != ArimaStatus::kDone) return p;
  const double h = v * pb.options.delta;
  const double gain = inputHasNumerator(tf) ? 1.0 : tf.numeratorPolyConstant;
  for (int32_t j = 0; j < pb.n; ++j) {
    const int32_t pos = pb.span.first + j;
    const double a = pb.deriv[pos], b = pb.filtered[i][pos];
    pb.scratch[j] = (pb.mask && pb.mask[j] != 1) || missing(a) || missing(b) ? kMissing : (a - b) / h * gain;
  }
  return residualPass(pb, pb.scratch, r, nullptr, 1, false, false);
}

void storeParameters(const Problem& pb, const double* v) {
  for (int32_t j = 0; j < pb.k; ++j) *pb.slots[j] = v[j];
}

double constantFromMean(const ArimaNoiseModel* noise) {
  double c = noise->mu;
  for (int32_t i = 0; i < noise->arFactorCount; ++i) {
    double s = 0;
    for (int32_t k = 0; k < noise->arFactors[i].numCoefficients; ++k) s += noise->arFactors[i].coefficients[k];
    c *= 1 - s;
  }
  return c;
}

// Solves the augmented (k + 1) matrix in correlation scale; the last row then holds the step.
void scaledSweep(double tolerance, int32_t k, char* status, const char* allowed, double* A, double* scale,
                 double* work) {
  const int32_t m = k + 1;
  for (int32_t i = 0; i < m; ++i) status[i] = '0';
  for (int32_t i = 0; i < m; ++i) scale[i] = std::sqrt(std::max(0.0, A[numPackedIndex(i, i)]));
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double& a = A[numPackedIndex(i, j)];
      const double ss = scale[i] * scale[j];
      if (scale[i] <= kTiny || scale[j] <= kTiny)
        a = 0;
      else if (ss < 1 && std::fabs(a) >= kHuge * ss)
        a = 0;
      else
        a /= ss;
    }
  for (int32_t p = 0; p < k; ++p)
    if (!allowed || allowed[p] == '1') hostSweep(A, p, m, status, work, tolerance);
  if (scale[k] != 0) scale[k] = 1 / scale[k];
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double& a = A[numPackedIndex(i, j)];
      const double ss = scale[i] * scale[j];
      if (scale[i] <= kTiny || scale[i] >= 1.3407807929942597e152 || scale[j] <= kTiny ||
          scale[j] >= 1.3407807929942597e152)
        a = 0;
      else if (ss < 1 && std::fabs(a) >= kHuge * ss)
        a = a == 0 ? 0 : std::copysign(kHuge, a);
      else
        a /= ss;
    }
}

// Cross products of the columns X_1..X_k and e over present rows whose values are all finite
// and at most 1e150 in size. Each product is summed over the rows in time order, as a row-by-row
// update would: the rows kept are found column by column, then four products run at a time.
void crossProducts(const Problem& pb, double* const* cols, double* A) {
  const int32_t m = pb.k + 1, n = pb.n;
  std::fill(A, A + int64_t{m} * (m + 1) / 2, 0.0);
  // Mostly every row is kept: a column's test is one pass, rows are listed only
  // when some column or the mask leaves one out.
  bool all = !pb.mask;
  for (int32_t c = 0; c < m && all; ++c) {
    const double* col = cols[c];
    bool ok = true;
    for (int32_t t = 0; t < n; ++t) ok &= within1e150(col[t]);
    all = ok;
  }
  int32_t* rows = pb.rowList;
  int32_t count = n;
  if (!all) {
    uint8_t* keep = pb.keepFlags;
    for (int32_t t = 0; t < n; ++t) keep[t] = !pb.mask || pb.mask[t] == 1;
    for (int32_t c = 0; c < m; ++c)
      for (int32_t t = 0; t < n; ++t) keep[t] &= within1e150(cols[c][t]);
    count = 0;
    for (int32_t t = 0; t < n; ++t)
      if (keep[t]) rows[count++] = t;
  }
  // The rows kept hold values of at most 1e150, so products of at most 1e300: the sum of fewer
  // than 1e8 of them stays far below the largest double, and the clamp can only act past that.
  if (n >= 100000000) {
    for (int32_t r = 0; r < count; ++r) {
      const int32_t t = all ? r : rows[r];
      double* a = A;  // (i, j), j <= i, in packed order
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j <= i; ++j, ++a) {
          const double add = cols[i][t] * cols[j][t];
          *a = std::fabs(*a) > kDblMax - std::fabs(add) ? std::copysign(kDblMax, *a) : *a + add;
        }
    }
    return;
  }
  auto sums = [&](auto at) {
    for (int32_t i = 0; i < m; ++i) {
      const double* ci = cols[i];
      double* a = A + numPackedIndex(i, 0);
      int32_t j = 0;
      for (; j + 4 <= i + 1; j += 4) {
        const double *c0 = cols[j], *c1 = cols[j + 1], *c2 = cols[j + 2], *c3 = cols[j + 3];
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int32_t r = 0; r < count; ++r) {
          const int32_t t = at(r);
          const double x = ci[t];
          s0 += x * c0[t];
          s1 += x * c1[t];
          s2 += x * c2[t];
          s3 += x * c3[t];
        }
        a[j] = s0, a[j + 1] = s1, a[j + 2] = s2, a[j + 3] = s3;
      }
      for (; j + 2 <= i + 1; j += 2) {
        const double *c0 = cols[j], *c1 = cols[j + 1];
        double s0 = 0, s1 = 0;
        for (int32_t r = 0; r < count; ++r) {
          const int32_t t = at(r);
          s0 += ci[t] * c0[t];
          s1 += ci[t] * c1[t];
        }
        a[j] = s0, a[j + 1] = s1;
      }
      if (j <= i) {
        const double* c0 = cols[j];
        double s0 = 0;
        for (int32_t r = 0; r < count; ++r) s0 += ci[at(r)] * c0[at(r)];
        a[j] = s0;
      }
    }
  };
  if (all)
    sums([](int32_t r) { return r; });
  else
    sums([rows](int32_t r) { return rows[r]; });
}

// One estimation: its problem, the iterations' workspace and state, and the results written
// from them. Each step below is one stage of iterate.
struct Iteration {
  ArimaxModel* model;
  const ArimaxData* data;
  ArimaSpan span;
  ArimaEstimationOptions opt;
  int32_t k;
  double** slots;
  const int32_t* starts;
  HostPool* pool;
  ArimaEstimates* est;
  ArimaNoiseModel* noise = nullptr;
  ArimaEstimateDetail* det = nullptr;
  double c = 0;  // the convergence criterion
  int32_t method = 0;
  Problem pb{};
  bool finalStage = false;
  int32_t p = 0, q = 0;
  int32_t n = 0, np = 0, m = 0;
  int64_t packedSize = 0;
  double C0 = 0;
  // Workspace: the derivative columns and e, the cross products A and their sweep B, the
  // parameters now and before the step.
  double** cols = nullptr;
  double* e = nullptr;
  double* A = nullptr;
  double* B = nullptr;
  double* scale = nullptr;
  double* sweepWork = nullptr;
  double* cur = nullptr;
  double* saved = nullptr;
  char* allowed = nullptr;
  char* status = nullptr;
  // The iterations' state.
  Pass last{};
  bool atCurrent = false;
  double Sprev = 0, Lprev = 0;
  int32_t iteration = 1, limit = 0;
  double lambda = 1e-5, o = kDblMax, tOffset = 1;
  double lastOffset = kDblMax;  // the offset of the iteration before, and the flat steps in a row
  int32_t flatSteps = 0;
  int32_t iterStatus = 0;
  bool derivFailed = false;
  bool formedA = false;
  // The results.
  Pass fin{};
  double sigma2 = kMissing;

  ArimaStatus setUp();
  ArimaStatus allocate();
  ArimaStatus iterations();
  ArimaStatus derivativeColumns();
  void convergenceOffset();
  void pullBackToStable(int32_t* abandon, double* f);
  ArimaUnstablePart unstablePart() const;
  ArimaStatus marquardtStep(Pass* trial, int32_t* abandon, double* f);
  void stepOutcome(int32_t abandon, double f, const Pass& trial);
  ArimaStatus finalPass();
  const double* covariance();
  void parameterStatistics(const double* cov);
  void estimatesByPart();
  void iterationRecord();
  void fitStatistics();
};

// The options' defaults, the problem's settings and its size checks.
ArimaStatus Iteration::setUp() {
  noise = model->noise;
  det = est->detail;
  c = opt.converge;
  if (missing(c) || c == 0 || c < kSqrtHalfEpsilon) c = 0.001;
  if (missing(opt.delta) || opt.delta < kHalfEpsilon) opt.delta = 0.001;
  method = opt.method == kArimaMethodMl || opt.method == kArimaMethodUls ? opt.method : kArimaMethodCls;
  pb.model = model;
  pb.data = data;
  pb.span = span;
  pb.options = opt;
  pb.k = k;
  pb.slots = slots;
  pb.starts = starts;
  pb.pool = pool;
  pb.cls = method == kArimaMethodCls;
  pb.ml = method == kArimaMethodMl;
  pb.hasMean = !noise->noIntercept;
  finalStage = pb.cls || opt.nols || opt.noest || opt.maxiter == 0;
  pb.exactStage = finalStage;
  int32_t bp = 0, bq = 0;
  arimaFactorDegrees(noise->arFactorCount, noise->arFactors, &p, &bp);
  arimaFactorDegrees(noise->maFactorCount, noise->maFactors, &q, &bq);
  pb.highMa = q > 4;
  n = span.end - span.first;
  pb.n = n;
  if (n <= k || n < q || n < p) return ArimaStatus::kTooFew;
  // Refused before anything is allocated: a lag of 10,000 would need gigabytes.
  if (arimaLikelihoodBytes(p, q) > kArimaWorkBudget) return ArimaStatus::kTooLarge;
  return ArimaStatus::kDone;
}

// The workspace, the row mask and its count of present rows, and the starting parameters.
ArimaStatus Iteration::allocate() {
  m = k + 1;
  packedSize = int64_t{m} * (m + 1) / 2;
  const int32_t width = data->length;
  cols = poolArray<double*>(pool, m);
  double* colBlock = poolArray<double>(pool, int64_t{m} * n);
  A = poolArray<double>(pool, packedSize);
  B = poolArray<double>(pool, packedSize);
  scale = poolArray<double>(pool, m);
  sweepWork = poolArray<double>(pool, m);
  cur = poolArray<double>(pool, k + 1);
  saved = poolArray<double>(pool, k + 1);
  allowed = poolArray<char>(pool, m + 1);
  status = poolArray<char>(pool, m + 1);
  pb.ones = poolArray<uint8_t>(pool, n);
  pb.rowList = poolArray<int32_t>(pool, n);
  pb.keepFlags = poolArray<uint8_t>(pool, n);
  pb.noise = poolArray<double>(pool, n);
  pb.scratch = poolArray<double>(pool, n);
  pb.predicted = poolArray<double>(pool, n);
  pb.deriv = poolArray<double>(pool, width);
  pb.filtered = poolArray<double*>(pool, std::max(model->inputCount, 1));
  pb.lw = poolArray<double>(pool, std::max<int64_t>(arimaLikelihoodWork(p, q), numArmaLikelihoodWork(p, q)));
  int32_t maxDegree = std::max(p, q);
  for (int32_t i = 0; i < model->inputCount; ++i) {
    int32_t dd = 0, b = 0;
    arimaFactorDegrees(model->inputs[i].denominatorFactorCount, model->inputs[i].denominator, &dd, &b);
    maxDegree = std::max(maxDegree, dd);
  }
  pb.stableWork = poolArray<double>(pool, 4 * int64_t{maxDegree} + 8);
  pb.systemCache = poolArray<double>(pool, numArmaSystemCacheWork(p));
  {
    const int32_t factors = noise->maFactorCount + noise->arFactorCount;
    pb.checked = poolArray<uint8_t>(pool, 2 * int64_t{factors} + 1);
    pb.checkedCoefs = poolArray<double*>(pool, 2 * int64_t{factors} + 1);
    if (!pb.checked || !pb.checkedCoefs) return reportCondition(), ArimaStatus::kNoMemory;
    for (int32_t i = 0; i < factors; ++i) {
      const LagFactor& f = i < noise->maFactorCount ? noise->maFactors[i] : noise->arFactors[i - noise->maFactorCount];
      for (int32_t slot = 2 * i; slot < 2 * i + 2; ++slot) {
        pb.checked[slot] = 0;
        pb.checkedCoefs[slot] = poolArray<double>(pool, std::max(f.numCoefficients, 1));
        if (!pb.checkedCoefs[slot]) return reportCondition(), ArimaStatus::kNoMemory;
      }
    }
  }
  // The mean's column, and every subseries of a split model after the first, run under the
  // coefficients of the pass before: the factor or gains made there are used again (up to 8 MB).
  pb.factorStore = nullptr;
  const int64_t storeWork = pb.highMa ? arimaGainStoreWork(n, p, q) : numArmaFactorStoreWork(n, p, q);
  if (storeWork <= (int64_t{1} << 20)) {
    pb.factorStore = poolArray<double>(pool, storeWork);
    if (!pb.factorStore) return reportCondition(), ArimaStatus::kNoMemory;
    pb.factorStore[0] = 0;
  }
  pb.arProd = productFor(noise->arFactorCount, noise->arFactors, pool);
  pb.maProd = productFor(noise->maFactorCount, noise->maFactors, pool);
  pb.split = 0;
  if (pb.arProd && pb.maProd) {
    multiplyList(noise->maFactorCount, noise->maFactors, pb.maProd);
    multiplyList(noise->arFactorCount, noise->arFactors, pb.arProd);
    pb.split = commonLag(pb.maProd, pb.arProd);
  }
  if (pb.split > 1) {
    const int32_t terms = std::max(pb.arProd->numCoefficients, pb.maProd->numCoefficients) + 1;
    for (LagFactor* f : {&pb.splitAr, &pb.splitMa}) {
      f->degrees = poolArray<int32_t>(pool, terms);
      f->coefficients = poolArray<double>(pool, terms);
      if (!f->degrees || !f->coefficients) return reportCondition(), ArimaStatus::kNoMemory;
    }
    pb.splitY = poolArray<double>(pool, n);
    pb.splitR = poolArray<double>(pool, n);
    if (!pb.splitY || !pb.splitR) return reportCondition(), ArimaStatus::kNoMemory;
  }
  if (!cols || !colBlock || !A || !B || !scale || !sweepWork || !cur || !saved || !allowed || !status || !pb.ones || !pb.rowList || !pb.keepFlags ||
      !pb.noise || !pb.scratch || !pb.predicted || !pb.deriv || !pb.filtered || !pb.lw || !pb.systemCache || !pb.stableWork || !pb.arProd ||
      !pb.maProd)
    return reportCondition(), ArimaStatus::kNoMemory;
  for (int32_t i = 0; i < model->inputCount; ++i) {
    pb.filtered[i] = poolArray<double>(pool, width);
    if (!pb.filtered[i]) return reportCondition(), ArimaStatus::kNoMemory;
  }
  for (int32_t j = 0; j < m; ++j) cols[j] = colBlock + int64_t{j} * n;
  e = cols[k];
  std::fill(pb.ones, pb.ones + n, uint8_t{1});
  pb.mask = data->rowMask ? data->rowMask + span.first : nullptr;
  np = n;
  if (pb.mask) {
    np = 0;
    for (int32_t t = 0; t < n; ++t) np += pb.mask[t];
  }
  pb.np = np;
  C0 = -np * kGaussianConstant;
  for (int32_t j = 0; j < k; ++j) cur[j] = *slots[j];
  for (int32_t j = 0; j < m; ++j) status[j] = '0';
  return ArimaStatus::kDone;
}

// The derivative column of each parameter by forward differences, the step shrunk when an
// evaluation fails; derivFailed when one still fails after five shrinks.
ArimaStatus Iteration::derivativeColumns() {
  for (int32_t j = 0; j < k && !derivFailed; ++j) {
    const double original = cur[j];
    // The step is at least a millionth of the parameter: a coefficient of an input in small units
    // is large, and a fixed step would vanish in its rounding.
    double v = std::max(1.0, std::fabs(original) * 1e-6 / opt.delta);
    for (int32_t attempt = 0;; ++attempt) {
      *slots[j] = original + v * opt.delta;
      const Pass col = objective(pb, cols[j], e, j + 1, v);
      if (col.status == ArimaStatus::kNoMemory) return ArimaStatus::kNoMemory;
      if (col.status == ArimaStatus::kDone) break;
      if (attempt == 5) {
        derivFailed = true;
        break;
      }
      v = std::max(v / 100, 1e-9);
    }
    *slots[j] = original;
  }
  return ArimaStatus::kDone;
}

// The cross products of the columns, and the convergence measure: the root of the share of e'e
// the undamped step would explain.
void Iteration::convergenceOffset() {
  crossProducts(pb, cols, A);
  formedA = true;
  std::copy(cur, cur + k, saved);
  std::copy(A, A + packedSize, B);
  scaledSweep(opt.singular, k, allowed, nullptr, B, scale, sweepWork);
  const double ee = A[numPackedIndex(k, k)];
  if (ee > kTiny) {
    const double ratio = (ee - B[numPackedIndex(k, k)]) / ee;
    tOffset = ratio > 0 ? std::sqrt(ratio) : -1;
  } else {
    tOffset = 1.2213386700665789e-77;
  }
}

// The first polynomial at the current parameters that is not stable (MA, AR, then the inputs'
// denominators): what an unstable fit's note names.
ArimaUnstablePart Iteration::unstablePart() const {
  for (int32_t i = 0; i < noise->maFactorCount; ++i)
    if (arimaFactorsStable(1, &noise->maFactors[i], 0, nullptr, pb.stableWork) != 0) return ArimaUnstablePart::kMa;
  for (int32_t i = 0; i < noise->arFactorCount; ++i)
    if (arimaFactorsStable(1, &noise->arFactors[i], 0, nullptr, pb.stableWork) != 0) return ArimaUnstablePart::kAr;
  for (int32_t in = 0; in < model->inputCount; ++in)
    if (arimaFactorsStable(model->inputs[in].denominatorFactorCount, model->inputs[in].denominator, 0, nullptr,
                           pb.stableWork) != 0)
      return ArimaUnstablePart::kDenominator;
  return ArimaUnstablePart::kUnknown;
}

// A step that leaves an AR, MA or denominator polynomial non-stationary is pulled back toward
// the saved parameters, a quarter at a time; after eight pulls the step is abandoned (1).
void Iteration::pullBackToStable(int32_t* abandon, double* f) {
  auto stable = [&]() {
    if (!noiseStable(pb, false)) return false;
    for (int32_t in = 0; in < model->inputCount; ++in)
      if (arimaFactorsStable(model->inputs[in].denominatorFactorCount, model->inputs[in].denominator, 0,
                             nullptr, pb.stableWork) != 0)
        return false;
    return true;
  };
  for (int32_t check = 1;; ++check) {
    if (stable()) {
      if (check > 1) lambda = std::min(10 * lambda, kMaxLambda);
      break;
    }
    if (check == 9) {
      det->unstablePart = unstablePart();
      lambda = std::min(10 * lambda, kMaxLambda);
      std::copy(saved, saved + k, cur);
      storeParameters(pb, cur);
      *abandon = 1;
      *f = -std::fabs(*f);
      break;
    }
    for (int32_t j = 0; j < k; ++j) cur[j] = (3 * saved[j] + cur[j]) / 4;
    storeParameters(pb, cur);
  }
}

// Marquardt's damped step: the diagonal raised by lambda until the objective improves (lambda
// then falls tenfold) or lambda reaches its ceiling (the step abandoned, 2). f is the largest
// relative change of a parameter.
ArimaStatus Iteration::marquardtStep(Pass* trial, int32_t* abandon, double* f) {
  for (;;) {
    std::copy(A, A + packedSize, B);
    if (lambda > kMinLambda)
      for (int32_t j = 0; j < k; ++j) B[numPackedIndex(j, j)] *= 1 + lambda;
    scaledSweep(opt.singular, k, status, allowed, B, scale, sweepWork);
    *f = 0;
    for (int32_t j = 0; j < k; ++j) {
      double& dj = B[numPackedIndex(k, j)];
      if (status[j] != '1' || missing(dj)) dj = 0;
      const double change = std::fabs(saved[j]) > 0.01 ? std::fabs(dj / saved[j]) : std::fabs(dj);
      *f = std::max(*f, change);
      cur[j] = saved[j] + dj;
    }
    storeParameters(pb, cur);
    if (!opt.nostable) pullBackToStable(abandon, f);
    *trial = objective(pb, e, e, 0, 1);
    if (trial->status == ArimaStatus::kNoMemory) return ArimaStatus::kNoMemory;
    last = *trial;
    const bool worse =
        trial->status != ArimaStatus::kDone || (finalStage && pb.ml ? (missing(trial->L) || (!missing(Lprev) && trial->L < Lprev)) : above(trial->S, Sprev));
    atCurrent = !worse;
    if (!worse) {
      lambda = std::max(lambda / 10, kMinLambda);
      break;
    }
    lambda = std::min(10 * lambda, kMaxLambda);
    if (lambda >= kMaxLambda) {
      if (*abandon) break;
      std::copy(saved, saved + k, cur);
      storeParameters(pb, cur);
      *abandon = 2;
      *f = -std::fabs(*f);
      break;
    }
    if (*abandon) break;
  }
  return ArimaStatus::kDone;
}

// The step's outcome: the iteration status and change measure, the failures of the final
// stage, or the move from the conditional start to the final stage with fresh iterations.
void Iteration::stepOutcome(int32_t abandon, double f, const Pass& trial) {
  if (abandon == 1) {
    iterStatus = 3;
    o = -std::fabs(f);
  } else if (abandon == 2) {
    iterStatus = 4;
    o = -std::fabs(f);
  } else {
    o = f;
    iterStatus = arimaDetailOf(trial.status);
  }
  if (finalStage) {
    // Fits that cannot meet the criterion end as when lambda reaches its ceiling (no improvement),
    // without the passes of the climb or the iterations left; the offset moves only with the
    // parameters. Either a step moved no parameter by a thousandth of the criterion while the
    // offset stays above it (the damping shrank the step to nothing), or a maximum-likelihood fit
    // made five steps in a row below the criterion, each gaining less than 1e-7 of the log
    // likelihood, while the offset stayed above the criterion and did not fall (it creeps along a
    // flat ridge toward an MA unit root).
    const bool flat = pb.ml && iterStatus == 0 && o >= 0 && o <= c && tOffset > c && tOffset >= lastOffset &&
                      !missing(trial.L) && !missing(Lprev) && std::fabs(trial.L - Lprev) <= 1e-7 * std::fabs(trial.L);
    flatSteps = flat ? flatSteps + 1 : 0;
    lastOffset = tOffset;
    if (iterStatus == 0 && o >= 0 && ((o <= c * 1e-3 && tOffset > c) || flatSteps >= 5)) {
      iterStatus = 4;
      o = -o;
    }
    if (iterStatus == 3) det->failure[kFailUnstable] = 1;
    if (iterStatus == 4) det->failure[kFailNoImprovement] = 1;
  } else if (iterStatus > 0 || iteration >= limit || (o <= c && tOffset <= c)) {
    finalStage = true;
    pb.exactStage = true;
    atCurrent = false;
    iteration = 0;
    limit = opt.maxiter;
    iterStatus = 0;
    lambda = 1e-5;
    o = kDblMax;
    tOffset = 1;
  }
}

// The Gauss-Newton iterations: up to four of the conditional start (unless the final stage is the
// only one), then those of the final stage, until converged, abandoned or out of iterations.
ArimaStatus Iteration::iterations() {
  last = objective(pb, e, e, 0, 1);
  if (last.status == ArimaStatus::kNoMemory) return ArimaStatus::kNoMemory;
  // e, pb.noise and pb.filtered hold the pass at the current parameters in the current stage
  // (the derivative columns leave them alone): the next pass there would repeat it bit for bit.
  atCurrent = true;
  Sprev = last.S;
  Lprev = last.L;
  limit = finalStage ? (opt.noest ? 0 : opt.maxiter) : 4;
  while (iteration <= limit) {
    if ((o <= c && tOffset <= c) || iterStatus == 3 || iterStatus == 4) break;
    hostConditionPending();  // the host's poll: an interrupt stops a long fit here, not after it
    Pass basePass = atCurrent ? last : objective(pb, e, e, 0, 1);
    if (basePass.status == ArimaStatus::kNoMemory) return ArimaStatus::kNoMemory;
    Sprev = basePass.S;
    Lprev = basePass.L;
    last = basePass;
    if (derivativeColumns() == ArimaStatus::kNoMemory) return ArimaStatus::kNoMemory;
    if (derivFailed) {
      det->failure[kFailNotConverged] = 1;
      iterStatus = 1;
      break;
    }
    convergenceOffset();
    int32_t abandon = 0;
    double f = 0;
    Pass trial;
    if (marquardtStep(&trial, &abandon, &f) == ArimaStatus::kNoMemory) return ArimaStatus::kNoMemory;
    if (pb.hasMean) noise->constValue = constantFromMean(noise);
    stepOutcome(abandon, f, trial);
    ++iteration;
  }
  return ArimaStatus::kDone;
}

// The iteration count and convergence failure, the stability of a fit that ended badly, and
// the pass at the final parameters in the final stage with its error variance.
ArimaStatus Iteration::finalPass() {
  det->iteration.iterations = finalStage ? iteration - 1 : 0;
  if (limit > 0 && finalStage && (iteration > limit || o > c)) det->failure[kFailNotConverged] = 1;
  if (iterStatus > 0) {
    const bool ok = arimaFactorsStable(noise->arFactorCount, noise->arFactors, noise->maFactorCount, noise->maFactors,
                                       pb.stableWork) == 0;
    if (!ok) {
      det->failure[kFailUnstable] = 1;
      det->unstablePart = unstablePart();
      return ArimaStatus::kEstimationFailed;
    }
  }
  if (pb.hasMean) noise->constValue = constantFromMean(noise);
  pb.exactStage = true;
  fin = atCurrent && finalStage ? last : objective(pb, e, e, 0, 1);
  if (fin.status == ArimaStatus::kNoMemory) return ArimaStatus::kNoMemory;
  sigma2 = (np - k) > 0 && !missing(fin.S) ? fin.S / (np - k) : kMissing;
  if (iterStatus > 0 && (missing(sigma2) || sigma2 >= kHuge)) {
    det->failure[kFailUnstable] = 1;
    return ArimaStatus::kEstimationFailed;
  }
  noise->errorVariance = sigma2;
  return ArimaStatus::kDone;
}

// The covariance of the estimates from the last cross products, scaled by the error variance;
// a parameter the sweep could not pivot has none.
const double* Iteration::covariance() {
  for (int32_t j = 0; j < m; ++j) status[j] = '0';
  double* cov = B;
  std::fill(cov, cov + packedSize, 0.0);
  if (formedA) std::copy(A, A + int64_t{k} * (k + 1) / 2, cov);
  for (int32_t j = 0; j < k; ++j) {
    const double diag = cov[numPackedIndex(j, j)];
    if (missing(diag)) continue;
    // The tolerance is lowered with a column whose own cross product (before any sweep) is below
    // 1: the derivative of a coefficient on data in small units is small too, not singular.
    const double own = formedA ? A[numPackedIndex(j, j)] : 0;
    hostSweep(cov, j, k, status, sweepWork, missing(own) ? opt.singular : numUnitFloor(opt.singular, own));
  }
  bool notEstimable = false;
  for (int32_t j = 0; j < k; ++j) {
    if (status[j] == '1') continue;
    notEstimable = true;
    for (int32_t l = 0; l < k; ++l) cov[numPackedIndex(j, l)] = 0;
  }
  if (notEstimable) det->failure[kFailNotEstimable] = 1;
  for (int64_t x = 0; x < int64_t{k} * (k + 1) / 2; ++x) {
    if (missing(sigma2)) {
      cov[x] = kMissing;
    } else if (!(sigma2 > 1 && std::fabs(cov[x]) > kDblMax / sigma2)) {
      cov[x] *= sigma2;
    }
  }
  return cov;
}

// Each estimate with its standard error, t value and p value (chi-square under maximum
// likelihood, Student's t otherwise), and the covariance kept.
void Iteration::parameterStatistics(const double* cov) {
  for (int32_t j = 0; j < k; ++j) {
    det->estimates[j] = cur[j];
    det->parameterStatus[j] = status[j];
    const double d = cov[numPackedIndex(j, j)];
    // A parameter that could not be estimated has no standard error, t or p value.
    if (status[j] != '1' || missing(d)) {
      det->standardErrors[j] = det->tValues[j] = det->pValues[j] = kMissing;
      continue;
    }
    det->standardErrors[j] = std::sqrt(std::fabs(d));
    const double tv = numSafeDivide(cur[j], det->standardErrors[j]);
    det->tValues[j] = tv;
    const uint64_t bits = std::bit_cast<uint64_t>(tv);
    if (bits == std::bit_cast<uint64_t>(kMissingI) || bits == std::bit_cast<uint64_t>(kMissingM))
      det->pValues[j] = 0;
    else if (missing(tv))
      det->pValues[j] = kMissing;
    else if (pb.ml)
      det->pValues[j] = distChiSquareProb(tv * tv, 1);
    else {
      const double pv = distStudentTProb(tv * tv, np - k);
      det->pValues[j] = pv < 0 ? kMissing : pv;
    }
  }
  det->parameterStatus[k] = '0';
  std::copy(cov, cov + int64_t{k} * (k + 1) / 2, det->covariance);
}

// The estimates by model part: the mean and constant, the noise factors, each input's scale
// and factors.
void Iteration::estimatesByPart() {
  ArimaNoiseEstimate* ne = det->noiseEstimate;
  ne->noMean = pb.hasMean ? 0 : 1;
  if (pb.hasMean) {
    ne->mu = noise->mu;
    ne->muStdErr = det->standardErrors[0];
    ne->muIndex = 0;
    ne->constValue = noise->constValue;
  }
  ne->errorVariance = sigma2;
  auto copyFactors = [&](int32_t count, const LagFactor* f, ArimaFactorEstimate* fe) {
    for (int32_t a = 0; a < count; ++a)
      for (int32_t b = 0; b < f[a].numCoefficients; ++b) {
        fe[a].degrees[b] = f[a].degrees[b];
        fe[a].estimates[b] = f[a].coefficients[b];
        fe[a].standardErrors[b] = det->standardErrors[fe[a].parameterIndex[b]];
      }
  };
  copyFactors(noise->arFactorCount, noise->arFactors, ne->arFactors);
  copyFactors(noise->maFactorCount, noise->maFactors, ne->maFactors);
  for (int32_t in = 0; in < model->inputCount; ++in) {
    ArimaInputEstimate& ie = det->inputEstimates[in];
    const TransferFunction& tf = model->inputs[in];
    ie.scale = tf.numeratorPolyConstant;
    ie.scaleStdErr = det->standardErrors[ie.scaleIndex];
    copyFactors(tf.numeratorFactorCount, tf.numerator, ie.numerator);
    copyFactors(tf.denominatorFactorCount, tf.denominator, ie.denominator);
  }
}

void Iteration::iterationRecord() {
  ArimaIterationRecord& rec = det->iteration;
  rec.status = o >= 0 ? 1 : 0;
  rec.one = 1;
  rec.method = method;
  if (pb.ml) {
    rec.objective = std::fabs(fin.L) >= kDblMax ? fin.L : fin.L + C0;
    rec.relativeChange = std::fabs(fin.L) >= kDblMax ? kMissing : numSafeDivide(fin.L - Lprev, std::fabs(Lprev) + 1e-6);
  } else {
    rec.objective = fin.S;
    rec.relativeChange = numSafeDivide(Sprev - fin.S, Sprev + 1e-6);
  }
  double grad = 0;
  if (formedA)
    for (int32_t j = 0; j < k; ++j) grad = std::max(grad, std::fabs(A[numPackedIndex(k, j)]));
  rec.maxGradient = grad;
  rec.convergence = tOffset;
  rec.marquardt = lambda;
  rec.delta = opt.delta;
}

// The residuals, the sum of squares, the log likelihood and the information criteria.
void Iteration::fitStatistics() {
  ArimaFitSummary* fit = est->fit;
  fit->spanLength = n;
  fit->observations = np;
  for (int32_t t = 0; t < n && t < span.end; ++t) fit->residuals[t] = e[t];
  fit->sse = fin.S;
  double m2ll;
  if (pb.cls) {
    fit->logLikelihood = kDblMax;
    m2ll = !std::isfinite(fin.S) || fin.S <= kTiny * np ? kMissing : np * std::log(fin.S / np) - 2 * C0;
  } else {
    fit->logLikelihood = std::fabs(fin.L) >= kDblMax ? fin.L : fin.L + C0;
    m2ll = std::fabs(fin.L) >= 8.988465674311579e307 ? kMissing : -2 * (C0 + fin.L);
  }
  fit->aic = missing(m2ll) ? kMissing : m2ll + 2 * k;
  fit->sbc = missing(m2ll) ? kMissing : m2ll + k * std::log(static_cast<double>(np));
}

ArimaStatus iterate(ArimaxModel* model, const ArimaxData* data, const ArimaSpan& span, ArimaEstimationOptions opt,
                int32_t k, double** slots, const int32_t* starts, HostPool* pool, ArimaEstimates* est) {
  Iteration it{model, data, span, opt, k, slots, starts, pool, est};
  if (const ArimaStatus rc = it.setUp(); rc != ArimaStatus::kDone) return rc;
  if (const ArimaStatus rc = it.allocate(); rc != ArimaStatus::kDone) return rc;
  if (const ArimaStatus rc = it.iterations(); rc != ArimaStatus::kDone) return rc;
  if (const ArimaStatus rc = it.finalPass(); rc != ArimaStatus::kDone) return rc;
  it.parameterStatistics(it.covariance());
  it.estimatesByPart();
  it.iterationRecord();
  it.fitStatistics();
  const Pass& fin = it.fin;
  return fin.status;
}

}  // namespace

ArimaStatus arimaEstimate(ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span,
                      const ArimaEstimationOptions* options, HostPool* modelPool, HostPool* workPool,
                      ArimaxModel** startModel, ArimaxModel** fittedModel, ArimaEstimates** estimates) {
  auto finish = [](ArimaStatus rc) {
    touchInstance();
    return rc;
  };
  std::vector<unsigned char> key;
  fitMemoKey(model, data, span, options, &key);
  if (ArimaStatus kept = ArimaStatus::kDone; fitMemoRecall(key, model, modelPool, startModel, fittedModel, estimates, &kept)) {
    hostConditionPending();
    return finish(kept);
  }
  ArimaxModel* work = nullptr;
  if (const ArimaStatus rc = arimaModelCopy(modelPool, model, &work); rc != ArimaStatus::kDone) return finish(rc);
  *fittedModel = work;
  int32_t k = 0;
  double** slots = nullptr;
  int32_t* starts = nullptr;
  if (const ArimaStatus rc = arimaParameterLayout(work->noise, work->inputCount, work->inputs, modelPool, &k, &slots,
                                              &starts);
      rc != ArimaStatus::kDone)
    return finish(rc);
  ArimaxData* transformed = nullptr;
  {
    // The caller's model receives a computed logit scale; the copies keep the parameter they had.
    const ArimaStatus rc = arimaTransformData(model, const_cast<ArimaxData*>(data), 0, workPool, &transformed);
    if (rc == ArimaStatus::kNoMemory) return finish(rc);
    if (rc != ArimaStatus::kDone) return finish(ArimaStatus::kTransformFailed);
  }
  ArimaSpan usable{};
  ArimaxData* aligned = nullptr;
  if (const ArimaStatus rc = arimaAlignData(model, span, transformed, workPool, &usable, &aligned); rc != ArimaStatus::kDone)
    return finish(rc);
  int32_t missingRows = 0;
  for (int32_t t = usable.first; t < usable.end; ++t) {
    bool gap = missing(aligned->dependent[t]);
    for (int32_t i = 0; i < model->inputCount && !gap; ++i) gap = missing(aligned->inputs[i][t]);
    missingRows += gap ? 1 : 0;
  }
  const int32_t count = usable.end - usable.first - missingRows;
  if (count <= k + 1 || count <= 6) return finish(ArimaStatus::kTooFew);
  if (!options->noest) {
    if (const ArimaStatus rc = arimaStartValues(work, transformed, span, options->singular, workPool); rc != ArimaStatus::kDone)
      return finish(rc);
  }
  ArimaxModel* start = nullptr;
  if (const ArimaStatus rc = arimaModelCopy(modelPool, work, &start); rc != ArimaStatus::kDone) return finish(rc);
  *startModel = start;
  ArimaEstimates* est = nullptr;
  if (const ArimaStatus rc = arimaEstimatesCreate(modelPool, model, usable.end, k, &est); rc != ArimaStatus::kDone) return finish(rc);
  *estimates = est;
  // Parameter indexes of the estimate records, in parameter order.
  {
    int32_t at = work->noise->noIntercept ? 0 : 1;
    ArimaNoiseEstimate* ne = est->detail->noiseEstimate;
    auto number = [&at](int32_t count, ArimaFactorEstimate* f) {
      for (int32_t a = 0; a < count; ++a)
        for (int32_t b = 0; b < f[a].numCoefficients; ++b) f[a].parameterIndex[b] = at++;
    };
    number(ne->maFactorCount, ne->maFactors);
    number(ne->arFactorCount, ne->arFactors);
    for (int32_t i = 0; i < est->detail->inputCount; ++i) {
      ArimaInputEstimate& ie = est->detail->inputEstimates[i];
      ie.scaleIndex = at++;
      number(ie.numeratorFactorCount, ie.numerator);
      number(ie.denominatorFactorCount, ie.denominator);
    }
  }
  ArimaEstimationOptions opt = *options;
  if (missing(opt.delta) || opt.delta < kHalfEpsilon) opt.delta = 0.001;
  const ArimaStatus rc = iterate(work, aligned, usable, opt, k, slots, starts, workPool, est);
  if (rc == ArimaStatus::kDone) fitMemoKeep(std::move(key), model, start, work, est, usable.end, rc);
  return finish(rc);
}

}  // namespace qtx
