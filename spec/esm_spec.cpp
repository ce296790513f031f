/*
 * Fills a smoothing record with defaults, writes a record as an ESMSpec document and condenses its
 * model choice into a signature. The writer builds the document in order through one Text, whose
 * block becomes the result; text taken from outside is escaped into temporary pool blocks that are
 * released once their line is formatted. Missing numbers pass from the defaults to the writer as
 * attributes that are left out.
 */
#include "spec/esm_spec.h"

#include <cstring>

#include "numeric/basics.h"
#include "spec/arimax.h"
#include "spec/arimax_text.h"
#include "spec/labels.h"

namespace qtx {

using spectext::Escaped;
using spectext::Text;

const char* esmModelKeyword(int32_t code) {
  switch (code) {
    case 0: return "NONE";
    case 1: return "SIMPLE";
    case 2: return "LINEAR";
    case 3: return "DAMPTREND";
    case 4: return "DOUBLE";
    case 5: return "SEASONAL";
    case 6: return "ADDWINTERS";
    case 7: return "WINTERS";
    case 8: return "BEST";
    case 9: return "BESTN";
    case 10: return "BESTS";
    case 11: return "MULTSEASONAL";
    case 20: return "IDM";
    case 50: return "BESTALL";
    default: return "";
  }
}

namespace {

// These are first scratch sizes, not limits. With 1000, a line of 998 characters is appended at
// once, while one that fills 999 is formatted again in 2000.
constexpr int32_t kLine = 1000;
constexpr int32_t kShortLine = 500;

void weightDefaults(EsmWeightSpec* w) {
  w->parameter = kMissing;
  w->lower = 0.001;
  w->upper = 0.999;
  w->noEstimate = 0;
}

// The option keyword of ESMTransform: unknown options are written empty.
const char* optionKeyword(int32_t option) {
  switch (option) {
    case 0: return "NONE";
    case 1: return "INVERSE";
    case 2: return "MEAN";
    case 3: return "MEDIAN";
    default: return "";
  }
}

// A code without a name gives an empty string instead of null, because the result goes straight to
// a %s.
const char* criterionKeyword(int32_t code) {
  const char* name = selCriterionName(code);
  return name ? name : "";
}

// The element is left open after noEstimate so that the parameter attribute can follow. It is
// written only for a finite value: a default weight gets its bounds 0.001 and 0.999 but no
// parameter, which leaves it to be estimated.
bool appendWeight(Text& t, const char* component, const EsmWeightSpec& w) {
  bool ok = t.appendf(kLine, "<ESMParameter component=\"%s\" lower=\"%g\" upper=\"%g\" noEstimate=\"%i\"", component,
                      w.lower, w.upper, w.noEstimate);
  if (ok && !numIsNonFinite(w.parameter)) ok = t.appendf(kLine, " parameter=\"%g\"", w.parameter);
  return ok && t.append("/>\n");
}

}  // namespace

SpecRecordStatus esmSpecDefaults(EsmSpecRecord* record) {
  if (!record) return SpecRecordStatus::kNoRecord;
  // Clearing also empties the name and the label, which the writer then takes as absent.
  std::memset(record, 0, sizeof *record);
  record->modelCode = kEsmBest;
  record->transform = 0;
  record->transformParameter = 0.0;
  record->transformOption = kBackTransformMean;
  record->stability = 1;
  weightDefaults(&record->level);
  weightDefaults(&record->trend);
  weightDefaults(&record->season);
  weightDefaults(&record->damping);
  record->variance = kMissing;
  record->seasonLength = -1;
  record->boundsLower = kMissing;
  record->boundsUpper = kMissing;
  record->boundsOn = 0;
  record->selectionCode = kCriterionRmse;
  record->noEstimate = 0;
  return SpecRecordStatus::kDone;
}

char* specWriteEsm(const EsmSpecRecord* record, const char* component, HostPool* pool, int32_t family,
                   const char* source, int32_t* status) {
  *status = spectext::kOk;
  Text t(pool);
  if (!t.open(kLine)) {
    *status = spectext::kNoBlock;
    return nullptr;
  }
  // Sets the status and yields the null result in one step, so no error return can leave the
  // status at kOk.
  auto fail = [status](int32_t s) -> char* {
    *status = s;
    return nullptr;
  };

  Name32 familyName;
  specFamilyName(&familyName, family);
  Escaped sourceText;
  // A null source is written as an empty attribute; a longer one is limited to 1048576 bytes
  // before escaping.
  if (!spectext::escape(pool, source, source ? static_cast<int32_t>(std::strlen(source)) : 0, 1 << 20, &sourceText))
    return fail(spectext::kNoGrowth);
  bool ok = t.appendf(kLine, "<ESMSpec version=\"1.0\">\n<ExtendedDescription type=\"%*s\" source=\"%*s\"/>\n",
                      spectext::nameLength(&familyName), familyName.text, sourceText.length, sourceText.text);
  // Released before ok is tested, so a failed line does not keep the escaped block.
  spectext::release(pool, &sourceText);
  if (!ok) return fail(spectext::kNoGrowth);
  // The null record is noticed only after the document header is written, and it shares status 1
  // with a missing document block.
  if (!record) return fail(spectext::kNoBlock);

  // The table's start tag; every text attribute is escaped.
  Escaped componentText, nameText, labelText, systemText;
  SpecLabel systemLabel;
  specEsmLabelText(record->modelCode, record->transform, &systemLabel);
  // The length comes from the characters, not from the stored length: DEMAND padded with 26 blanks
  // gives 6, and an all-blank name gives 0, which drops the attribute.
  int32_t nameLen = record->name.text[0] ? spectext::trimmedLength(record->name.text, 32) : 0;
  bool showLabel = record->label.text[0] != '\0' && record->label.length > 0;
  // When the label is not shown its escape is skipped and labelText stays null, which the release
  // below accepts.
  if (!spectext::escape(pool, component, component ? static_cast<int32_t>(std::strlen(component)) : 0, 1 << 20,
                        &componentText) ||
      !spectext::escape(pool, record->name.text, nameLen, 32, &nameText) ||
      (showLabel &&
       !spectext::escape(pool, record->label.text, spectext::labelLength(&record->label), kSpecLabelWidth, &labelText)) ||
      !spectext::escape(pool, systemLabel.text, spectext::labelLength(&systemLabel), kSpecLabelWidth, &systemText))
    return fail(spectext::kNoGrowth);
  // The start tag stays open here; the optional attributes follow, and the systemLabel line closes
  // it. Once a line fails, ok keeps the later ones from being added.
  ok = t.appendf(kLine,
                 "<ESMSpecTable component=\"%*s\" modelCode=\"%s\" selectionCode=\"%s\" noEstimate=\"%i\" "
                 "stability=\"%i\"",
                 componentText.length, componentText.text, esmModelKeyword(record->modelCode),
                 criterionKeyword(record->selectionCode), record->noEstimate, record->stability);
  if (ok && !numIsNonFinite(record->variance)) ok = t.appendf(kLine, " variance=\"%f\"", record->variance);
  if (ok && nameLen > 0) ok = t.appendf(kLine, " name=\"%*s\"", nameText.length, nameText.text);
  if (ok && showLabel) ok = t.appendf(kLine, " label=\"%*s\"", labelText.length, labelText.text);
  ok = ok && t.appendf(kLine, " systemLabel=\"%*s\">\n", systemText.length, systemText.text);
  spectext::release(pool, &systemText);
  spectext::release(pool, &labelText);
  spectext::release(pool, &nameText);
  spectext::release(pool, &componentText);

  ok = ok && appendWeight(t, "LEVEL", record->level) && appendWeight(t, "TREND", record->trend) &&
       appendWeight(t, "SEASON", record->season) && appendWeight(t, "DAMPING", record->damping);
  ok = ok && t.appendf(kShortLine, "<ESMTransform code=\"%s\" parameter=\"%f\" option=\"%s\"/>\n",
                       specTransformName(record->transform), record->transformParameter,
                       optionKeyword(record->transformOption));
  if (ok && record->boundsOn)
    ok = t.appendf(kShortLine, "<ESMForecastBounds code=\"ALL\" lower=\"%f\" upper=\"%f\"/>", record->boundsLower,
                   record->boundsUpper);
  ok = ok && t.append("</ESMSpecTable>\n</ESMSpec>\n");
  if (!ok) return fail(spectext::kNoGrowth);
  return t.release();
}

// Seasonal and trend use 1 for yes, 2 for no and 0 for left open. DAMPTREND gives seasonal 2 and
// trend 1; BESTN gives seasonal 2 but trend 0, since its trend is still to be chosen. BEST and a
// null record give 0 for both.
int32_t specEsmSignature(const EsmSpecRecord* record, int32_t index1, int32_t index2, int32_t kind, char* out18) {
  int32_t code = record ? record->modelCode : -1;
  int32_t seasonal = 0, trend = 0;
  switch (code) {
    case 1: case 2: case 3: case 4: case 9: seasonal = 2; break;
    case 5: case 6: case 7: case 10: case 11: seasonal = 1; break;
    default: break;
  }
  switch (code) {
    case 1: case 5: case 11: trend = 2; break;
    case 2: case 3: case 4: case 6: case 7: trend = 1; break;
    default: break;
  }
  // Shifting by one keeps 0 for a transform outside 0 to 4: 0 becomes 1, 4 becomes 5, and 10
  // becomes 0.
  int32_t transform = record && record->transform >= 0 && record->transform <= 4 ? record->transform + 1 : 0;
  return specSignature(index1, index2, kFamilyEsm, kind, seasonal, trend, 2, transform, 0, 0, out18);
}

}  // namespace qtx
