// The transformation choice of the ARIMA step and the writing of its chosen model (see
// diag_arima.h for why this unit sees none of the identification records).
#include <algorithm>
#include <cstring>

#include "arima/transform.h"
#include "calendar/event.h"
#include "diagnose/diag_arima.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "numeric/transform.h"
#include "spec/arimax.h"
#include "spec/labels.h"
#include "spec/writer.h"

namespace qtx {
namespace {

// Chooses the series transform and turns the ARIMA model that was found into a specification in a
// selection list. The writer builds a tree of pool blocks holding the noise part and one transfer
// function per kept event, input or outlier, with the lag polynomials of both filled by the same
// helper. The label and the text are produced from the finished tree and its parallel list of
// names, so the tree must be complete before either call. Once the specification is added, the
// events, inputs and outliers are registered with the same writer. Outlier names are worked out
// once for the model and again for the references, by the same function with the same arguments.
constexpr char kSource[] = "QTXDIAGNOSE";

template <class T>
T* zeroed(HostPool* pool, int32_t count) {
  // Null stands both for a count of zero or less and for a failed allocation, so callers that read
  // null as out of memory must ask for at least one element.
  if (count <= 0) return nullptr;
  void* block = hostPoolAlloc(pool, static_cast<int64_t>(sizeof(T)) * count, kPoolFlagsZero);
  // Later code sets only some fields and relies on the rest being zero or null, such as the lag
  // list of an empty differencing.
  if (block) std::memset(block, 0, sizeof(T) * count);
  return static_cast<T*>(block);
}

// The factor of the nonseasonal lags (every lag up to order, or the given list) and, apart,
// the factor of the seasonal lags (season .. order x season, or the single lag order x season
// when only one seasonal term is kept). kNoMemory out of memory.
DiagStatus lagFactors(int32_t order, int32_t lagCount, const int32_t* lags, int32_t seasonalOrder,
                      int32_t seasonalCount, int32_t season, HostPool* pool, int32_t* count, LagFactor** factors) {
  *count = 0;
  *factors = nullptr;
  // With order 2, seasonal order 1 and season 12 there are two factors, of degrees 1, 2 and 12. A
  // season of 1 or less drops the seasonal factor.
  const bool plain = order > 0;
  const bool seasonal = seasonalOrder > 0 && season > 1;
  const int32_t n = (plain ? 1 : 0) + (seasonal ? 1 : 0);
  if (n == 0) return DiagStatus::kDone;
  LagFactor* f = zeroed<LagFactor>(pool, n);
  if (!f) return DiagStatus::kNoMemory;
  int32_t k = 0;
  if (plain) {
    // The list is read only when its length differs from the order: order 3 with lags 1 and 3
    // gives two terms, while three lags up to order 3 can only be 1, 2, 3.
    const bool subset = lags && lagCount > 0 && lagCount != order;
    const int32_t m = subset ? lagCount : order;
    f[k].degrees = zeroed<int32_t>(pool, m);
    f[k].coefficients = zeroed<double>(pool, m);
    // The outputs are set only at the very end, so a failure here leaves the caller with a count
    // of 0 and no factors.
    if (!f[k].degrees || !f[k].coefficients) return DiagStatus::kNoMemory;
    for (int32_t i = 0; i < m; ++i) {
      f[k].degrees[i] = subset ? lags[i] : i + 1;
      f[k].coefficients[i] = kMissing;
    }
    f[k].numCoefficients = m;
    ++k;
  }
  if (seasonal) {
    // With season 12 and seasonal order 2, a count of 1 gives the single degree 24, and any other
    // count gives 12 and 24.
    const bool single = seasonalCount == 1 && seasonalOrder > 1;
    const int32_t m = single ? 1 : seasonalOrder;
    f[k].degrees = zeroed<int32_t>(pool, m);
    f[k].coefficients = zeroed<double>(pool, m);
    if (!f[k].degrees || !f[k].coefficients) return DiagStatus::kNoMemory;
    for (int32_t i = 0; i < m; ++i) {
      f[k].degrees[i] = single ? seasonalOrder * season : (i + 1) * season;
      f[k].coefficients[i] = kMissing;
    }
    f[k].numCoefficients = m;
    ++k;
  }
  *count = k;
  *factors = f;
  return DiagStatus::kDone;
}

}  // namespace

DiagCellStatus diagArimaTransform(int32_t code, double parameter, int32_t option, const double* series, int32_t n,
                                  int32_t holdout, int32_t season, double sigLevel, HostPool* pool,
                                  int32_t* chosenCode, double* chosenParameter) {
  *chosenCode = 0;
  *chosenParameter = 0.0;
  // Code 0 asks for no choice, so the outputs just preset are the answer.
  if (code == 0) return DiagCellStatus::kOk;
  TransformRequest request{};
  request.code = code;
  request.parameter = parameter;
  request.option = option;
  request.season = season;
  // A tenth of the length, at most 2: 9 observations give 0, 15 give 1, and 20 or more give 2.
  request.logTestLags = n / 10 < 2 ? n / 10 : 2;
  request.length = n;
  request.sigLevel = sigLevel;
  request.holdout = holdout;
  TransformChoice choice{};
  TransformChoice* out = &choice;
  // A choice that still reads automatic is reported below as no transform, so the caller never
  // receives the automatic code.
  const TransformChoiceStatus rc = identChooseTransform(&request, series, &out, nullptr, pool);
  // The transform choice's failures are told by the cells' codes.
  if (rc != TransformChoiceStatus::kDone) return cellStatusOf(identDetailOf(rc));
  *chosenCode = choice.code == kTransformAuto ? kTransformNone : choice.code;
  *chosenParameter = choice.parameter;
  return DiagCellStatus::kOk;
}

// A date name when the series has a time axis, the observation number otherwise.
bool diagArimaOutlierName(const DiagArimaModel* m, int32_t k, const DiagOutlierTimes* times, Name32* name,
                          double* observation) {
  OutlierTimeBase base{};
  const bool dated = times && times->interval && !numIsMissing(times->start);
  if (dated) {
    base.start = times->start;
    base.interval = *static_cast<const TimeInterval*>(times->interval);
  }
  // Without a type array every outlier counts as kind 1. Any kind other than 1 and 2 takes the
  // last type, the only one that passes a length.
  const uint8_t kind = m->outlierType ? m->outlierType[k] : 1;
  const int32_t type = kind == 1 ? kOutlierAo : kind == 2 ? kOutlierLs : kOutlierTls;
  // The length handed on is one less than the stored one, so 5 becomes 4. The observation below is
  // 1-based: stored time 9 with a first offset of 5 gives 15.
  const double length = m->outlierLength ? m->outlierLength[k] - 1.0 : 0.0;
  *observation = m->outlierTime[k] + (times ? times->first : 0) + 1;
  EventKeyName key{};
  const EventTextStatus rc = evtOutlierName(type, *observation, 0, dated ? &base : nullptr,
                                            type == kOutlierTls ? &length : nullptr, nullptr, &key);
  if (rc != EventTextStatus::kDone) return false;
  nameSet(name, key.text, key.length);
  return true;
}

// Returns kNotAdded when no model was found or its text could not be produced or added. kNoMemory
// can also come from the closing loops, when the specification is already in the list.
DiagWriteStatus diagArimaWrite(const DiagArimaModel* m, SelectionListWriter* writer, HostPool* pool,
                               const Name32* seriesName, const DiagOutlierTimes* times, const Name32* inputNames,
                               const Name32* eventNames) {
  if (!m || !m->found) return DiagWriteStatus::kNotAdded;
  ArimaxModel* model = zeroed<ArimaxModel>(pool, 1);
  ArimaNoiseModel* noise = zeroed<ArimaNoiseModel>(pool, 1);
  DifferencingList* difference = zeroed<DifferencingList>(pool, 1);
  if (!model || !noise || !difference) return DiagWriteStatus::kNoMemory;
  model->noise = noise;
  noise->transform = m->transformCode;
  noise->transformParameter = m->transformParameter;
  noise->transformOption = m->transformOption;
  noise->noIntercept = static_cast<uint8_t>(m->noIntercept);
  noise->mu = kMissing;
  noise->constValue = kMissing;
  // Seasonal differencing counts only when the season is longer than 1; otherwise its lag would
  // repeat the ordinary lag 1.
  const int32_t seasonalD = m->season > 1 ? m->seasonalD : 0;
  const int32_t lagCount = m->d + seasonalD;
  if (lagCount > 0) {
    difference->lags = zeroed<int32_t>(pool, lagCount);
    if (!difference->lags) return DiagWriteStatus::kNoMemory;
    // One entry per difference: d of 2 and one seasonal difference at season 12 give lags 1, 1,
    // 12.
    for (int32_t i = 0; i < m->d; ++i) difference->lags[i] = 1;
    for (int32_t i = 0; i < seasonalD; ++i) difference->lags[m->d + i] = m->season;
    difference->numFactors = lagCount;
  }
  noise->differencing = difference;
  if (lagFactors(m->p, m->arLagCount, m->arLags, m->seasonalP, m->seasonalArCount, m->season, pool,
                 &noise->arCount, &noise->arFactors) != DiagStatus::kDone ||
      lagFactors(m->q, m->maLagCount, m->maLags, m->seasonalQ, m->seasonalMaCount, m->season, pool,
                 &noise->maCount, &noise->maFactors) != DiagStatus::kDone)
    return DiagWriteStatus::kNoMemory;

  // The kept events, then the kept inputs, as transfer functions: the engine takes a symbol
  // that is no input variable for an event. The names list follows them.
  const int32_t keptEvents = eventNames && m->events ? m->eventsKept : 0;
  // A missing name list or record array makes the count 0, which also keeps the loops below from
  // reading it.
  const int32_t keptInputs = inputNames && m->inputs ? m->inputsKept : 0;
  // The outliers too: the engine fits only what the specification holds.
  const int32_t kept = keptEvents + keptInputs + std::max(m->outlierCount, 0);
  // Slot 0 is the series, so the transfer function at index i has its name at i + 1.
  Name32* names = zeroed<Name32>(pool, kept + 1);
  if (!names) return DiagWriteStatus::kNoMemory;
  names[0] = *seriesName;
  if (kept > 0) {
    model->inputs = zeroed<TransferFunction>(pool, kept);
    if (!model->inputs) return DiagWriteStatus::kNoMemory;
    int32_t k = 0;
    // Fills the next transfer function and its name together; k advances only after every
    // allocation has succeeded, which keeps the two arrays in step.
    auto add = [&](const DiagRegressor& r, const Name32& name) -> DiagStatus {
      TransferFunction& tf = model->inputs[k];
      tf.transform = r.transformCode;
      tf.transformParameter = r.transformParameter;
      tf.transformOption = r.transformOption;
      tf.numeratorPolyConstant = kMissing;
      tf.differencing = zeroed<DifferencingList>(pool, 1);
      if (!tf.differencing) return DiagStatus::kNoMemory;
      const int32_t sd = m->season > 1 ? r.seasonalD : 0;
      if (r.d + sd > 0) {
        tf.differencing->lags = zeroed<int32_t>(pool, r.d + sd);
        if (!tf.differencing->lags) return DiagStatus::kNoMemory;
        for (int32_t j = 0; j < r.d; ++j) tf.differencing->lags[j] = 1;
        for (int32_t j = 0; j < sd; ++j) tf.differencing->lags[r.d + j] = m->season;
        tf.differencing->numFactors = r.d + sd;
      }
      tf.differencing->delay = r.delay > 0 ? r.delay : 0;
      // Seasonal order 0 and season 1 leave just the nonseasonal factor, or none when the order is
      // 0.
      if (lagFactors(r.numeratorOrder, r.numeratorCount, r.numeratorLags, 0, 0, 1, pool, &tf.numeratorCount,
                     &tf.numeratorFactors) != DiagStatus::kDone ||
          lagFactors(r.denominatorOrder, r.denominatorCount, r.denominatorLags, 0, 0, 1, pool, &tf.denominatorCount,
                     &tf.denominatorFactors) != DiagStatus::kDone)
        return DiagStatus::kNoMemory;
      names[++k] = name;
      return DiagStatus::kDone;
    };
    // The test of k against kept stops the arrays from being overrun if more records are marked
    // selected than the kept counts say.
    for (int32_t e = 0; e < m->eventCount && keptEvents > 0; ++e)
      if (m->events[e].selected == '1' && k < kept && add(m->events[e], eventNames[e]) != DiagStatus::kDone)
        return DiagWriteStatus::kNoMemory;
    for (int32_t i = 0; i < m->inputCount && keptInputs > 0; ++i)
      if (m->inputs[i].selected == '1' && k < kept && add(m->inputs[i], inputNames[i]) != DiagStatus::kDone)
        return DiagWriteStatus::kNoMemory;
    // An outlier's dummy is differenced like the series.
    DiagRegressor dummy{};
    // The zeroed record has no numerator or denominator orders, so the dummy enters without lag
    // factors and with no delay.
    dummy.selected = '1';
    dummy.transformOption = 2;
    dummy.d = m->d;
    dummy.seasonalD = m->seasonalD;
    for (int32_t j = 0; j < m->outlierCount && k < kept; ++j) {
      Name32 event{};
      double observation = 0;
      if (!diagArimaOutlierName(m, j, times, &event, &observation)) continue;
      if (add(dummy, event) != DiagStatus::kDone) return DiagWriteStatus::kNoMemory;
    }
    // This can be less than the number allocated, because outliers whose name cannot be formed are
    // skipped.
    model->inputCount = k;
  }

  SpecLabel label{};
  if (specFormatArimaLabel(pool, model, names, &label) != 0) return DiagWriteStatus::kNoMemory;
  ArimaEstimationOptions options{};
  options.method = m->estimationMethod;
  options.maxiter = 50;
  options.converge = 0.001;
  options.delta = 0.001;
  options.gridval = 0.005;
  options.singular = 1e-7;
  Name32 name{};
  nameSet(&name, "X", 1);
  int32_t status = 0;
  char* text = specWriteArimax(model, pool, 0, names, nullptr, &name, &label, &label, nullptr, &options,
                               "GENERALARIMA", kSource, &status);
  if (status != 0 || !text) return DiagWriteStatus::kNotAdded;
  char signature[18];
  specArimaSignature(model, 1, 0, 2, signature);
  if (selAddSpec(writer, text, &label, signature, kFamilyArima) != 0) return DiagWriteStatus::kNotAdded;

  // The kept events and inputs, then the outliers, as references of the specification just added.
  for (int32_t e = 0; eventNames && m->events && e < m->eventCount; ++e)
    if (m->events[e].selected == '1' && selAddEvent(writer, &eventNames[e], 0) == -1) return DiagWriteStatus::kNoMemory;
  for (int32_t i = 0; inputNames && m->inputs && i < m->inputCount; ++i)
    if (m->inputs[i].selected == '1' && selAddInput(writer, &inputNames[i]) == -1) return DiagWriteStatus::kNoMemory;
  // An outlier skipped while the model was built fails its naming here too, so no reference is
  // added for a term the model lacks.
  for (int32_t k = 0; k < m->outlierCount; ++k) {
    Name32 event{};
    double observation = 0;
    if (!diagArimaOutlierName(m, k, times, &event, &observation)) continue;
    if (selAddEvent(writer, &event, 0) == -1) return DiagWriteStatus::kNoMemory;
  }
  return DiagWriteStatus::kAdded;
}

}  // namespace qtx
