/*
 * Turns an in-memory ARIMAX model into XML text held in a pool block, and derives the model's
 * signature. specWriteArimax writes the header, the estimation options and the noise attributes,
 * then nests the blocks of the smaller writers: these build their own text from the same pool, and
 * appendBlock adds it to the parent. Text is only appended, so the order of calls is the order of
 * the document. A null result can mean failure or nothing to write, so callers must read status
 * along with the pointer.
 */
#include "spec/arimax.h"

#include "numeric/basics.h"
#include "spec/arimax_text.h"

namespace qtx {

using spectext::Escaped;
using spectext::Text;

// Codes 5 to 9 have no keyword and give the empty string, like any other unknown code. AUTO stands
// apart at 10, outside the run 0 to 4 that specArimaSignature maps.
const char* specTransformName(int32_t code) {
  switch (code) {
    case 0: return "NONE";
    case 1: return "LOG";
    case 2: return "SQRT";
    case 3: return "LOGIT";
    case 4: return "BOXCOX";
    case 10: return "AUTO";
    default: return "";
  }
}

const char* specBackTransformName(int32_t option) {
  switch (option) {
    case 1: return "INVERSE";
    case 2: return "MEAN";
    case 3: return "MEDIAN";
    default: return "NONE";
  }
}

// Takes a bit position, not a flag value: kPredefinedSeasonal is 256, which is bit 8 and gives
// SEASONAL. The order of kNames must therefore follow PredefinedInputFlags.
const char* specPredefinedName(int bit) {
  static const char* const kNames[kPredefinedCount] = {"LINEAR",      "QUADRATIC",  "CUBIC",
                                                       "LOGISTIC",    "LOGARITHMIC", "EXPONENTIAL",
                                                       "HYPERBOLIC",  "POWERCURVE", "SEASONAL"};
  return bit >= 0 && bit < kPredefinedCount ? kNames[bit] : "";
}

namespace {

constexpr int32_t kLine = 1000;
constexpr int32_t kShortLine = 500;

// CLS is the keyword for code 0 and also the fallback for an unknown method.
const char* methodName(int32_t method) {
  switch (method) {
    case 1: return "ML";
    case 2: return "ULS";
    default: return "CLS";
  }
}

// The Transformation line of a series whose code is not 0.
bool appendTransformation(Text& t, int32_t code, double parameter, int32_t option) {
  // A code without a keyword, such as 7, still produces the line, with an empty transform
  // attribute. Callers leave out code 0 themselves.
  const char* name = specTransformName(code);
  const char* opt = specBackTransformName(option);
  return t.appendf(kShortLine, "<Transformation transform=\"%*s\" parameter=\"%g\" option=\"%*s\"/>\n",
                   static_cast<int>(std::strlen(name)), name, parameter, static_cast<int>(std::strlen(opt)), opt);
}

// The marker's value does not matter, only that it is not finite. A null array marks nothing, so
// callers can pass the marker pointers on without testing them.
bool marked(const double* markers, int32_t k) { return markers && numIsNonFinite(markers[k]); }

// Appends a sub-block (or nothing when the writer gave none with status 0).
bool appendBlock(Text& t, const char* block, int32_t blockStatus, int32_t* status) {
  // Whatever status the nested writer gave, the parent reports kNoGrowth, so the cause inside the
  // sub-block is not passed up.
  if (blockStatus != spectext::kOk) {
    *status = spectext::kNoGrowth;
    return false;
  }
  if (block && !t.append(block)) {
    *status = spectext::kNoGrowth;
    return false;
  }
  // The block's text is now part of t, so the block goes back to the pool. It is returned to
  // t.pool(), which is why nested writers must be given the same pool as the parent.
  if (block) hostPoolFree(t.pool(), const_cast<char*>(block));
  return true;
}

}  // namespace

char* specWriteDelayDifference(const DifferencingList* list, HostPool* pool, const double* markers,
                               int32_t* status) {
  *status = spectext::kOk;
  // Only a null list gives no block. A list with lagCount 0 still writes the element, with its
  // delay and no DifferenceOrder lines.
  if (!list) return nullptr;
  Text t(pool);
  if (!t.open(kShortLine)) {
    *status = spectext::kNoGrowth;
    return nullptr;
  }
  bool ok = t.appendf(kShortLine, "<DelayDifference delay=\"%i\" numFactors=\"%i\">\n", list->delay, list->lagCount);
  for (int32_t k = 0; ok && k < list->lagCount; ++k) {
    // A marked lag is written as S in place of its number, so the document does not fix the season
    // length. Lags 1 and 12 with a marker on index 1 give the values 1 and S. Marked lags still
    // count in numFactors.
    if (marked(markers, k))
      ok = t.appendf(kShortLine, "<DifferenceOrder index=\"%i\" value=\"S\"/>\n", k);
    else
      ok = t.appendf(kShortLine, "<DifferenceOrder index=\"%i\" value=\"%i\"/>\n", k, list->lags[k]);
  }
  ok = ok && t.append("</DelayDifference>\n");
  if (!ok) {
    *status = spectext::kNoGrowth;
    return nullptr;
  }
  return t.release();
}

char* specWriteFilter(const LagFactor* factors, const char* type, int32_t count, HostPool* pool,
                      const SeasonalLagMarkers* markers, int32_t inputNumber, int32_t* status) {
  *status = spectext::kOk;
  if (count <= 0) return nullptr;
  const double* marks = nullptr;
  // The input marker arrays are indexed first by inputNumber and then by factor; AR and MA have
  // one array each and ignore inputNumber. A type outside these four leaves marks null, so its
  // factors are written as SIMPLE.
  if (markers) {
    if (std::strcmp(type, "AR") == 0) marks = markers->ar;
    else if (std::strcmp(type, "MA") == 0) marks = markers->ma;
    else if (std::strcmp(type, "NUMERATOR") == 0) marks = markers->numerator ? markers->numerator[inputNumber] : nullptr;
    else if (std::strcmp(type, "DENOMINATOR") == 0) marks = markers->denominator ? markers->denominator[inputNumber] : nullptr;
  }
  Text t(pool);
  if (!t.open(kLine)) {
    *status = spectext::kNoGrowth;
    return nullptr;
  }
  bool ok = t.appendf(kLine, "<Filter numPolynomials=\"%i\" type=\"%s\">\n", count, type);
  // Testing ok in the loop condition ends the loop at the first failed append, so a later success
  // cannot overwrite the failure.
  for (int32_t k = 0; ok && k < count; ++k) {
    const LagFactor& f = factors[k];
    // A marker here applies to the whole factor: it changes the type to SEASONAL, while the
    // coefficient lines keep their numeric degrees, unlike marked differencing lags.
    ok = t.appendf(kLine, "<Polynomial index=\"%i\" type=\"%s\" numCoefficients=\"%i\">\n", k,
                   marked(marks, k) ? "SEASONAL" : "SIMPLE", f.lagCount);
    for (int32_t j = 0; ok && j < f.lagCount; ++j)
      ok = t.appendf(kLine, "<Coefficient index=\"%i\" degree=\"%i\" coefficient=\"%g\"/>\n", j, f.lags[j],
                     f.coefficients[j]);
    ok = ok && t.append("</Polynomial>\n");
  }
  ok = ok && t.append("</Filter>\n");
  if (!ok) {
    *status = spectext::kNoGrowth;
    return nullptr;
  }
  return t.release();
}

char* specWriteTransferFunctions(const TransferFunction* functions, int32_t inputCount, HostPool* pool,
                                 const Name32* names, const int32_t* inputKinds,
                                 const SeasonalLagMarkers* markers, int32_t* status) {
  *status = spectext::kOk;
  if (inputCount <= 0) return nullptr;
  Text t(pool);
  if (!t.open(kLine) || !t.appendf(kLine, "<TransferFunction number=\"%i\">\n", inputCount)) {
    *status = spectext::kNoGrowth;
    return nullptr;
  }
  for (int32_t i = 0; i < inputCount; ++i) {
    const TransferFunction& tf = functions[i];
    bool ok;
    // Entry 0 of names and inputKinds belongs to the dependent series, so input i is found at i +
    // 1. The functions and the per-input marker arrays have no such entry and use i. An empty name
    // leaves out the symbol attribute, and the event type with it.
    int32_t nameLen = names ? spectext::nameLength(&names[i + 1]) : 0;
    if (nameLen > 0) {
      Escaped symbol;
      if (!spectext::escape(pool, names[i + 1].text, nameLen, 32, &symbol)) {
        *status = spectext::kNoGrowth;
        return nullptr;
      }
      // The TFSpec start tag is left open in all three forms, because the next step may still add
      // an attribute before closing it.
      if (inputKinds && inputKinds[i + 1] == kInputKindEvent)
        ok = t.appendf(kLine, "<TFSpec index=\"%i\" symbol=\"%*s\" type=\"EVENT\"", i, symbol.length, symbol.text);
      else
        ok = t.appendf(kLine, "<TFSpec index=\"%i\" symbol=\"%*s\"", i, symbol.length, symbol.text);
      // The escaped text has been formatted into t by now, so it is released whether or not the
      // append succeeded.
      spectext::release(pool, &symbol);
    } else {
      ok = t.appendf(kLine, "<TFSpec index=\"%i\"", i);
    }
    if (ok) {
      // A non-finite constant means none was given. The attribute is then left out, and only the
      // closing bracket is written.
      if (!numIsNonFinite(tf.numeratorPolyConstant))
        ok = t.appendf(kLine, " numeratorPolyConstant=\"%g\">\n", tf.numeratorPolyConstant);
      else
        ok = t.append(">\n");
    }
    // Must follow the closing of the start tag, since it adds a child element.
    if (ok && tf.transform != 0) ok = appendTransformation(t, tf.transform, tf.transformParameter, tf.transformOption);
    if (!ok) {
      *status = spectext::kNoGrowth;
      return nullptr;
    }
    int32_t sub = 0;
    // The outer array may be null even when markers is given, so it is tested before it is
    // indexed.
    const double* diffMarks =
        markers && markers->inputDifferencing ? markers->inputDifferencing[i] : nullptr;
    if (!appendBlock(t, specWriteDelayDifference(tf.differencing, pool, diffMarks, &sub), sub, status)) return nullptr;
    if (!appendBlock(t, specWriteFilter(tf.numeratorFactors, "NUMERATOR", tf.numeratorCount, pool, markers, i, &sub),
                     sub, status))
      return nullptr;
    if (!appendBlock(t,
                     specWriteFilter(tf.denominatorFactors, "DENOMINATOR", tf.denominatorCount, pool, markers, i, &sub),
                     sub, status))
      return nullptr;
    if (!t.append("</TFSpec>\n")) {
      *status = spectext::kNoGrowth;
      return nullptr;
    }
  }
  if (!t.append("</TransferFunction>\n")) {
    *status = spectext::kNoGrowth;
    return nullptr;
  }
  return t.release();
}

char* specWriteArimax(const ArimaxModel* model, HostPool* pool, int32_t predefined, const Name32* names,
                      const int32_t* inputKinds, const Name32* name, const SpecLabel* label,
                      const SpecLabel* systemLabel, const SeasonalLagMarkers* markers,
                      const ArimaEstimationOptions* options, const char* type, const char* source,
                      int32_t* status) {
  *status = spectext::kOk;
  Text t(pool);
  if (!t.open(kLine)) {
    *status = spectext::kNoBlock;
    // Failure of the first block has its own status, kNoBlock; running out later gives kNoGrowth.
    return nullptr;
  }
  auto fail = [status](int32_t s) -> char* {
    *status = s;
    return nullptr;
  };

  // Every attribute value is escaped, the name and the caller's texts included.
  Escaped nameText, labelText, systemText, typeText, sourceText;
  bool showLabel = spectext::labelShown(label);
  // The label is escaped only when it will be shown, and this condition must match the one that
  // picks the header format below. A null name, type or source goes in as null text.
  if (!spectext::escape(pool, name ? name->text : nullptr, spectext::nameLength(name), 32, &nameText) ||
      (showLabel && !spectext::escape(pool, label->text, spectext::labelLength(label), kSpecLabelWidth, &labelText)) ||
      !spectext::escape(pool, systemLabel ? systemLabel->text : nullptr, spectext::labelLength(systemLabel),
                        kSpecLabelWidth, &systemText) ||
      !spectext::escape(pool, type, type ? static_cast<int32_t>(std::strlen(type)) : 0, 1 << 20, &typeText) ||
      !spectext::escape(pool, source, source ? static_cast<int32_t>(std::strlen(source)) : 0, 1 << 20, &sourceText))
    return fail(spectext::kNoGrowth);

  bool ok;
  if (showLabel)
    ok = t.appendInstancef(kLine, "<ARIMAXSpec version=\"1.0\" name=\"%*s\" label=\"%*s\" systemLabel=\"%*s\">\n",
                           nameText.length, nameText.text, labelText.length, labelText.text, systemText.length,
                           systemText.text);
  else
    ok = t.appendInstancef(kLine, "<ARIMAXSpec version=\"1.0\" name=\"%*s\" systemLabel=\"%*s\">\n", nameText.length,
                           nameText.text, systemText.length, systemText.text);
  ok = ok && t.appendf(kLine, "<ExtendedDescription type=\"%*s\" source=\"%*s\"/>\n", typeText.length, typeText.text,
                       sourceText.length, sourceText.text);
  spectext::release(pool, &sourceText);
  spectext::release(pool, &typeText);
  spectext::release(pool, &systemText);
  spectext::release(pool, &labelText);
  spectext::release(pool, &nameText);
  if (!ok) return fail(spectext::kNoGrowth);

  // Tested before options, so a model without a noise part reports kNoBlock even when there are no
  // options either.
  if (!model || !model->noise) return fail(spectext::kNoBlock);
  if (!options) return nullptr;
  const ArimaNoiseModel& noise = *model->noise;

  ok = t.appendf(kShortLine, "<ARIMAXTable constValue=\"%g\" parmSet=\"%i\" noIntercept=\"%i\"", noise.constValue,
                 noise.parmSet, noise.noIntercept);
  // The error variance and mu are optional and are written only when finite, whereas constValue is
  // written as it stands. The start tag stays open until both have been tried.
  if (ok && !numIsNonFinite(noise.errorVariance))
    ok = t.appendf(kShortLine, " errorVariance=\"%g\"", noise.errorVariance);
  if (ok && !numIsNonFinite(noise.mu)) ok = t.appendf(kShortLine, " mu=\"%g\"", noise.mu);
  ok = ok && t.append(">\n");
  ok = ok && t.appendf(kLine,
                       "<EstimationOptions method=\"%s\" noest=\"%i\" converge=\"%g\" delta=\"%g\" gridval=\"%g\" "
                       "maxiter=\"%i\" nols=\"%i\" nostable=\"%i\" singular=\"%g\"/>\n",
                       methodName(options->method), options->noest ? 1 : 0, options->converge, options->delta,
                       options->gridval, options->maxiter, options->nols ? 1 : 0, options->nostable ? 1 : 0,
                       options->singular);
  if (ok && names) {
    Escaped symbol;
    if (!spectext::escape(pool, names[0].text, spectext::nameLength(&names[0]), 32, &symbol))
      return fail(spectext::kNoGrowth);
    // The limit grows with the escaped name, which can be longer than the name itself. The fixed
    // part of the line has 27 characters, so a symbol of 5 makes 32 against a limit of 37.
    ok = t.appendf(symbol.length + 32, "<DependentInfo symbol=\"%*s\"/>\n", symbol.length, symbol.text);
    spectext::release(pool, &symbol);
  }
  if (ok && noise.transform != 0)
    ok = appendTransformation(t, noise.transform, noise.transformParameter, noise.transformOption);
  if (!ok) return fail(spectext::kNoGrowth);

  int32_t sub = 0;
  if (!appendBlock(t, specWriteDelayDifference(noise.differencing, pool, markers ? markers->differencing : nullptr, &sub),
                   sub, status))
    return nullptr;
  // The 0 fills the inputNumber parameter, which the AR and MA types do not use.
  if (!appendBlock(t, specWriteFilter(noise.arFactors, "AR", noise.arCount, pool, markers, 0, &sub), sub, status))
    return nullptr;
  if (!appendBlock(t, specWriteFilter(noise.maFactors, "MA", noise.maCount, pool, markers, 0, &sub), sub, status))
    return nullptr;
  if (!appendBlock(t,
                   specWriteTransferFunctions(model->transferFunctions, model->inputCount, pool, names, inputKinds,
                                              markers, &sub),
                   sub, status))
    return nullptr;
  // Lines come out in bit order: 257 is 1 + 256 and gives LINEAR, then SEASONAL. Bits from
  // kPredefinedCount upward are ignored.
  for (int bit = 0; bit < kPredefinedCount; ++bit) {
    if (predefined & (1 << bit)) {
      if (!t.appendf(kShortLine, "<Predefined type=\"%s\"/>\n", specPredefinedName(bit)))
        return fail(spectext::kNoGrowth);
    }
  }
  if (!t.append("</ARIMAXTable>\n</ARIMAXSpec>\n")) return fail(spectext::kNoGrowth);
  return t.release();
}

int32_t specArimaSignature(const ArimaxModel* model, int32_t index1, int32_t index2, int32_t kind, char* out18) {
  const ArimaNoiseModel* noise = model ? model->noise : nullptr;
  const DifferencingList* d = noise ? noise->differencing : nullptr;
  // 2 is the value for all three options when there is no differencing, whether the model, its
  // noise part or the list is missing or the list is empty.
  int32_t option1 = 2, option2 = 2, option3 = 2;
  if (d && d->lagCount > 0) {
    bool zero = false, aboveTwo = false, positive = false, one = false;
    for (int32_t k = 0; k < d->lagCount; ++k) {
      int32_t lag = d->lags[k];
      zero |= lag == 0;
      aboveTwo |= lag > 2;
      positive |= lag > 0;
      one |= lag == 1;
    }
    // A zero lag takes precedence over a lag above 2. Lags 1 and 12 give the options 0, 1, 1; lag
    // 1 alone gives 2, 1, 1; lag 0 alone gives 1, 2, 2.
    option1 = zero ? 1 : aboveTwo ? 0 : 2;
    option2 = positive ? 1 : 2;
    option3 = one ? 1 : 2;
  }
  int32_t code = noise ? noise->transform : -1;
  // Shifts codes 0 to 4 to 1 to 5, which leaves 0 for everything else: BOXCOX (4) becomes 5, while
  // AUTO (10) and a missing noise part (-1) both become 0.
  int32_t transform = code >= 0 && code <= 4 ? code + 1 : 0;
  return specSignature(index1, index2, kFamilyArima, kind, option1, option2, option3, transform,
                       model ? model->inputCount : 0, 0, out18);
}

}  // namespace qtx
