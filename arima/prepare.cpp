// Data preparation shared by the estimation, the forecast and the outlier search: the
// transformation, the alignment of the dependent and the delayed, differenced inputs, and the
// presence masks.
#include <algorithm>
#include <cmath>

#include "arima/internal.h"
#include "numeric/transform.h"

namespace qtx {

using namespace arima_detail;

namespace {

// For the logit the scale is computed from the series itself and replaces whatever *parameter
// held, so the back-transform can use the same scale later. A negative result means failure; a
// non-negative code from xformForward is folded into 0.
int32_t transformOne(int32_t code, double* parameter, const double* in, int32_t n, double* out) {
  if (code == kTransformLogit) {
    double scale = kMissing;
    if (xformLogitScale(in, n, &scale) < 0) return -1;
    *parameter = scale;
  }
  const int32_t rc = xformForward(in, n, code, *parameter, out);
  return rc < 0 ? rc : 0;
}

}  // namespace

// Although the model is const, its noise and inputs are reached through pointers and a logit
// overwrites their parameter, so a caller that must keep its model passes a copy, as
// arimaOutlierSearch does. With inPlace set, data itself is overwritten, and a failure on a later
// input leaves the dependent already transformed.
ArimaStatus arimaTransformData(const ArimaxModel* model, ArimaxData* data, uint8_t inPlace, HostPool* pool,
                           ArimaxData** transformed) {
  const int32_t n = data->length;
  const int32_t inputs = std::max(model->inputCount, 0);
  ArimaxData* t = data;
  if (!inPlace) {
    t = poolArray<ArimaxData>(pool, 1);
    if (!t) return ArimaStatus::kNoMemory;
    t->length = n;
    t->inputCount = inputs;
    // One block holds the dependent in its first n values and input i from n * (i + 1) on.
    double* block = poolArray<double>(pool, int64_t{std::max(n, 0)} * (inputs + 1));
    if (!block) return ArimaStatus::kNoMemory;
    std::fill(block, block + int64_t{std::max(n, 0)} * (inputs + 1), kMissing);
    t->dependent = block;
    if (inputs > 0) {
      t->inputs = poolArray<double*>(pool, inputs);
      if (!t->inputs) return ArimaStatus::kNoMemory;
      for (int32_t i = 0; i < inputs; ++i) t->inputs[i] = block + int64_t{n} * (i + 1);
    }
  }
  ArimaNoiseModel* noise = model->noise;
  // The transform's own failure codes mean nothing to the callers: each ends as a failed transform.
  if (transformOne(noise->transform, &noise->parameter, data->dependent, n, t->dependent) < 0)
    return ArimaStatus::kTransformFailed;
  for (int32_t i = 0; i < inputs; ++i) {
    TransferFunction& tf = model->inputs[i];
    if (transformOne(tf.transform, &tf.parameter, data->inputs[i], n, t->inputs[i]) < 0)
      return ArimaStatus::kTransformFailed;
  }
  *transformed = t;
  return ArimaStatus::kDone;
}

namespace {

bool hasFactors(const TransferFunction& tf) { return tf.numeratorFactorCount > 0 || tf.denominatorFactorCount > 0; }

// The number of earlier values the filter reaches back to, taken as the larger of the numerator's
// and denominator's degrees. The second output of arimaFactorDegrees is not used.
int32_t filterDegree(const TransferFunction& tf) {
  int32_t dn = 0, dd = 0, b = 0;
  arimaFactorDegrees(tf.numeratorFactorCount, tf.numerator, &dn, &b);
  arimaFactorDegrees(tf.denominatorFactorCount, tf.denominator, &dd, &b);
  return std::max(dn, dd);
}

}  // namespace

// Puts the dependent and the inputs on one time axis, where index t means the same moment in each
// array. S and E enclose the usable fit points, end exclusive: the dependent sets both, and inputs
// can only push S later. F is the exclusive end of the horizon that the inputs can still cover.
ArimaStatus arimaAlignData(const ArimaxModel* model, const ArimaSpan* span, const ArimaxData* tr, HostPool* pool,
                       ArimaSpan* usable, ArimaxData** alignedOut) {
  const int32_t n = tr->length;
  const int32_t inputs = std::max(model->inputCount, 0);
  int32_t D = 0;
  for (int32_t i = 0; i < inputs; ++i)
    if (model->inputs[i].difference) D = std::max(D, model->inputs[i].difference->delay);
  if (span->lead < 0 || span->first < 0 || span->end > n || D < 0) return ArimaStatus::kTooFew;
  // The axis has room for the lead and for the longest delay, since an input's last value can move
  // from n - 1 to n - 1 + D. The sum is taken in 64 bits and capped so that later int32_t index
  // sums cannot overflow.
  const int64_t W64 = int64_t{span->lead} + n + D;
  if (W64 > INT32_MAX / 2) return ArimaStatus::kNoMemory;
  const int32_t W = static_cast<int32_t>(W64);
  ArimaxData* a = poolArray<ArimaxData>(pool, 1);
  double* values = poolArray<double>(pool, int64_t{inputs + 1} * W);
  // Row 0 is the dependent's mask, row 1 the row mask, and input i has row i + 2.
  uint8_t* masks = poolArray<uint8_t>(pool, int64_t{inputs + 2} * W);
  double* scratch = poolArray<double>(pool, W);
  if (!a || !values || !masks || !scratch) return ArimaStatus::kNoMemory;
  std::fill(values, values + int64_t{inputs + 1} * W, kMissing);
  a->length = W;
  a->inputCount = inputs;
  a->dependent = values;
  a->dependentMask = masks;
  a->rowMask = masks + W;
  if (inputs > 0) {
    a->inputs = poolArray<double*>(pool, inputs);
    a->inputMasks = poolArray<uint8_t*>(pool, inputs);
    a->inputStart = poolArray<int32_t>(pool, inputs);
    if (!a->inputs || !a->inputMasks || !a->inputStart) return ArimaStatus::kNoMemory;
    for (int32_t i = 0; i < inputs; ++i) {
      a->inputs[i] = values + int64_t{W} * (i + 1);
      a->inputMasks[i] = masks + int64_t{W} * (i + 2);
    }
  }
  const int32_t end = span->end;
  double* y = a->dependent;
  uint8_t* ym = a->dependentMask;
  for (int32_t t = 0; t < end; ++t) {
    y[t] = tr->dependent[t];
    ym[t] = missing(y[t]) ? 0 : 1;
  }
  int32_t S = span->first, E = end;
  while (S < E && ym[S] == 0) ++S;
  while (E > S && ym[E - 1] == 0) --E;
  if (E <= S) return ArimaStatus::kTooFew;
  int32_t o = 0;
  const DelayDifference* dd = model->noise->difference;
  if (dd && dd->numFactors > 0 && dd->lags) {
    const int32_t L = lagSum(dd);
    // Differencing uses up L leading points, so at least one more than that must remain.
    if (L >= E - S) return ArimaStatus::kTooFew;
    double* x = y + S;
    uint8_t* m = ym + S;
    int32_t len = E - S;
    arimaDifference(&x, &len, dd->numFactors, dd->lags, &m);
    S = static_cast<int32_t>(x - y);
    while (S < E && ym[S] == 0) ++S;
    int32_t e2 = E;
    while (e2 > S && ym[e2 - 1] == 0) --e2;
    // A gap near the end spreads through the differences and can move E back. The lead then grows
    // by the points lost, to reach the same final moment. With E = 100, lag 1, y[98] missing and
    // lead 5, both 98 and 99 become missing, so E = 98, o = 2 and F = 2 + 5 + 98 = 105, as before.
    o = E - e2;
    E = e2;
    if (E <= S) return ArimaStatus::kTooFew;
    if (span->lead < 1) o = 0;
  }
  int64_t F = int64_t{o} + span->lead + E;
  for (int32_t i = 0; i < inputs; ++i) {
    const TransferFunction& tf = model->inputs[i];
    double* x = a->inputs[i];
    uint8_t* xm = a->inputMasks[i];
    // An input runs past the fit end into the lead where its future values are known; the
    // dependent stops at the fit end.
    for (int32_t t = 0; t < n; ++t) {
      x[t] = tr->inputs[i][t];
      xm[t] = missing(x[t]) ? 0 : 1;
    }
    int32_t b = span->first, e = n;
    while (b < e && xm[b] == 0) ++b;
    while (e > b && xm[e - 1] == 0) --e;
    if (e <= b) return ArimaStatus::kTooFew;
    const int32_t delay = tf.difference ? std::max(tf.difference->delay, 0) : 0;
    const DelayDifference* xd = tf.difference;
    if (xd && xd->numFactors > 0 && xd->lags) {
      const int32_t L = lagSum(xd);
      if (e - b <= L + delay) return ArimaStatus::kTooFew;
      double* xs = x + b;
      uint8_t* ms = xm + b;
      int32_t len = e - b;
      arimaDifference(&xs, &len, xd->numFactors, xd->lags, &ms);
      b = static_cast<int32_t>(xs - x);
      while (b < e && xm[b] == 0) ++b;
      if (e <= b) return ArimaStatus::kTooFew;
      while (e > b && xm[e - 1] == 0) --e;
      if (e <= b) return ArimaStatus::kTooFew;
    }
    if (delay != 0) {
      // Runs backwards because the shift is in place: going forwards would overwrite values not
      // yet moved. With b = 0, e = 5 and delay 2, x[4] goes to x[6] first and x[0] to x[2] last,
      // then 0 and 1 are marked missing.
      for (int32_t t = e - 1; t >= b; --t) {
        x[t + delay] = x[t];
        xm[t + delay] = xm[t];
      }
      for (int32_t t = b; t < b + delay; ++t) {
        x[t] = kMissing;
        xm[t] = 0;
      }
    }
    const int32_t start = b + delay;
    a->inputStart[i] = start;
    // The first fit point needs filterDegree input values before it, so S waits until they exist.
    S = std::max(S, start + filterDegree(tf));
    F = std::min<int64_t>(F, e + delay);
  }
  usable->first = S;
  usable->end = E;
  usable->spare[0] = span->spare[0];
  usable->spare[1] = span->spare[1];
  // An input that ends before E makes F - E negative, which the clamp turns into no lead; E itself
  // stays, and the scan below finds the gap.
  if (inputs == 0)
    usable->lead = o + span->lead;
  else
    usable->lead = static_cast<int32_t>(std::clamp<int64_t>(F - E, 0, int64_t{o} + span->lead));
  if (E - S < 1) return ArimaStatus::kTooFew;
  // With each magnitude at most kHuge / (E - S), a sum over the fit points stays within kHuge.
  // Larger values are treated as missing.
  const double bound = kHuge / (E - S);
  bool anyMissing = false;
  for (int32_t t = S; t < E; ++t)
    if (missing(y[t]) || std::fabs(y[t]) > bound) {
      y[t] = kMissing;
      anyMissing = true;
    }
  for (int32_t i = 0; i < inputs; ++i) {
    const TransferFunction& tf = model->inputs[i];
    double* x = a->inputs[i];
    const int32_t start = a->inputStart[i];
    // Covers start up to E + lead, including the values before S that only the filter reads; a gap
    // there also counts as badBefore.
    const int32_t count = std::max(S - start, 0) + (E - S) + usable->lead;
    bool bad = false, badBefore = false;
    for (int32_t t = start; t < start + count && t < W; ++t)
      if (missing(x[t]) || std::fabs(x[t]) > bound) {
        x[t] = kMissing;
        bad = true;
        badBefore = badBefore || t < E;
      }
    // A filtered input needs every value of the fit; one missing in the lead only leaves the
    // forecasts that lean on it missing.
    if (badBefore && hasFactors(tf)) return ArimaStatus::kFilteredInputMissing;
    if (bad) anyMissing = true;
  }
  // A null mask stands for nothing missing, so readers must test the pointer before using it.
  if (!anyMissing) {
    a->dependentMask = nullptr;
    a->rowMask = nullptr;
    for (int32_t i = 0; i < inputs; ++i) a->inputMasks[i] = nullptr;
  } else {
    // The masks are rebuilt because the earlier ones predate the bound check and the final S and
    // E. The dependent's mask is 1 over the lead although no values are known there, while rowMask
    // is written only from S to E.
    ym = a->dependentMask;
    for (int32_t t = 0; t < W; ++t) ym[t] = 0;
    for (int32_t t = S; t < E; ++t) ym[t] = missing(y[t]) ? 0 : 1;
    for (int32_t t = S; t < E; ++t) a->rowMask[t] = ym[t];
    for (int32_t t = E; t < E + usable->lead && t < W; ++t) ym[t] = 1;
    for (int32_t i = 0; i < inputs; ++i) {
      double* x = a->inputs[i];
      uint8_t* xm = a->inputMasks[i];
      bool inputMissing = false;
      for (int32_t t = 0; t < W; ++t) xm[t] = 0;
      for (int32_t t = a->inputStart[i]; t < E + usable->lead && t < W; ++t) {
        xm[t] = missing(x[t]) ? 0 : 1;
        if (!xm[t]) {
          inputMissing = true;
          // A row counts only when the dependent and every input are present.
          if (t >= S && t < E) a->rowMask[t] = 0;
        }
      }
      if (!inputMissing) a->inputMasks[i] = nullptr;
    }
  }
  *alignedOut = a;
  return ArimaStatus::kDone;
}

// Transforms and differences one series inside out, then checks that something is left to model.
// The logit scale stays in the local c, so the caller does not get it back, nor the number of
// leading points the differencing used up.
SeriesPrepareStatus arimaPrepareSeries(int32_t transform, double parameter, const DelayDifference* difference,
                                       const double* series, int32_t n, double* out, uint8_t* mask) {
  if (n <= 0) return SeriesPrepareStatus::kUnusable;
  std::copy(series, series + n, out);
  double c = parameter;
  if (transform == kTransformLogit && xformLogitScale(out, n, &c) < 0) return SeriesPrepareStatus::kTransformFailed;
  // n is positive: the transform leaves a value it cannot transform missing, and never fails.
  (void)xformForward(out, n, transform, c, out);
  int32_t missingCount = 0;
  for (int32_t t = 0; t < n; ++t) {
    mask[t] = missing(out[t]) ? 0 : 1;
    missingCount += 1 - mask[t];
  }
  if (missingCount == n) return SeriesPrepareStatus::kAllMissing;
  double levelSquares = 0;
  for (int32_t t = 0; t < n; ++t)
    if (mask[t] == 1) levelSquares += out[t] * out[t];
  // The threshold comes from the mean square before differencing, so rounding residue is judged
  // against the size of the original level. The series 1, 3, 5, 7 at lag 1 becomes 2, 2, 2, whose
  // squares about the mean sum to 0, and it is rejected as unusable.
  const double noVariation = numUnitFloor(1e-12, levelSquares / (n - missingCount));
  double* x = out;
  uint8_t* m = mask;
  int32_t len = n;
  // Without missing values the mask is not passed and m stays at its start, which is still right
  // because each entry is 1.
  if (difference && difference->numFactors > 0 && difference->lags)
    arimaDifference(&x, &len, difference->numFactors, difference->lags, missingCount ? &m : nullptr);
  if (len <= 0) return SeriesPrepareStatus::kUnusable;
  double sum = 0;
  int32_t count = 0;
  for (int32_t t = 0; t < len; ++t)
    if (m[t] == 1 && !missing(x[t])) sum += x[t], ++count;
  if (count == 0) return SeriesPrepareStatus::kUnusable;
  const double mean = sum / count;
  double ss = 0;
  for (int32_t t = 0; t < len; ++t)
    if (m[t] == 1 && !missing(x[t])) ss += (x[t] - mean) * (x[t] - mean);
  // Written as !(ss > 0) so that a NaN sum is rejected too.
  if (!(ss > 0) || ss / count < noVariation) return SeriesPrepareStatus::kUnusable;
  return missingCount ? SeriesPrepareStatus::kSomeMissing : SeriesPrepareStatus::kDone;
}

}  // namespace qtx
