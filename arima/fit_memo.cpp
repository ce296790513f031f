// The memory of recent estimations: keys, the kept copies in pools of their own, and the copies
// handed back into a caller's pool.
#include "arima/fit_memo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "arima/internal.h"

namespace qtx::arima_detail {
namespace {

// The kept estimations: a series' identification makes a few dozen fits, and the chosen model's
// second fit came at most 41 fits after its first on 300 monthly series. At most this many, in
// this many bytes (keys and copies).
constexpr size_t kMemoEntries = 64;
constexpr size_t kMemoBytes = size_t{2} << 20;

template <class T>
void put(std::vector<unsigned char>* key, const T& v) {
  const auto* b = reinterpret_cast<const unsigned char*>(&v);
  key->insert(key->end(), b, b + sizeof(T));
}

template <class T>
void putArray(std::vector<unsigned char>* key, const T* a, int64_t count) {
  put(key, a != nullptr);
  if (!a || count <= 0) return;
  const auto* b = reinterpret_cast<const unsigned char*>(a);
  key->insert(key->end(), b, b + count * static_cast<int64_t>(sizeof(T)));
}

void putDifference(std::vector<unsigned char>* key, const DelayDifference* d) {
  put(key, d != nullptr);
  if (!d) return;
  put(key, d->delay);
  put(key, d->numFactors);
  putArray(key, d->lags, d->numFactors);
}

void putFactors(std::vector<unsigned char>* key, int32_t count, const LagFactor* f) {
  put(key, count);
  put(key, f != nullptr);
  for (int32_t i = 0; f && i < count; ++i) {
    put(key, f[i].numCoefficients);
    putArray(key, f[i].degrees, f[i].numCoefficients);
    putArray(key, f[i].coefficients, f[i].numCoefficients);
  }
}

// A pool of the memory's own: zero-filled blocks cut from a few chunks, all freed with it.
struct MemoPool {
  HostPool base{&allocate, &release};
  std::vector<void*> chunks;
  char* next = nullptr;
  size_t left = 0;
  size_t bytes = 0;
  MemoPool() = default;
  MemoPool(const MemoPool&) = delete;
  MemoPool& operator=(const MemoPool&) = delete;
  ~MemoPool() {
    for (void* c : chunks) std::free(c);
  }
  static void* allocate(HostPool* pool, int64_t request, uint32_t) {
    auto* self = reinterpret_cast<MemoPool*>(pool);
    const size_t size = (static_cast<size_t>(std::max<int64_t>(request, 8)) + 15) & ~size_t{15};
    if (size > self->left) {
      const size_t chunk = std::max<size_t>(size, 8192);
      void* c = std::calloc(1, chunk);
      if (!c) return nullptr;
      self->chunks.push_back(c);
      self->next = static_cast<char*>(c);
      self->left = chunk;
      self->bytes += chunk;
    }
    void* b = self->next;
    self->next += size;
    self->left -= size;
    return b;
  }
  static void release(HostPool*, void*, int64_t, int32_t) {}
};
static_assert(offsetof(MemoPool, base) == 0);

struct Entry {
  std::vector<unsigned char> key;
  std::unique_ptr<MemoPool> pool;
  ArimaxModel* start = nullptr;
  ArimaxModel* fitted = nullptr;
  ArimaEstimates* estimates = nullptr;
  int32_t residualCount = 0;
  ArimaStatus status = ArimaStatus::kDone;
  double noiseParameter = 0;
  std::vector<double> inputParameters;
  size_t bytes() const { return key.size() + pool->bytes; }
};

struct Memory {
  std::deque<Entry> entries;
  size_t bytes = 0;
  int64_t hits = 0;
};

Memory& memory() {
  // Reached through a pointer: a thread_local object with a destructor registers it on first
  // use with a malloc that, failing, makes glibc abort the process (no out-of-memory error).
  // This allocation throws as the memo's others do. Initial-exec: the module's few bytes of TLS
  // sit in the static block, never in one the loader allocates on first use, whose address the
  // leak checker's TLS scan may misread (a heap block 16 bytes past a page boundary).
  [[gnu::tls_model("initial-exec")]] thread_local Memory* m = nullptr;
  if (!m) m = new Memory();
  return *m;
}

void copyFactorEstimates(int32_t count, const ArimaFactorEstimate* from, ArimaFactorEstimate* to) {
  for (int32_t a = 0; a < count; ++a) {
    const int32_t m = from[a].numCoefficients;
    std::copy(from[a].degrees, from[a].degrees + m, to[a].degrees);
    std::copy(from[a].estimates, from[a].estimates + m, to[a].estimates);
    std::copy(from[a].standardErrors, from[a].standardErrors + m, to[a].standardErrors);
    std::copy(from[a].parameterIndex, from[a].parameterIndex + m, to[a].parameterIndex);
  }
}

// The results record of model (the shape) in pool with every value of from.
ArimaStatus copyEstimates(HostPool* pool, const ArimaxModel* model, int32_t residualCount, const ArimaEstimates* from,
                      ArimaEstimates** out) {
  const ArimaEstimateDetail* fd = from->detail;
  const int32_t k = fd->parameterCount;
  ArimaEstimates* e = nullptr;
  if (const ArimaStatus rc = arimaEstimatesCreate(pool, model, residualCount, k, &e); rc != ArimaStatus::kDone)
    return rc;
  ArimaEstimateDetail* d = e->detail;
  d->iteration = fd->iteration;
  std::memcpy(d->failure, fd->failure, sizeof d->failure);
  d->unstablePart = fd->unstablePart;
  const ArimaNoiseEstimate* fn = fd->noiseEstimate;
  ArimaNoiseEstimate* ne = d->noiseEstimate;
  ne->transform = fn->transform;
  ne->parameter = fn->parameter;
  ne->option = fn->option;
  ne->noMean = fn->noMean;
  ne->mu = fn->mu;
  ne->muStdErr = fn->muStdErr;
  ne->muIndex = fn->muIndex;
  ne->constValue = fn->constValue;
  ne->errorVariance = fn->errorVariance;
  copyFactorEstimates(fn->arFactorCount, fn->arFactors, ne->arFactors);
  copyFactorEstimates(fn->maFactorCount, fn->maFactors, ne->maFactors);
  for (int32_t i = 0; i < d->inputCount; ++i) {
    const ArimaInputEstimate& fi = fd->inputEstimates[i];
    ArimaInputEstimate& ie = d->inputEstimates[i];
    ie.transform = fi.transform;
    ie.parameter = fi.parameter;
    ie.option = fi.option;
    ie.scale = fi.scale;
    ie.scaleStdErr = fi.scaleStdErr;
    ie.scaleIndex = fi.scaleIndex;
    copyFactorEstimates(fi.numeratorFactorCount, fi.numerator, ie.numerator);
    copyFactorEstimates(fi.denominatorFactorCount, fi.denominator, ie.denominator);
  }
  // Estimates, standard errors, t and p values and the covariance are one block.
  const int64_t kk = std::max(k, 0);
  std::copy(fd->estimates, fd->estimates + kk * (kk + 1) / 2 + 4 * kk, d->estimates);
  std::copy(fd->parameterStatus, fd->parameterStatus + kk + 1, d->parameterStatus);
  const ArimaFitSummary* ff = from->fit;
  ArimaFitSummary* f = e->fit;
  f->spanLength = ff->spanLength;
  f->observations = ff->observations;
  std::copy(ff->residuals, ff->residuals + std::max(residualCount, 0), f->residuals);
  f->logLikelihood = ff->logLikelihood;
  f->sse = ff->sse;
  f->aic = ff->aic;
  f->sbc = ff->sbc;
  *out = e;
  return ArimaStatus::kDone;
}

}  // namespace

void fitMemoKey(const ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span,
                const ArimaEstimationOptions* options, std::vector<unsigned char>* key) {
  key->clear();
  key->reserve(512 + static_cast<size_t>(std::max(data->length, 0)) * 8 * (1 + std::max(model->inputCount, 0)));
  // The model first: the fits of one series differ there, so a comparison stops early.
  const ArimaNoiseModel* noise = model->noise;
  put(key, noise != nullptr);
  if (noise) {
    put(key, noise->transform);
    put(key, noise->parameter);
    put(key, noise->option);
    put(key, noise->parmSet);
    put(key, noise->unreadFlag);
    put(key, noise->arStartGiven);
    put(key, noise->maStartGiven);
    put(key, noise->noIntercept);
    put(key, noise->mu);
    put(key, noise->constValue);
    put(key, noise->errorVariance);
    putFactors(key, noise->arFactorCount, noise->arFactors);
    putFactors(key, noise->maFactorCount, noise->maFactors);
    putDifference(key, noise->difference);
  }
  put(key, model->inputCount);
  for (int32_t i = 0; model->inputs && i < model->inputCount; ++i) {
    const TransferFunction& t = model->inputs[i];
    put(key, t.transform);
    put(key, t.parameter);
    put(key, t.option);
    putArray(key, t.unreadFlags, 4);
    put(key, t.numeratorPolyConstant);
    putFactors(key, t.numeratorFactorCount, t.numerator);
    putFactors(key, t.denominatorFactorCount, t.denominator);
    putDifference(key, t.difference);
  }
  const ArimaEstimationOptions& o = *options;
  put(key, o.method);
  put(key, o.noest);
  put(key, o.maxiter);
  put(key, o.delta);
  put(key, o.nostable);
  put(key, o.converge);
  put(key, o.unread);
  put(key, o.gridval);
  put(key, o.singular);
  put(key, o.nols);
  put(key, span->first);
  put(key, span->end);
  put(key, span->lead);
  put(key, span->spare[0]);
  put(key, span->spare[1]);
  // The data as the estimation reads them: the dependent and one series an input of the model,
  // each over the data's length. The record's own input count, masks and starts are not read
  // (the estimation finds the gaps from the values), so they are no part of the key.
  const int32_t n = data->length;
  put(key, n);
  putArray(key, data->dependent, n);
  const int32_t inputs = std::max(model->inputCount, 0);
  put(key, inputs);
  for (int32_t i = 0; i < inputs; ++i) putArray(key, data->inputs ? data->inputs[i] : nullptr, n);
}

bool fitMemoRecall(const std::vector<unsigned char>& key, ArimaxModel* model, HostPool* modelPool,
                   ArimaxModel** startModel, ArimaxModel** fittedModel, ArimaEstimates** estimates, ArimaStatus* status) {
  Memory& m = memory();
  for (auto it = m.entries.rbegin(); it != m.entries.rend(); ++it) {
    const Entry& e = *it;
    if (e.key.size() != key.size() || std::memcmp(e.key.data(), key.data(), key.size()) != 0) continue;
    ArimaxModel *start = nullptr, *fitted = nullptr;
    ArimaEstimates* est = nullptr;
    ArimaStatus copied = arimaModelCopy(modelPool, e.fitted, &fitted);
    if (copied == ArimaStatus::kDone) copied = arimaModelCopy(modelPool, e.start, &start);
    if (copied == ArimaStatus::kDone) copied = copyEstimates(modelPool, model, e.residualCount, e.estimates, &est);
    if (copied != ArimaStatus::kDone) {
      // A copy that ran out of memory is the fit's own failure: fitting anew would hide it.
      if (copied != ArimaStatus::kNoMemory) return false;
      *startModel = nullptr, *fittedModel = nullptr, *estimates = nullptr;
      *status = copied;
      return true;
    }
    if (model->noise) model->noise->parameter = e.noiseParameter;
    for (int32_t i = 0; model->inputs && i < model->inputCount; ++i) model->inputs[i].parameter = e.inputParameters[i];
    ++m.hits;
    *startModel = start;
    *fittedModel = fitted;
    *estimates = est;
    *status = e.status;
    return true;
  }
  return false;
}

void fitMemoKeep(std::vector<unsigned char>&& key, const ArimaxModel* model, const ArimaxModel* startModel,
                 const ArimaxModel* fittedModel, const ArimaEstimates* estimates, int32_t residualCount,
                 ArimaStatus status) {
  if (!model || !startModel || !fittedModel || !estimates || !estimates->detail || !estimates->fit) return;
  // Only sound fits are kept: a fit asked for again is a chosen model's, sound when chosen.
  const uint8_t* f = estimates->detail->failure;
  if (f[kFailUnstable] || f[kFailNotConverged] || f[kFailNotEstimable] || f[kFailNoImprovement]) return;
  if (key.size() > kMemoBytes / 8) return;
  Entry e;
  e.pool = std::make_unique<MemoPool>();
  HostPool* pool = &e.pool->base;
  if (arimaModelCopy(pool, startModel, &e.start) != ArimaStatus::kDone || arimaModelCopy(pool, fittedModel, &e.fitted) != ArimaStatus::kDone ||
      copyEstimates(pool, model, residualCount, estimates, &e.estimates) != ArimaStatus::kDone)
    return;
  e.key = std::move(key);
  e.residualCount = residualCount;
  e.status = status;
  e.noiseParameter = model->noise ? model->noise->parameter : 0;
  for (int32_t i = 0; model->inputs && i < model->inputCount; ++i) e.inputParameters.push_back(model->inputs[i].parameter);
  Memory& m = memory();
  m.bytes += e.bytes();
  m.entries.push_back(std::move(e));
  while ((m.bytes > kMemoBytes || m.entries.size() > kMemoEntries) && m.entries.size() > 1) {
    m.bytes -= m.entries.front().bytes();
    m.entries.pop_front();
  }
}

int64_t fitMemoHits() { return memory().hits; }

void fitMemoClear() {
  Memory& m = memory();
  m.entries.clear();
  m.bytes = 0;
}

}  // namespace qtx::arima_detail
