// The Variable group with its fact list, and the descriptive statistics of a variable.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "engine/output/eng_print_calls.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// Every caller fills the returned list with calls 164 and ends it with call 299. The label goes in
// twice, under 296 and 267, and the object itself comes back through attribute 144.
WybObject* factList(OutputSession* s, const char* name, int32_t label) {
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, name, 1, 0, &objectName, &path);
  WybAttrs a;
  a.cstr(143, "wyb").cstr(146, "factoid").object(144, nullptr).i32(148, -1).host(339, path).host(138, objectName)
      .msg(296, kSet, label).msg(267, kSet, label);
  wybCall(s->manager, 147, a);
  return a.returned(144);
}

// The width is the text's length but at least 1, so an empty text still makes a fact: length 0
// gives width 1, length 12 gives width 12.
void textFact(WybObject* facts, int32_t label, const char* text, int32_t length) {
  WybAttrs a;
  a.msg(296, kSet, label).str(287, text, length).i32(272, numMaxInt(length, 1));
  wybCall(facts, 164, a);
}

// Nothing is written without an ID variable or for a value that is not finite, so callers pass
// their times unchecked. The value is shown in the ID variable's own format and width.
void timeFact(OutputSession* s, WybObject* facts, int32_t label, double value) {
  if (s->idName.length < 1 || numIsNonFinite(value)) return;
  WybAttrs a;
  a.msg(296, kSet, label).real(287, value).str(340, s->idFormatName.text, s->idFormatName.length)
      .i32(272, s->idFormatWidth);
  wybCall(facts, 164, a);
}

}  // namespace

// Opening and closing share this function. Whatever is open is released first, so a call with open
// at 0 only closes, and a second open call replaces the group of the previous variable.
void etabVariableGroupOpen(OutputSession* s, int32_t open) {
  if (!active(s)) return;
  // The Variable group goes last. Each slot is cleared once released, so a later call cannot
  // release the same object again.
  for (WybObject** g : {&s->groupErrors, &s->groupCandidate, &s->groupCandidates, &s->groupVariable})
    if (*g) {
      wybClassOperation(*g, kWybReleaseObject);
      *g = nullptr;
    }
  // Cleared before the return below, so a group that is closed or suppressed leaves no fact list
  // of the previous variable behind.
  s->variableFacts = nullptr;
  // The group is skipped only when printing and plotting are both off; either one alone still
  // needs it.
  if (!open || (s->print[kPrNothing] && s->plot[kPlNothing])) return;
  WybAttrs g;
  g.object(144, nullptr).str(138, "Variable").str(288, "_NAME_").boolean(286, true).boolean(436, true)
      .boolean(435, false).msgArg(296, MSG773_VARIABLE, s->varName.text, s->varName.length);
  wybCall(s->manager, 300, g);
  s->groupVariable = g.returned(144);

  WybObject* facts = factList(s, "Variable", 1200);
  textFact(facts, 1210, s->varName.text, s->varName.length);
  textFact(facts, 1211, s->varLabel.text, s->varLabel.length);
  timeFact(s, facts, 1220, s->seriesFirstTime);
  timeFact(s, facts, 1221, s->seriesLastTime);
  {
    WybAttrs a;
    a.msg(296, MSG773_NUMBER_OBSERVATIONS).count(287, s->observations);
    wybCall(facts, 164, a);
  }
  {
    WybAttrs a;
    a.str(311, "Nobs").msg(287, MSG773_NUMBER_OBSERVATIONS);
    wybCall(facts, 316, a);
  }
  WybAttrs c;
  WybObject* output = nullptr;
  // With graphics off nothing is handed back: the slot stays empty.
  if (s->graphicsOn) c.place(784, &output);
  wybCall(facts, 299, c);
  // Read after call 299, which receives the address of output through attribute 784 when graphics
  // are on.
  s->variableFacts = output;
}

namespace {

// Both candidate openers test this first, so they open and release under the same conditions. With
// printing off but the candidate plots asked for, it still answers true.
bool candidatesGate(const OutputSession* s) {
  return active(s) && !(s->print[kPrNothing] && s->plot[kPlNothing]) &&
         (s->print[kPrCandidates] || s->plot[kPlCandidates]);
}

// The slot is overwritten without a look at its old object, so a caller releases it first.
void group(OutputSession* s, WybObject*& slot, const char* name, const char* path, void* label) {
  WybAttrs g;
  g.object(144, nullptr).str(138, name).str(288, path).boolean(286, true).boolean(436, true).boolean(435, false)
      .host(296, label);
  wybCall(s->manager, 300, g);
  slot = g.returned(144);
}

// An empty slot is left alone and a released one becomes null, so calling it twice is harmless.
void release(WybObject*& slot) {
  if (!slot) return;
  wybClassOperation(slot, kWybReleaseObject);
  slot = nullptr;
}

}  // namespace

void etabCandidatesGroupOpen(OutputSession* s, int32_t open) {
  if (!candidatesGate(s)) return;
  release(s->groupCandidates);
  if (open) group(s, s->groupCandidates, "Candidates", "_CANDIDATES_", hostStringFromMessage(MSG773_CANDIDATE_MODELS));
}

// One candidate's group replaces the previous one, and open at 0 just ends it. A null name is
// passed with length 0, whatever length says.
void etabCandidateModelGroupOpen(OutputSession* s, const char* name, int32_t length, int32_t open) {
  if (!candidatesGate(s)) return;
  release(s->groupCandidate);
  if (open)
    group(s, s->groupCandidate, "CandidateModel", "_CANDIDATEMODEL_",
          hostStringFromMessageArg(MSG773_CANDIDATE_MODEL, name ? length : 0, name));
}

void etabDataSetFacts(OutputSession* s, const char* name, int32_t nameLength, const char* label, int32_t labelLength,
                      const char* interval, int32_t intervalLength, double firstTime, double lastTime) {
  if (!active(s) || !s->print[kPrDataSet]) return;
  WybObject* facts = factList(s, "DataSet", 1100);
  textFact(facts, 1110, name, name ? nameLength : 0);
  textFact(facts, 1111, label, label ? labelLength : 0);
  // The interval describes the ID variable, so it is written only beside one. The two time facts
  // below need no such test because timeFact makes it itself.
  if (s->idName.length > 0) {
    textFact(facts, 1120, s->idName.text, s->idName.length);
    if (interval && intervalLength > 0) textFact(facts, 1121, interval, intervalLength);
  }
  timeFact(s, facts, 1122, firstTime);
  timeFact(s, facts, 1123, lastTime);
  const int32_t counts[3] = {s->seasonLength, s->lead, s->back};
  static constexpr MessageRef kLabels[3] = {{MSG773_LENGTH_SEASONAL_CYCLE}, {MSG773_LEAD}, {MSG773_BACK}};
  for (int32_t i = 0; i < 3; ++i) {
    // Only the third count, BACK=, is dropped when it is below 1. Season length 12, lead 0 and
    // back 0 give two facts, the lead shown as 0.
    if (i == 2 && counts[i] < 1) continue;
    WybAttrs a;
    a.msg(296, kLabels[i].set, kLabels[i].number).i32(287, counts[i]);
    wybCall(facts, 164, a);
  }
  wybCall(facts, 299);
}

void etabDescStatsFacts(OutputSession* s, const SeriesSummary* summary) {
  if (!active(s) || !s->print[kPrDescStats] || !summary) return;
  WybObject* facts = factList(s, "DescStats", 1300);
  textFact(facts, 1310, s->varName.text, s->varName.length);
  for (auto [label, value] : {std::pair<int32_t, int32_t>{1311, summary->nonMissing}, {1312, summary->missing}}) {
    WybAttrs a;
    a.msg(296, kSet, label).count(287, value);
    wybCall(facts, 164, a);
  }
  // Values and kLabels are matched by index, so a new statistic needs an entry at the same place
  // in both and a larger loop bound.
  const double values[4] = {summary->minimum, summary->maximum, summary->mean, summary->stdDev};
  static constexpr MessageRef kLabels[4] = {{MSG773_MINIMUM}, {MSG773_MAXIMUM}, {MSG773_MEAN},
                                            {MSG773_STANDARD_DEVIATION}};
  for (int32_t i = 0; i < 4; ++i) {
    WybAttrs a;
    a.msg(296, kLabels[i].set, kLabels[i].number).real(287, values[i]).cstr(340, "BEST8.");
    wybCall(facts, 164, a);
  }
  wybCall(facts, 299);
}

}  // namespace qtx
