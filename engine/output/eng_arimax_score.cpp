// The ARIMAXScore document, built as text element by element.
#include "engine/output/eng_arimax_score.h"

#include <cstring>

#include "engine/output/eng_score.h"
#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {

namespace {

constexpr int32_t kFirstBlock = 1000;
// Half the size of the buffer that Text::line formats into, which is therefore 200 bytes.
constexpr int32_t kLine = 100;

// A text in a growing block of the pool; a failed start or growth leaves it failed with the
// status to report.
class Text {
 public:
  // The status must be kDone before construction, since ok() tests it and append does nothing once
  // it holds a failure. The block belongs to the pool; there is no destructor to free it.
  Text(HostPool* pool, ScoreWriteStatus* status) : pool_(pool), status_(status) {
    block_ = static_cast<char*>(hostPoolAlloc(pool, kFirstBlock, kPoolFlagsZero));
    if (!block_) fail(ScoreWriteStatus::kFirstBlock);
  }
  bool ok() const { return block_ && *status_ == ScoreWriteStatus::kDone; }
  // Hands out the text only if no step failed, so callers can append without checking and test the
  // result once at the end.
  char* release() { return ok() ? block_ : nullptr; }
  void append(const char* piece, int32_t n) {
    if (!ok() || n <= 0) return;
    // The comparison keeps a byte for the terminator. With 990 of 1000 bytes used, 9 more fit and
    // the NUL goes to 999, but 10 more force a growth.
    if (used_ + n >= capacity_) {
      int64_t want = static_cast<int64_t>(capacity_) * 2;
      // Doubling may not be enough for a long piece: with 900 used and 5000 to add, 2000 is too
      // small and the block grows to 5901, terminator included.
      if (want <= static_cast<int64_t>(used_) + n + 1) want = static_cast<int64_t>(used_) + n + 1;
      // The size is worked out in 64 bits and refused above kInt32Max, because capacity_ and used_
      // are 32-bit.
      auto* grown = want > kInt32Max ? nullptr : static_cast<char*>(hostPoolRealloc(pool_, block_, capacity_, want, 6));
      if (!grown) return fail(ScoreWriteStatus::kNoMemory);
      block_ = grown;
      capacity_ = static_cast<int32_t>(want);
    }
    std::memcpy(block_ + used_, piece, static_cast<size_t>(n));
    used_ += n;
    block_[used_] = '\0';
  }
  void append(const char* piece) {
    if (piece) append(piece, static_cast<int32_t>(std::strlen(piece)));
  }
  template <typename... Args>
  void line(const char* format, Args... args) {
    // Meant for one short element line; the finished text of a nested element, which has no such
    // bound, goes through append.
    char buffer[kLine * 2];
    std::memset(buffer, 0, sizeof buffer);
    int32_t n = hostTextPrintf(buffer, sizeof buffer, format, args...);
    if (n < 0) return fail(ScoreWriteStatus::kNoMemory);
    append(buffer, n);
  }
  // An element's text written by another writer: appended, or its failure taken over.
  void element(const char* text, ScoreWriteStatus elementStatus) {
    // Null text with a good status is no failure: append ignores null and the document goes on
    // without the element.
    if (!text && elementStatus != ScoreWriteStatus::kDone) return fail(elementStatus);
    append(text);
  }

 private:
  void fail(ScoreWriteStatus status) {
    // The first failure is kept, so a later one cannot hide the original cause.
    if (*status_ == ScoreWriteStatus::kDone) *status_ = status;
  }
  HostPool* pool_;
  ScoreWriteStatus* status_;
  char* block_ = nullptr;
  int32_t capacity_ = kFirstBlock, used_ = 0;
};

const char* methodName(uint8_t code) {
  switch (code) {
    case 0: return "CLS";
    case 1: return "ML";
    case 2: return "ULS";
    default: return "";
  }
}

// An unlisted code such as 5 yields an empty name. The element is still written with an empty
// transform attribute, because transformation leaves out code 0 alone.
const char* transformName(int32_t code) {
  switch (code) {
    case 1: return "LOG";
    case 2: return "SQRT";
    case 3: return "LOGIT";
    case 4: return "BOXCOX";
    case 10: return "AUTO";
    default: return "";
  }
}

const char* optionName(int32_t code) {
  switch (code) {
    case 1: return "INVERSE";
    case 2: return "MEAN";
    case 3: return "MEDIAN";
    default: return "NONE";
  }
}

const char* operationName(int32_t code) {
  switch (code) {
    case 1: return "ADD";
    case 2: return "SUBTRACT";
    case 3: return "MULTIPLY";
    case 4: return "DIVIDE";
    case 5: return "MIN";
    case 6: return "MAX";
    default: return "NONE";
  }
}

void transformation(Text& t, const ExtArimaTransform& x) {
  if (x.code == 0) return;
  const char* name = transformName(x.code);
  const char* option = optionName(x.option);
  // The %*s items take a length before the text, so the order of each pair matters.
  t.line("<Transformation transform=\"%*s\" parameter=\"%.17g\" option=\"%*s\"/>\n", static_cast<int32_t>(std::strlen(name)),
         name, x.parameter, static_cast<int32_t>(std::strlen(option)), option);
}

void differences(Text& t, const int32_t* lags, int32_t count) {
  if (count <= 0 || !lags) return;
  t.line("<DifferenceList Number=\"%i\">\n", count);
  for (int32_t i = 0; i < count; ++i) t.line("<Difference Index=\"%i\" Value=\"%i\"/>\n", i, lags[i]);
  t.append("</DifferenceList>\n");
}

// The degree is inclusive: a degree of 2 writes three coefficients, indexes 0 to 2, and a degree
// of 0 writes one. A negative degree marks an absent polynomial, and the values must hold
// maxDegree + 1 numbers.
void polynomial(Text& t, const char* element, const double* values, int32_t maxDegree) {
  if (maxDegree < 0 || !values) return;
  t.line("<%s MaxDegree=\"%i\">\n", element, maxDegree);
  for (int32_t i = 0; i <= maxDegree; ++i) t.line("<Coefficient Index=\"%i\" Value=\"%.17g\"/>\n", i, values[i]);
  t.line("</%s>\n", element);
}

// Unlike polynomial, n is a plain count, so n of 3 writes indexes 0 to 2 and 0 writes no element.
// The name of the count attribute differs by element and is passed in.
void coefficients(Text& t, const char* element, const char* count, const double* values, int32_t n) {
  if (n <= 0 || !values) return;
  t.line("<%s %s=\"%i\">\n", element, count, n);
  for (int32_t i = 0; i < n; ++i) t.line("<Coefficient Index=\"%i\" Value=\"%.17g\"/>\n", i, values[i]);
  t.line("</%s>\n", element);
}

// Builds the element in a block of its own, which the caller then copies into the document. Parts
// whose count or pointer is empty are left out, so a reader must not expect them.
char* response(const ExtArimaResponseState& r, HostPool* pool, ScoreWriteStatus* status) {
  Text t(pool, status);
  // The two flags are written as 1 only when they equal 1; other values become 0.
  t.line("<ResponseState Center=\"%.17g\" ErrorVariance=\"%.17g\" Mu=\"%.17g\" Steady=\"%i\" Kalman=\"%i\">\n", r.center,
         r.errorVariance, r.mu, r.steady == 1 ? 1 : 0, r.kalman == 1 ? 1 : 0);
  transformation(t, r.transformation);
  differences(t, r.differenceLags, r.differenceCount);
  polynomial(t, "ARPolynomial", r.ar, r.arMaxDegree);
  polynomial(t, "MAPolynomial", r.ma, r.maMaxDegree);
  coefficients(t, "Response", "NumResponse", r.response, r.responseCount);
  coefficients(t, "Noise", "NumNoise", r.noise, r.noiseCount);
  coefficients(t, "Predict", "NumPredict", r.predict, r.predictCount);
  // Both state vectors must be present, each with stateOrder values. The LastState values come
  // first as a group, followed by the LastStateV values.
  if (r.stateOrder > 0 && r.lastState && r.lastStateV) {
    t.line("<State Order=\"%i\">\n", r.stateOrder);
    for (int32_t i = 0; i < r.stateOrder; ++i) t.line("<LastState Index=\"%i\" Value=\"%.17g\"/>\n", i, r.lastState[i]);
    for (int32_t i = 0; i < r.stateOrder; ++i) t.line("<LastStateV Index=\"%i\" Value=\"%.17g\"/>\n", i, r.lastStateV[i]);
    t.append("</State>\n");
  }
  t.append("</ResponseState>\n");
  return t.release();
}

// Works like response for one input, numbered from 0 in the order of the state's inputs. That
// index is the same number the FutureInput elements carry as TF.
char* input(const ExtArimaInputState& x, int32_t index, HostPool* pool, ScoreWriteStatus* status) {
  Text t(pool, status);
  t.line("<InputState Index=\"%i\" Center=\"%.17g\" Backshift=\"%i\">\n", index, x.center, x.backshift);
  transformation(t, x.transformation);
  differences(t, x.differenceLags, x.differenceCount);
  polynomial(t, "NumPolynomial", x.numerator, x.numeratorMaxDegree);
  polynomial(t, "DenPolynomial", x.denominator, x.denominatorMaxDegree);
  if (x.pastTfCount > 0 && x.pastTf) {
    t.line("<PastTF NumTF=\"%i\">\n", x.pastTfCount);
    for (int32_t i = 0; i < x.pastTfCount; ++i) t.line("<TFValue Index=\"%i\" Value=\"%.17g\"/>\n", i, x.pastTf[i]);
    t.append("</PastTF>\n");
  }
  if (x.inputValueCount > 0 && x.inputValues) {
    t.line("<OrigInput NumInputs=\"%i\">\n", x.inputValueCount);
    for (int32_t i = 0; i < x.inputValueCount; ++i)
      t.line("<InputValue Index=\"%i\" Value=\"%.17g\"/>\n", i, x.inputValues[i]);
    t.append("</OrigInput>\n");
  }
  t.append("</InputState>\n");
  return t.release();
}

}  // namespace

char* scoreWriteArimax(const ExtArimaScoreState* state, HostPool* pool, const double* const* inputValues,
                       int32_t inputPeriods, const ArimaxScoreHorizon* horizon, const int32_t* future, const Name32* names,
                       const double* postValues, const int32_t* postCodes, int32_t postCount, ScoreWriteStatus* status) {
  *status = ScoreWriteStatus::kDone;
  // A null state returns null while the status stays kDone, so a caller must read the status to
  // tell this from a failure.
  if (!state) return nullptr;
  Text doc(pool, status);
  const int32_t lead = horizon ? horizon->lead : 0;
  const int32_t inputs = state->inputCount > 0 && state->inputs ? state->inputCount : 0;
  doc.line("<ARIMAXScore Method=\"%s\" NumInputs=\"%i\" lead=\"%i\" version=\"1.0\">\n", methodName(state->method),
           state->inputCount, lead);
  if (state->response) {
    // The element writes to a status of its own, and doc.element takes a failure over into the
    // document's status. From then on the remaining appends do nothing and release returns null.
    ScoreWriteStatus s = ScoreWriteStatus::kDone;
    doc.element(response(*state->response, pool, &s), s);
  }
  for (int32_t i = 0; i < inputs; ++i) {
    ScoreWriteStatus s = ScoreWriteStatus::kDone;
    doc.element(input(state->inputs[i], i, pool, &s), s);
  }
  if (inputs > 0 && horizon) {
    doc.line("<FutureInput numInputs=\"%i\" lead=\"%i\">\n", inputs, lead);
    for (int32_t i = 0; i < inputs; ++i) {
      // Entry 0 of names is the dependent series, so input i is at i + 1. Without names the symbol
      // is written empty.
      const Name32* name = names ? &names[i + 1] : nullptr;
      doc.line("<InputSymbol TF=\"%i\" symbol=\"%*s\"/>\n", i, name ? (name->length > 32 ? 32 : name->length) : 0,
               name ? name->text : "");
    }
    for (int32_t i = 0; i < inputs && inputValues; ++i) {
      // Without a future array no input is skipped here. An input marked 0 still has its
      // InputSymbol above but gets no values.
      if (future && !future[i]) continue;
      if (!inputValues[i]) continue;
      for (int32_t j = 0; j < lead; ++j) {
        // Only periods the table holds are read.
        const int64_t period = static_cast<int64_t>(horizon->firstForecast) + j;
        const double value = period >= 0 && period < inputPeriods ? inputValues[i][period] : kMissing;
        doc.line("<FutureValue TF=\"%i\" index=\"%i\" value=\"%.17g\"/>\n", i, j, value);
      }
    }
    doc.append("</FutureInput>\n");
  }
  // The adjustments keep the order of the arrays, with k as their index. An unlisted operation
  // code is written as NONE rather than left out.
  if (postCount > 0 && postValues && postCodes)
    for (int32_t k = 0; k < postCount; ++k)
      doc.line("<PostAdjust operation=\"%s\" index=\"%i\" value=\"%.17g\"/>\n", operationName(postCodes[k]), k,
               postValues[k]);
  doc.append("</ARIMAXScore>\n");
  return doc.release();
}

}  // namespace qtx
