// Model records: deep copy, parameter numbering, the results record, degrees and differencing.
#include <algorithm>
#include <cmath>

#include "arima/internal.h"
#include "host/module.h"
#include "host/services.h"

namespace qtx {
namespace arima_detail {

// A zero condition means nothing is pending, so the call costs nothing beyond the query and can
// follow any failed allocation.
void reportCondition() {
  if (const int32_t c = hostConditionPending()) hostConditionReport(c);
}

// Prefers the instance held in the first pointer of the current task and falls back to the
// procedure's own instance when there is no task or its pointer is null. Without a host context it
// does nothing.
void touchInstance() {
  HostContext* context = hostContext();
  if (!context) return;
  void* instance = context->currentTask ? *static_cast<void**>(context->currentTask) : nullptr;
  if (!instance) instance = context->procedureInstance;
  hostInstanceTouch(instance);
}

// Non-positive lags are skipped just as arimaDifference skips them, so for a long enough series
// the sum is the number of leading values that differencing uses up: lags 1, 0 and 12 give 13. A
// null record or null lag list counts as no differencing.
int32_t lagSum(const DelayDifference* d) {
  int32_t sum = 0;
  if (!d || !d->lags) return 0;
  for (int32_t i = 0; i < d->numFactors; ++i)
    if (d->lags[i] > 0) sum += d->lags[i];
  return sum;
}

void multiplyList(int32_t count, const LagFactor* factors, LagFactor* product) {
  // The product is an accumulator: clearing its count first lets a used one be filled again, and
  // each pass multiplies one more factor into it. Its arrays must already have room for the list's
  // term bound, as productFor provides.
  product->numCoefficients = 0;
  for (int32_t i = 0; i < count; ++i)
    arimaLagFactorMultiply(factors[i].numCoefficients, factors[i].degrees, factors[i].coefficients, product);
}

LagFactor* productFor(int32_t count, const LagFactor* factors, HostPool* pool) {
  int32_t degree = 0, bound = 0;
  // The bound is taken before the lists are allocated because the product may hold far more terms
  // than any single factor. An empty list gives a bound of 0 and still gets arrays of one element.
  arimaFactorDegrees(count, factors, &degree, &bound);
  LagFactor* f = poolArray<LagFactor>(pool, 1);
  if (!f) return nullptr;
  f->degrees = poolArray<int32_t>(pool, bound + 1);
  f->coefficients = poolArray<double>(pool, bound + 1);
  if (!f->degrees || !f->coefficients) return nullptr;
  return f;
}

}  // namespace arima_detail

using namespace arima_detail;

namespace {

// Null is returned both for an absent source and for a failed allocation; only the failed flag
// tells them apart, so callers must test it and not the pointer.
DelayDifference* copyDifference(HostPool* pool, const DelayDifference* source, bool* failed) {
  if (!source) return nullptr;
  DelayDifference* d = poolArray<DelayDifference>(pool, 1);
  if (!d) return *failed = true, nullptr;
  d->delay = source->delay;
  d->numFactors = source->numFactors;
  // When the source has no lag list, lags stays null from the zero-filled block, while numFactors
  // is still carried over.
  if (source->numFactors >= 1 && source->lags) {
    d->lags = poolArray<int32_t>(pool, source->numFactors);
    if (!d->lags) return *failed = true, nullptr;
    std::copy(source->lags, source->lags + source->numFactors, d->lags);
  }
  return d;
}

// Copies all factors into one array of records whose degrees and coefficients are consecutive
// slices of two shared blocks. The slices belong to the pool and can't be released or grown one by
// one. As in copyDifference, null alone does not mean failure.
LagFactor* copyFactors(HostPool* pool, int32_t count, const LagFactor* source, bool* failed) {
  if (count <= 0 || !source) return nullptr;
  int64_t terms = 0;
  for (int32_t i = 0; i < count; ++i) terms += std::max(source[i].numCoefficients, 0);
  LagFactor* f = poolArray<LagFactor>(pool, count);
  // Factors without a single coefficient ask for zero elements; poolArray still returns a small
  // block then, so null here does mean failure.
  int32_t* degrees = poolArray<int32_t>(pool, terms);
  double* coefs = poolArray<double>(pool, terms);
  if (!f || !degrees || !coefs) return *failed = true, nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // A negative count is treated as none, matching the sum above; otherwise the slices would
    // overlap or run past the blocks.
    const int32_t m = std::max(source[i].numCoefficients, 0);
    f[i].numCoefficients = m;
    f[i].degrees = degrees;
    f[i].coefficients = coefs;
    std::copy(source[i].degrees, source[i].degrees + m, degrees);
    std::copy(source[i].coefficients, source[i].coefficients + m, coefs);
    degrees += m;
    coefs += m;
  }
  touchInstance();
  return f;
}

int32_t termCount(int32_t count, const LagFactor* f) {
  int32_t n = 0;
  for (int32_t i = 0; i < count && f; ++i) n += std::max(f[i].numCoefficients, 0);
  return n;
}

// Builds result records shaped like the given factors. Only the coefficient counts are carried
// over; degrees, parameter indexes, estimates and standard errors start at zero from the pool.
ArimaFactorEstimate* createFactorEstimates(HostPool* pool, int32_t count, const LagFactor* factors, bool* failed) {
  if (count <= 0 || !factors) return nullptr;
  const int32_t terms = termCount(count, factors);
  ArimaFactorEstimate* e = poolArray<ArimaFactorEstimate>(pool, count);
  int32_t* ints = poolArray<int32_t>(pool, 2 * int64_t{terms});
  double* doubles = poolArray<double>(pool, 2 * int64_t{terms});
  if (!e || !ints || !doubles) return *failed = true, nullptr;
  int32_t* degrees = ints;
  // Each block serves two lists, one after the other: with 3 terms in total, degrees take elements
  // 0 to 2 and parameter indexes 3 to 5. Estimates and standard errors share the doubles the same
  // way.
  int32_t* index = ints + terms;
  double* est = doubles;
  double* se = doubles + terms;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t m = std::max(factors[i].numCoefficients, 0);
    e[i].numCoefficients = m;
    e[i].degrees = degrees;
    e[i].parameterIndex = index;
    e[i].estimates = est;
    e[i].standardErrors = se;
    degrees += m;
    index += m;
    est += m;
    se += m;
  }
  touchInstance();
  return e;
}

}  // namespace

// The copy shares no factor or difference storage with the source, so changing its coefficients
// leaves the source alone. The target is written only on success; a null source returns done and
// leaves it untouched. Blocks obtained before a failure stay with the pool.
ArimaStatus arimaModelCopy(HostPool* pool, const ArimaxModel* source, ArimaxModel** target) {
  if (!source) return ArimaStatus::kDone;
  bool failed = false;
  ArimaxModel* m = poolArray<ArimaxModel>(pool, 1);
  ArimaNoiseModel* n = poolArray<ArimaNoiseModel>(pool, 1);
  if (!m || !n) return ArimaStatus::kNoMemory;
  // The noise record is attached even when the source has none, zero-filled in that case, because
  // arimaEstimatesCreate and arimaParameterLayout read it without a null check.
  m->noise = n;
  if (const ArimaNoiseModel* s = source->noise) {
    n->parmSet = s->parmSet;
    n->unreadFlag = s->unreadFlag;
    n->arStartGiven = s->arStartGiven;
    n->maStartGiven = s->maStartGiven;
    n->noIntercept = s->noIntercept;
    n->mu = s->mu;
    n->constValue = s->constValue;
    n->errorVariance = s->errorVariance;
    n->transform = s->transform;
    n->parameter = s->parameter;
    n->option = s->option;
    n->difference = copyDifference(pool, s->difference, &failed);
    n->arFactorCount = s->arFactorCount;
    n->arFactors = copyFactors(pool, s->arFactorCount, s->arFactors, &failed);
    n->maFactorCount = s->maFactorCount;
    n->maFactors = copyFactors(pool, s->maFactorCount, s->maFactors, &failed);
    // The flag is only ever set, never cleared, so one test covers all three copies above.
    if (failed) return ArimaStatus::kNoMemory;
  }
  m->inputCount = source->inputCount;
  if (source->inputCount >= 1 && source->inputs) {
    m->inputs = poolArray<TransferFunction>(pool, source->inputCount);
    if (!m->inputs) return ArimaStatus::kNoMemory;
    for (int32_t i = 0; i < source->inputCount; ++i) {
      const TransferFunction& s = source->inputs[i];
      TransferFunction& t = m->inputs[i];
      t.transform = s.transform;
      t.parameter = s.parameter;
      t.option = s.option;
      std::copy(s.unreadFlags, s.unreadFlags + 4, t.unreadFlags);
      t.numeratorPolyConstant = s.numeratorPolyConstant;
      t.difference = copyDifference(pool, s.difference, &failed);
      t.numeratorFactorCount = s.numeratorFactorCount;
      t.numerator = copyFactors(pool, s.numeratorFactorCount, s.numerator, &failed);
      t.denominatorFactorCount = s.denominatorFactorCount;
      t.denominator = copyFactors(pool, s.denominatorFactorCount, s.denominator, &failed);
      if (failed) return ArimaStatus::kNoMemory;
    }
  }
  touchInstance();
  *target = m;
  return ArimaStatus::kDone;
}

// Requires a model with a noise record. The transforms and differencing are copied from it and the
// factor estimates take its shape, while k sizes the parameter lists and must agree with the count
// from arimaParameterLayout.
ArimaStatus arimaEstimatesCreate(HostPool* pool, const ArimaxModel* model, int32_t residualCount, int32_t k,
                             ArimaEstimates** out) {
  bool failed = false;
  ArimaEstimates* e = poolArray<ArimaEstimates>(pool, 1);
  ArimaEstimateDetail* d = poolArray<ArimaEstimateDetail>(pool, 1);
  ArimaFitSummary* f = poolArray<ArimaFitSummary>(pool, 1);
  ArimaNoiseEstimate* ne = poolArray<ArimaNoiseEstimate>(pool, 1);
  if (!e || !d || !f || !ne) return ArimaStatus::kNoMemory;
  e->detail = d;
  e->fit = f;
  d->parameterCount = k;
  d->noiseEstimate = ne;
  const ArimaNoiseModel* noise = model->noise;
  ne->transform = noise->transform;
  ne->parameter = noise->parameter;
  ne->option = noise->option;
  ne->difference = copyDifference(pool, noise->difference, &failed);
  ne->arFactorCount = noise->arFactorCount;
  ne->arFactors = createFactorEstimates(pool, noise->arFactorCount, noise->arFactors, &failed);
  ne->maFactorCount = noise->maFactorCount;
  ne->maFactors = createFactorEstimates(pool, noise->maFactorCount, noise->maFactors, &failed);
  if (failed) return ArimaStatus::kNoMemory;
  if (model->inputCount >= 1 && model->inputs) {
    d->inputCount = model->inputCount;
    d->inputEstimates = poolArray<ArimaInputEstimate>(pool, model->inputCount);
    if (!d->inputEstimates) return ArimaStatus::kNoMemory;
    for (int32_t i = 0; i < model->inputCount; ++i) {
      const TransferFunction& t = model->inputs[i];
      ArimaInputEstimate& ie = d->inputEstimates[i];
      ie.transform = t.transform;
      ie.parameter = t.parameter;
      ie.option = t.option;
      ie.difference = copyDifference(pool, t.difference, &failed);
      ie.numeratorFactorCount = t.numeratorFactorCount;
      ie.numerator = createFactorEstimates(pool, t.numeratorFactorCount, t.numerator, &failed);
      ie.denominatorFactorCount = t.denominatorFactorCount;
      ie.denominator = createFactorEstimates(pool, t.denominatorFactorCount, t.denominator, &failed);
      if (failed) return ArimaStatus::kNoMemory;
    }
  }
  const int64_t kk = std::max(k, 0);
  // One block holds four lists of k values followed by k(k+1)/2 covariances, enough for one
  // triangle of the symmetric matrix. For k = 3 that is 12 + 6 = 18 doubles, with the covariances
  // starting at element 12.
  double* block = poolArray<double>(pool, kk * (kk + 1) / 2 + 4 * kk);
  d->parameterStatus = poolArray<char>(pool, kk + 1);
  f->residuals = poolArray<double>(pool, std::max(residualCount, 0));
  if (!block || !d->parameterStatus || !f->residuals) return ArimaStatus::kNoMemory;
  d->estimates = block;
  d->standardErrors = block + kk;
  d->tValues = block + 2 * kk;
  d->pValues = block + 3 * kk;
  d->covariance = block + 4 * kk;
  touchInstance();
  *out = e;
  return ArimaStatus::kDone;
}

// Numbers the parameters as intercept, MA, AR, then for each input its constant, numerator and
// denominator coefficients. The slots point into the model itself, so writing through one changes
// the model, and they are valid only while its arrays stay in place.
ArimaStatus arimaParameterLayout(ArimaNoiseModel* noise, int32_t inputCount, TransferFunction* inputs, HostPool* pool,
                             int32_t* k, double*** slots, int32_t** inputStarts) {
  // This count must follow the same rules as the filling below, since it sizes the slot array.
  int64_t count = noise->noIntercept ? 0 : 1;
  count += termCount(noise->maFactorCount, noise->maFactors) + termCount(noise->arFactorCount, noise->arFactors);
  for (int32_t i = 0; i < inputCount; ++i)
    count += 1 + termCount(inputs[i].numeratorFactorCount, inputs[i].numerator) +
             termCount(inputs[i].denominatorFactorCount, inputs[i].denominator);
  double** s = poolArray<double*>(pool, count);
  int32_t* starts = poolArray<int32_t>(pool, int64_t{std::max(inputCount, 0)} + 1);
  if (!s || !starts) return ArimaStatus::kNoMemory;
  int32_t at = 0;
  auto addList = [&](int32_t n, LagFactor* f) {
    for (int32_t i = 0; i < n && f; ++i)
      for (int32_t j = 0; j < f[i].numCoefficients; ++j) s[at++] = &f[i].coefficients[j];
  };
  if (!noise->noIntercept) s[at++] = &noise->mu;
  addList(noise->maFactorCount, noise->maFactors);
  addList(noise->arFactorCount, noise->arFactors);
  for (int32_t i = 0; i < inputCount; ++i) {
    // Element i + 1 holds the first slot of input i, and element 0 stays zero. With an intercept,
    // one MA and one AR term and two inputs of one numerator term each, the starts are 0, 3, 5 and
    // k is 7.
    starts[i + 1] = at;
    s[at++] = &inputs[i].numeratorPolyConstant;
    addList(inputs[i].numeratorFactorCount, inputs[i].numerator);
    addList(inputs[i].denominatorFactorCount, inputs[i].denominator);
  }
  *k = at;
  *slots = s;
  *inputStarts = starts;
  return ArimaStatus::kDone;
}

void arimaFactorDegrees(int32_t count, const LagFactor* factors, int32_t* degree, int32_t* termBound) {
  *degree = 0;
  *termBound = 0;
  if (count <= 0 || !factors) return;
  // Every factor brings its coefficients plus the implied leading 1, so the bound is the product
  // of count + 1. One-term factors at lags 1 and 12 give degree 13 and bound 4, for lags 0, 1, 12
  // and 13.
  int64_t bound = 1;
  for (int32_t i = 0; i < count; ++i) {
    *degree += factorDegree(factors[i]);
    // Capping at each step keeps the running product within 64 bits and the result within 32.
    bound = std::min<int64_t>(bound * (std::max(factors[i].numCoefficients, 0) + 1), INT32_MAX);
  }
  *termBound = static_cast<int32_t>(bound);
}

namespace {
// a - b, missing when an operand is missing or so large that the difference could overflow.
double safeDifference(double a, double b) {
  // Two operands of opposite sign at the limit differ by 1.6e308, still below the largest double
  // of about 1.8e308.
  if (missing(a) || missing(b) || std::fabs(a) > 8e307 || std::fabs(b) > 8e307) return kMissing;
  return a - b;
}
}  // namespace

// Differences in place, one lag after another, and moves the series and mask pointers past the
// values each lag uses up. A caller needing the start of the buffer must keep its own pointer.
// Returns how many positive lags were handled, including those that consumed everything.
int32_t arimaDifference(double** series, int32_t* length, int32_t lagCount, const int32_t* lags, uint8_t** mask) {
  int32_t processed = 0;
  for (int32_t i = 0; i < lagCount; ++i) {
    const int32_t lag = lags[i];
    if (lag <= 0) continue;
    double* x = *series;
    const int32_t n = *length;
    if (lag >= n) {
      // Nothing would be left: the whole series is consumed.
      *series += n;
      if (mask) *mask += n;
      *length = 0;
      // Later positive lags also land here with length 0: they move nothing but are still counted.
      ++processed;
      continue;
    }
    if (mask) {
      uint8_t* m = *mask;
      // Both ends of the difference must be marked 1. The mask follows only the marks: a missing
      // value at a marked position gives a missing result that stays marked.
      for (int32_t t = n - 1; t >= lag; --t) {
        const bool both = m[t] == 1 && m[t - lag] == 1;
        x[t] = both ? safeDifference(x[t], x[t - lag]) : kMissing;
        m[t] = both ? 1 : 0;
      }
      *mask += lag;
    } else {
      // Running from the end keeps x[t - lag] undifferenced until it has been used. With lag 1,
      // the values 1, 4, 9 become 1, 3, 5, and the pointer then skips the leading 1.
      for (int32_t t = n - 1; t >= lag; --t) x[t] = safeDifference(x[t], x[t - lag]);
    }
    *series += lag;
    *length = n - lag;
    ++processed;
  }
  return processed;
}

}  // namespace qtx
