/*
 * Builds the XML text of a model description in growable buffers taken from a pool. specWriteUcm
 * writes the root and the table's start, then adds the elements in a fixed order, some formatted
 * in place and some taken from the piece writers. A piece writer fills a buffer of its own and
 * hands back a block that the caller must free; specWriteUcm appends it and frees it. A null piece
 * stands for nothing to write, which is why null alone does not mean failure and the status must
 * be looked at too. specUcmSignature is separate and condenses the same description into a
 * fixed-size code.
 */
#include "spec/ucm_spec.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "numeric/basics.h"
#include "spec/arimax.h"
#include "spec/arimax_text.h"

namespace qtx {

using spectext::Escaped;
using spectext::Text;

namespace {

constexpr int32_t kLine = 1000;
constexpr int32_t kToleranceLine = 128;

// Settings that were not given arrive as non-finite reals. The variance and damping branches below
// use this test to leave out the attribute instead of writing a number for it.
bool finite(double x) { return !numIsNonFinite(x); }

// A real as the shortest of 6, 15, 16 or 17 significant digits that reads back as the same
// double: six digits alone moved a fixed cycle's frequency by 5e-6 of its value between the
// diagnosis that wrote it and the engine that read it.
struct Real {
  // The longest text at 17 digits, such as -1.7976931348623157e+308, has 24 characters, so 48
  // leaves ample room for it and its terminator.
  char text[48];
  explicit Real(double v) {
    // 0.1 stops at six digits as "0.1". One third fails at 6 and 15 digits and stops at 16, as
    // 0.3333333333333333. Seventeen digits are enough for a double to read back unchanged, so the
    // last pass needs no fallback.
    for (int digits : {6, 15, 16, 17}) {
      hostTextPrintf(text, static_cast<int32_t>(sizeof text), "%.*g", digits, v);
      // A non-finite value leaves after the first pass: NaN compares unequal even to itself, so
      // the read-back test could not end the loop for it.
      if (!finite(v) || std::strtod(text, nullptr) == v) return;
    }
  }
};

// Writes the element whatever the code is; both callers first check that the code is not 0, which
// stands for no transformation.
bool appendTransformation(Text& t, const TransformChoice& c) {
  const char* name = specTransformName(c.code);
  const char* opt = specBackTransformName(c.option);
  // The Real temporary lives until the end of this whole call, which keeps its text valid while it
  // is being formatted. A pointer to that text kept in a variable beforehand would dangle by now.
  return t.appendf(kLine, "<Transformation transform=\"%*s\" parameter=\"%s\" option=\"%*s\"/>\n",
                   static_cast<int>(std::strlen(name)), name, Real(c.parameter).text,
                   static_cast<int>(std::strlen(opt)), opt);
}

// Finishes a piece writer: its text, or null with the failure as status.
char* finish(Text& t, bool ok, int32_t* status) {
  // The failure is read from the text itself, so a writer needs to carry just one flag through its
  // steps and can leave the cause to this place.
  if (!ok) {
    *status = t.failure();
    return nullptr;
  }
  // Ownership of the block passes to the caller here; specWriteUcm gives such a block back with
  // hostPoolFree once it is appended.
  return t.release();
}

// A nonzero flag picks the trigonometric form; 0 gives seasonal dummies.
const char* seasonType(uint8_t trigonometric) { return trigonometric ? "TRIG" : "DUMMY"; }

}  // namespace

// Writes the element for any description, even one without names or transformation, where it is
// just an empty pair of tags. Entry 0 of both names and transforms belongs to the dependent; the
// inputs start at entry 1.
char* specWriteUcmDependent(const UcmDescription* model, HostPool* pool, const Name32* names, int32_t* status) {
  *status = spectext::kOk;
  // Null with the status already set to kOk: the caller reads this as nothing to add, not as an
  // error.
  if (!model) return nullptr;
  Text t(pool);
  if (!t.open(kLine)) {
    *status = spectext::kNoBlock;
    return nullptr;
  }
  bool ok;
  if (names) {
    Escaped symbol;
    if (!spectext::escape(pool, names[0].text, spectext::nameLength(&names[0]), 32, &symbol)) {
      *status = spectext::kNoBlock;
      return nullptr;
    }
    ok = t.appendf(kLine, "<Dependent symbol=\"%*s\">\n", symbol.length, symbol.text);
    // Released after the append, because the format call reads symbol.text, and before the result
    // is looked at, so a failed append gives it back as well.
    spectext::release(pool, &symbol);
  } else {
    ok = t.append("<Dependent>\n");
  }
  // Code 0 stands for no transformation and leaves the element out.
  if (ok && model->transforms && model->transforms[0].code != 0) ok = appendTransformation(t, model->transforms[0]);
  // The pattern "ok = ok && ..." keeps a later append from running after a failed one, so the text
  // is not continued behind a gap.
  ok = ok && t.append("</Dependent>\n");
  return finish(t, ok, status);
}

char* specWriteUcmTrend(const UcmComponentSettings* c, HostPool* pool, int32_t* status) {
  *status = spectext::kOk;
  // One of the two components is enough for the element; it then holds just the child that is
  // switched on.
  if (!c || (!c->levelOn && !c->slopeOn)) return nullptr;
  Text t(pool);
  if (!t.open(kLine)) {
    *status = spectext::kNoBlock;
    return nullptr;
  }
  bool ok = t.append("<Trend>\n");
  if (ok && c->levelOn) {
    // With a starting variance of 0.5 the element carries initialVariance="0.5"; with a missing
    // one the attribute is absent, so a reader can tell "not given" from zero. The fixed flag is
    // written in both forms.
    if (finite(c->levelVariance))
      ok = t.appendf(kLine, "<Level initialVariance=\"%s\" fixedVariance=\"%i\"/>\n", Real(c->levelVariance).text,
                     c->levelFixedVariance);
    else
      ok = t.appendf(kLine, "<Level fixedVariance=\"%i\"/>\n", c->levelFixedVariance);
  }
  if (ok && c->slopeOn) {
    if (finite(c->slopeVariance))
      ok = t.appendf(kLine, "<Slope initialVariance=\"%s\" fixedVariance=\"%i\"/>\n", Real(c->slopeVariance).text,
                     c->slopeFixedVariance);
    else
      ok = t.appendf(kLine, "<Slope fixedVariance=\"%i\"/>\n", c->slopeFixedVariance);
  }
  ok = ok && t.append("</Trend>\n");
  return finish(t, ok, status);
}

// Nests three levels: the lags element, one Filter for each factor and one FilterTerm for each of
// the filter's df terms. Indexes count from 0 at both inner levels.
char* specWriteUcmDependentLags(const UcmComponentSettings* c, HostPool* pool, int32_t* status) {
  *status = spectext::kOk;
  if (!c || !c->depLagsOn) return nullptr;
  Text t(pool);
  if (!t.open(kLine)) {
    *status = spectext::kNoBlock;
    return nullptr;
  }
  bool ok = t.appendf(kLine, "<DependentLags numFactors=\"%i\" fixedCoefficients=\"%i\">\n", c->depLagsNumFactors,
                      c->depLagsFixedCoefficients);
  // Without a filter array the element still states its number of factors but has no Filter
  // children.
  for (int32_t k = 0; ok && c->depLagsFilters && k < c->depLagsNumFactors; ++k) {
    const UcmLagFilter& f = c->depLagsFilters[k];
    ok = t.appendf(kLine, "<Filter index=\"%i\" df=\"%i\">\n", k, f.df);
    for (int32_t j = 0; ok && j < f.df; ++j) {
      // A coefficient may be missing, singly or as a whole array, but the degree is read for each
      // term, so degrees must hold df entries. With df 2, degrees 1 and 12 and coefficients 0.5
      // and missing, term 0 carries coefficient 0.5 and degree 1, and term 1 carries degree 12
      // alone.
      if (f.coefficients && finite(f.coefficients[j]))
        ok = t.appendf(kLine, "<FilterTerm index=\"%i\" coefficient=\"%s\" degree=\"%i\"/>\n", j,
                       Real(f.coefficients[j]).text, f.degrees[j]);
      else
        ok = t.appendf(kLine, "<FilterTerm index=\"%i\" degree=\"%i\"/>\n", j, f.degrees[j]);
    }
    ok = ok && t.append("</Filter>\n");
  }
  ok = ok && t.append("</DependentLags>\n");
  return finish(t, ok, status);
}

char* specWriteUcmCycles(const UcmComponentSettings* c, HostPool* pool, int32_t* status) {
  *status = spectext::kOk;
  // A positive count without an array gives no element at all, unlike the dependent lags, which
  // keep their outer element in that case.
  if (!c || c->cycleCount <= 0 || !c->cycles) return nullptr;
  Text t(pool);
  if (!t.open(kLine)) {
    *status = spectext::kNoBlock;
    return nullptr;
  }
  bool ok = t.appendf(kLine, "<Cycle nCycles=\"%i\">\n", c->cycleCount);
  for (int32_t k = 0; ok && k < c->cycleCount; ++k) {
    const UcmCycleSpec& y = c->cycles[k];
    // A cycle term has a single form with the whole set of attributes: the period, damping factor
    // and variance are written whatever their values, next to the flags that say which of them are
    // fixed.
    ok = t.appendf(kLine,
                   "<CycleTerm index=\"%i\" period=\"%s\" dampingFactor=\"%s\" initialVariance=\"%s\" "
                   "fixedPeriod=\"%i\" fixedDampFactor=\"%i\" fixedVariance=\"%i\"/>\n",
                   k, Real(y.period).text, Real(y.dampingFactor).text, Real(y.initialVariance).text, y.fixedPeriod,
                   y.fixedDampFactor, y.fixedVariance);
  }
  ok = ok && t.append("</Cycle>\n");
  return finish(t, ok, status);
}

// Puts the Input elements one after another without an enclosing element, since they stand
// directly in the table. Zero inputs therefore give an empty text and not null.
char* specWriteUcmInputs(const UcmDescription* model, HostPool* pool, const Name32* names, const int32_t* inputKinds,
                         int32_t* status) {
  *status = spectext::kOk;
  if (!model || !model->components) return nullptr;
  Text t(pool);
  if (!t.open(kLine)) {
    *status = spectext::kNoBlock;
    return nullptr;
  }
  bool ok = true;
  // The arrays are offset differently: names, inputKinds and transforms have the dependent at
  // entry 0, while delays holds inputs alone. Input 0 thus takes names[1], inputKinds[1],
  // transforms[1] and delays[0].
  for (int32_t i = 0; ok && i < model->components->numIndependent; ++i) {
    if (names) {
      Escaped symbol;
      if (!spectext::escape(pool, names[i + 1].text, spectext::nameLength(&names[i + 1]), 32, &symbol)) {
        *status = spectext::kNoBlock;
        return nullptr;
      }
      // The event type is written together with the symbol, so inputKinds has no effect when there
      // are no names.
      if (inputKinds && inputKinds[i + 1] == kInputKindEvent)
        ok = t.appendf(kLine, "<Input symbol=\"%*s\" type=\"EVENT\">\n", symbol.length, symbol.text);
      else
        ok = t.appendf(kLine, "<Input symbol=\"%*s\">\n", symbol.length, symbol.text);
      spectext::release(pool, &symbol);
    } else {
      ok = t.append("<Input>\n");
    }
    if (ok && model->transforms && model->transforms[i + 1].code != 0)
      ok = appendTransformation(t, model->transforms[i + 1]);
    if (ok && model->delays) {
      const UcmInputDelay& d = model->delays[i];
      // A pure delay and a pure differencing both need the element; it is left out when both
      // numbers are 0. A delay of 2 without factors gives the element with delay="2" and no
      // DifferenceOrder inside.
      if (d.delay != 0 || d.numFactors != 0) {
        ok = t.appendf(kLine, "<DelayDifference type=\"%s\" delay=\"%i\" numFactors=\"%i\">\n", "SIMPLE", d.delay,
                       d.numFactors);
        for (int32_t k = 0; ok && d.orders && k < d.numFactors; ++k)
          ok = t.appendf(kLine, "<DifferenceOrder index=\"%i\" value=\"%i\"/>\n", k, d.orders[k]);
        ok = ok && t.append("</DelayDifference>\n");
      }
    }
    ok = ok && t.append("</Input>\n");
  }
  return finish(t, ok, status);
}

// The document is built from the outside in, and an append that fails ends the call at once, so a
// partly built text is not handed out.
char* specWriteUcm(const UcmDescription* model, HostPool* pool, int32_t predefined, const Name32* names,
                   const int32_t* inputKinds, const Name32* name, const SpecLabel* label,
                   const SpecLabel* systemLabel, int32_t family, const char* source, int32_t* status) {
  *status = spectext::kOk;
  if (!model || !model->components) return nullptr;
  const UcmComponentSettings& c = *model->components;
  Text t(pool);
  if (!t.open(kLine)) {
    *status = spectext::kNoBlock;
    return nullptr;
  }
  // Shortens the error exits: sets the status and gives the null that goes with it.
  auto fail = [status](int32_t s) -> char* {
    *status = s;
    return nullptr;
  };

  // Root, description and the table's start; every attribute value escaped.
  Escaped nameText, labelText, systemText, sourceText;
  // Decided once and used twice, for the escaping and for the choice of format, so that the label
  // attribute appears exactly when its text was prepared.
  bool showLabel = spectext::labelShown(label);
  // Missing name, system label or source still go through the escaping, since their attributes are
  // written in both formats. The label is skipped when it is not shown, and labelText then keeps
  // its initial state.
  if (!spectext::escape(pool, name ? name->text : nullptr, spectext::nameLength(name), 32, &nameText) ||
      (showLabel && !spectext::escape(pool, label->text, spectext::labelLength(label), kSpecLabelWidth, &labelText)) ||
      !spectext::escape(pool, systemLabel ? systemLabel->text : nullptr, spectext::labelLength(systemLabel),
                        kSpecLabelWidth, &systemText) ||
      !spectext::escape(pool, source, source ? static_cast<int32_t>(std::strlen(source)) : 0, 1 << 20, &sourceText))
    return fail(spectext::kNoBlock);
  Name32 familyName;
  specFamilyName(&familyName, family);
  int typeLength = spectext::nameLength(&familyName);
  bool ok;
  if (showLabel)
    ok = t.appendInstancef(kLine,
                           "<UCMSpec version=\"1.0\" name=\"%*s\" label=\"%*s\" systemLabel=\"%*s\">\n"
                           "<ExtendedDescription type=\"%*s\" source=\"%*s\"/>\n"
                           "<UCMSpecTable numIndependent=\"%i\">\n",
                           nameText.length, nameText.text, labelText.length, labelText.text, systemText.length,
                           systemText.text, typeLength, familyName.text, sourceText.length, sourceText.text,
                           c.numIndependent);
  else
    ok = t.appendInstancef(kLine,
                           "<UCMSpec version=\"1.0\" name=\"%*s\" systemLabel=\"%*s\">\n"
                           "<ExtendedDescription type=\"%*s\" source=\"%*s\"/>\n"
                           "<UCMSpecTable numIndependent=\"%i\">\n",
                           nameText.length, nameText.text, systemText.length, systemText.text, typeLength,
                           familyName.text, sourceText.length, sourceText.text, c.numIndependent);
  // The four texts are given back before the result of the append is checked, so the success and
  // the failure path share one release. labelText is included even when no label was escaped.
  spectext::release(pool, &sourceText);
  spectext::release(pool, &systemText);
  spectext::release(pool, &labelText);
  spectext::release(pool, &nameText);
  if (!ok) return fail(t.failure());

  // Positive tolerances only; the test must not compare a missing value.
  bool estimateGiven = finite(c.dtolEstimate) && c.dtolEstimate > 0;
  bool forecastGiven = finite(c.dtolForecast) && c.dtolForecast > 0;
  // One usable tolerance is enough to write both attributes: an estimate tolerance of 0.001 with a
  // forecast tolerance of 0 gives dtolEstimate="0.001" and dtolForecast="0".
  if (estimateGiven || forecastGiven) {
    if (!t.appendf(kToleranceLine, "<Tolerance dtolEstimate=\"%s\" dtolForecast=\"%s\"/>\n", Real(c.dtolEstimate).text,
                   Real(c.dtolForecast).text))
      return fail(t.failure());
  }

  // A piece writer's text, appended; false (with the status set) when it failed.
  auto piece = [&](char* text, int32_t pieceStatus) -> bool {
    if (pieceStatus != spectext::kOk) {
      *status = pieceStatus;
      return false;
    }
    // Nothing to write counts as success, so a component that is switched off does not stop the
    // document.
    if (!text) return true;
    bool appended = t.append(text);
    // The piece is freed before the outcome of the append is examined, so it is given back in
    // either case.
    hostPoolFree(pool, text);
    if (!appended) *status = spectext::kNoGrowth;
    return appended;
  };
  int32_t sub = 0;
  if (!piece(specWriteUcmDependent(model, pool, names, &sub), sub)) return nullptr;
  if (!piece(specWriteUcmTrend(&c, pool, &sub), sub)) return nullptr;

  if (c.irregularOn) {
    if (finite(c.irregularVariance))
      ok = t.appendf(kLine, "<Irregular initialVariance=\"%s\" fixedVariance=\"%i\"/>\n",
                     Real(c.irregularVariance).text, c.irregularFixedVariance);
    else
      ok = t.appendf(kLine, "<Irregular fixedVariance=\"%i\"/>\n", c.irregularFixedVariance);
    if (!ok) return fail(t.failure());
  }
  if (c.arOn) {
    // Two optional values give four forms. A missing variance with a damping factor of 0.5 takes
    // the third, which has dampingFactor="0.5" and no initialVariance; the two fixed flags are in
    // each of the four.
    bool variance = finite(c.arVariance), damping = finite(c.arDampingFactor);
    if (variance && damping)
      ok = t.appendf(kLine,
                     "<Autoregression initialVariance=\"%s\" dampingFactor=\"%s\" fixedDampFactor=\"%i\" "
                     "fixedVariance=\"%i\"/>\n",
                     Real(c.arVariance).text, Real(c.arDampingFactor).text, c.arFixedDampFactor, c.arFixedVariance);
    else if (variance)
      ok = t.appendf(kLine, "<Autoregression initialVariance=\"%s\" fixedDampFactor=\"%i\" fixedVariance=\"%i\"/>\n",
                     Real(c.arVariance).text, c.arFixedDampFactor, c.arFixedVariance);
    else if (damping)
      ok = t.appendf(kLine, "<Autoregression dampingFactor=\"%s\" fixedDampFactor=\"%i\" fixedVariance=\"%i\"/>\n",
                     Real(c.arDampingFactor).text, c.arFixedDampFactor, c.arFixedVariance);
    else
      ok = t.appendf(kLine, "<Autoregression fixedDampFactor=\"%i\" fixedVariance=\"%i\"/>\n", c.arFixedDampFactor,
                     c.arFixedVariance);
    if (!ok) return fail(t.failure());
  }
  if (!piece(specWriteUcmDependentLags(&c, pool, &sub), sub)) return nullptr;

  // Seasons stand directly in the table, one element each and without an index, so their order in
  // the array is the order in the document. A null array counts as no seasons, whatever the count
  // says.
  for (int32_t k = 0; c.seasons && k < c.seasonCount; ++k) {
    const UcmSeasonSpec& s = c.seasons[k];
    if (finite(s.initialVariance))
      ok = t.appendf(kLine, "<Season length=\"%i\" type=\"%s\" initialVariance=\"%s\" fixedVariance=\"%i\"/>\n",
                     s.length, seasonType(s.trigonometric), Real(s.initialVariance).text, s.fixedVariance);
    else
      ok = t.appendf(kLine, "<Season length=\"%i\" type=\"%s\" fixedVariance=\"%i\"/>\n", s.length,
                     seasonType(s.trigonometric), s.fixedVariance);
    if (!ok) return fail(t.failure());
  }
  // Block seasons differ from seasons by the block size and the offset, which are written in both
  // forms; the variance is optional here too.
  for (int32_t k = 0; c.blockSeasons && k < c.blockSeasonCount; ++k) {
    const UcmBlockSeasonSpec& s = c.blockSeasons[k];
    if (finite(s.initialVariance))
      ok = t.appendf(kLine,
                     "<BlockSeason length=\"%i\" type=\"%s\" blocksize=\"%i\" offset=\"%i\" initialVariance=\"%s\" "
                     "fixedVariance=\"%i\"/>\n",
                     s.length, seasonType(s.trigonometric), s.blocksize, s.offset, Real(s.initialVariance).text,
                     s.fixedVariance);
    else
      ok = t.appendf(kLine,
                     "<BlockSeason length=\"%i\" type=\"%s\" blocksize=\"%i\" offset=\"%i\" fixedVariance=\"%i\"/>\n",
                     s.length, seasonType(s.trigonometric), s.blocksize, s.offset, s.fixedVariance);
    if (!ok) return fail(t.failure());
  }
  if (!piece(specWriteUcmCycles(&c, pool, &sub), sub)) return nullptr;
  if (!piece(specWriteUcmInputs(model, pool, names, inputKinds, &sub), sub)) return nullptr;

  // Each set bit gives one element, in rising bit order. A mask of 5 has bits 0 and 2 set and so
  // names predefined entries 0 and 2, as long as kPredefinedCount is above 2; bits from that count
  // upwards are ignored.
  for (int bit = 0; bit < kPredefinedCount; ++bit) {
    if ((predefined & (1 << bit)) && !t.appendf(kLine, "<Predefined type=\"%s\"/>\n", specPredefinedName(bit)))
      return fail(spectext::kNoGrowth);
  }
  if (!t.append("</UCMSpecTable>\n</UCMSpec>\n")) return fail(spectext::kNoGrowth);
  // The finished block now belongs to the caller, who has to give it back to the pool.
  return t.release();
}

// Accepts a null description or null settings and then codes them as no season, no slope and no
// inputs.
int32_t specUcmSignature(const UcmDescription* model, int32_t index1, int32_t index2, int32_t kind, char* out18) {
  const UcmComponentSettings* c = model ? model->components : nullptr;
  // Yes and no are coded 1 and 2, for the slope below as well. Plain and block seasons count
  // alike, and here the counts decide, not the arrays.
  int32_t seasonal = c && (c->seasonCount > 0 || c->blockSeasonCount > 0) ? 1 : 2;
  int32_t slope = c && c->slopeOn ? 1 : 2;
  int32_t code = model && model->transforms ? model->transforms[0].code : -1;
  // Codes 0 to 4 move up by one so that 0 is free for "no or unknown transformation": code 3 gives
  // 4, code 7 gives 0, and a description without transforms, held as -1, gives 0 too.
  int32_t transform = code >= 0 && code <= 4 ? code + 1 : 0;
  return specSignature(index1, index2, kFamilyUcm, kind, seasonal, slope, 2, transform, c ? c->numIndependent : 0, 0,
                       out18);
}

}  // namespace qtx
