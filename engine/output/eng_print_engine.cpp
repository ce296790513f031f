// Where the engine's run meets its printed output: the session made from PRINT= and PLOT=,
// the tables and plots of each fitted series, and the end of the run.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/eng_errorstats.h"
#include "engine/eng_demandpoints.h"
#include "engine/eng_family.h"
#include "engine/eng_output.h"
#include "engine/eng_state.h"
#include "engine/output/eng_demand.h"
#include "engine/output/eng_print_calls.h"
#include "host/grammar/grammar_eng.h"
#include "host/reader/reader.h"
#include "calendar/interval.h"
#include "host/context.h"
#include "host/dataset.h"
#include "host/module.h"
#include "host/util/lookup.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "spec/selection.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// The date a printed table or plot gives a period that begins at `begin`: where ALIGN= puts the
// time IDs in their periods, as OUTFOR= dates them. The time axis handed to the models keeps
// the beginnings.
double shownTime(EngineRunState* run, double begin) {
  const char* align = ztsAlign(&run->reader);
  if (numIsNonFinite(begin) || !align || *align == 0 || *align == 'B') return begin;
  TimeInterval interval = ztsInterval(&run->reader);
  return zintnxAlign(&interval, begin, 0, align, nullptr);
}

// PRINT= items 31..46 and PLOT= items 50..75 to the session's flags (-1: none).
constexpr int32_t kPrintOf[16] = {kPrRange3,      kPrAll,         kPrEstimates, kPrStates,  kPrForecasts, kPrFitStats,
                                  kPrSummary,     kPrPerformance, kPrPerfSummary, kPrPerfOverall, kPrSelect,
                                  kPrDescStats,   kPrBias,        kPrComponents, kPrCandidates, kPrSnapshot};
constexpr int32_t kPlotOf[26] = {kPlAll,      kPlErrors, kPlAcf,    kPlPacf,     kPlIacf,   kPlWn,  kPlComponents,
                                 kPlCorr,     kPlPeriodogram, kPlSpectrum, kPlModels, kPlLevels, kPlTrends, kPlSeasons,
                                 -1,          -1,        -1,        -1,          -1,        -1,
                                 kPlForecasts, kPlModelForecasts, kPlForecastsOnly, kPlCandidates, kPlCycles, kPlBasic};

template <class T>
void copyName(EtabText32& out, const T& in) {
  setText(out.length, out.text, in.text, in.length > 32 ? 32 : in.length);
}

// The label attribute of the element that carries a specification's label (the root for most
// families, the table element inside it for smoothing and demand specifications), XML entities
// decoded, at most 256 characters into out; its length, 0 when it has none.
int32_t elementLabel(const char* open, const char* close, char* out);

int32_t specLabel(const char* spec, int64_t length, char* out) {
  if (!spec || length < 1) return 0;
  const char* end = spec + length;
  const char* open = static_cast<const char*>(std::memchr(spec, '<', static_cast<size_t>(length)));
  // Elements in document order, declarations, comments and end tags skipped; the label sits on
  // one of the first few.
  for (int32_t elements = 0; open && open + 1 < end && elements < 4;
       open = static_cast<const char*>(std::memchr(open + 1, '<', static_cast<size_t>(end - open - 1)))) {
    if (open[1] == '?' || open[1] == '!' || open[1] == '/') continue;
    const char* close = static_cast<const char*>(std::memchr(open, '>', static_cast<size_t>(end - open)));
    if (!close) return 0;
    ++elements;
    if (const int32_t n = elementLabel(open, close, out); n > 0) return n;
  }
  return 0;
}

int32_t elementLabel(const char* open, const char* close, char* out) {
  for (const char* p = open; p + 7 <= close; ++p) {
    if (std::memcmp(p, "label", 5) != 0 || (p[-1] != ' ' && p[-1] != '\t' && p[-1] != '\n' && p[-1] != '\r')) continue;
    const char* q = p + 5;
    while (q < close && *q == ' ') ++q;
    if (q >= close || *q != '=') continue;
    ++q;
    while (q < close && *q == ' ') ++q;
    if (q >= close || (*q != '"' && *q != '\'')) continue;
    const char quote = *q++;
    int32_t n = 0;
    while (q < close && *q != quote && n < 256) {
      static constexpr struct {
        const char* entity;
        char c;
      } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool decoded = false;
      for (const auto& e : kEntities) {
        const size_t k = std::strlen(e.entity);
        if (q + k <= close && std::memcmp(q, e.entity, k) == 0) {
          out[n++] = e.c;
          q += k;
          decoded = true;
          break;
        }
      }
      if (!decoded) out[n++] = *q++;
    }
    return n;
  }
  return 0;
}

// A member's label: its fitted model's own, else its specification's, else the one its list
// gives it. text points at the label, or at buffer when it was copied there.
int32_t memberLabel(const ModelNode* m, char (&buffer)[256], const char** text) {
  *text = nullptr;
  if (m->fit && m->fit->model) {
    ExtText label{};
    if (extSucceeded(m->fit->model->getAttribute(kExtAttrLabel, &label)) && label.text && label.length > 0) {
      *text = label.text;
      return numMinInt(label.length, 256);
    }
  }
  if (const int32_t n = specLabel(m->specText, m->specLength, buffer); n > 0) {
    *text = buffer;
    return n;
  }
  if (m->source && m->source->label.length > 0) {
    *text = m->source->label.text;
    return numMinInt(m->source->label.length, 256);
  }
  return 0;
}

void modelSelection(OutputSession* s, const ModelNode* root) {
  if (!active(s) || !s->print[kPrSelect] || !root || root->type != kModelList || root->memberCount < 1) return;
  KeywordText keyword{};
  LabelText label{};
  fitStatKeyword(root->criterion, &keyword, &label);
  const int32_t kl = keyword.length > 32 ? 32 : keyword.length;
  int32_t modelWidth = 1, labelWidth = 1;
  for (int32_t i = 0; i < root->memberCount; ++i)
    if (const ModelNode* m = root->members[i]) {
      modelWidth = numMaxInt(modelWidth, numMinInt(m->name.length, 32));
      const char* text = nullptr;
      char buffer[256];
      labelWidth = numMaxInt(labelWidth, memberLabel(m, buffer, &text));
    }
  char marks[3][32];
  int32_t markLengths[3];
  for (int32_t i = 0; i < 3; ++i) markLengths[i] = messageText(marks[i], kMarkLabels[i]);
  const int32_t markWidth = numMaxInt(1, numMaxInt(markLengths[0], numMaxInt(markLengths[1], markLengths[2])));

  char model[32], mark[32], rowLabel[256];
  double statistic = 0;
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "ModelSelection", 1, 0, &objectName, &path);
  WybAttrs c;
  c.cstr(143, "wyb").cstr(146, "data").object(144, nullptr).i32(148, -1).host(138, objectName)
      .msgArg(296, MSG773_MODEL_SELECTION_BASED, keyword.text, kl);
  wybCall(s->manager, 147, c);
  WybObject* data = c.returned(144);
  {
    WybAttrs a;
    a.str(138, "Model").msg(296, MSG773_MODEL_1410).buffer(285, model).i32(289, modelWidth).i32(103, 6);
    wybCall(data, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "Statistic").msg(296, MSG773_STATISTIC_1411).buffer(285, &statistic).i32(272, 10).i32(337, 1).i32(103, 5);
    wybCall(data, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "Selected").msg(296, MSG773_SELECTED).buffer(285, mark).i32(289, markWidth).i32(103, 6);
    wybCall(data, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "Label").msg(296, MSG773_LABEL_1413).buffer(285, rowLabel).i32(289, labelWidth).i32(103, 6);
    wybCall(data, 338, a);
  }
  wybCall(data, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, data).host(339, path);
  b.dyn("Variable", s->varName.text, s->varName.length).dyn("VariableLabel", s->varLabel.text, s->varLabel.length);
  b.dyn("Select", keyword.text, kl).dyn("SelectLabel", label.text, label.length > 256 ? 256 : label.length);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  for (int32_t i = 0; i < root->memberCount; ++i) {
    const ModelNode* m = root->members[i];
    if (!m) continue;
    int16_t n = 0;
    setText(n, model, m->name.text, numMinInt(m->name.length, 32));
    // The statistic each member had in the comparison (the chosen one's refit leaves it);
    // members never fitted for this series have none.
    const bool chosen = m == root->selected;
    statistic = m->selectionState == kSelectionNotScored && !chosen ? kMissing : m->selectionStatistic;
    if (chosen && numIsNonFinite(statistic) && m->type != kModelInactive) statistic = root->statistic;
    const int32_t code = chosen ? 0 : (m->selectionState == kSelectionExcluded ? 2 : 1);
    setText(n, mark, marks[code], markLengths[code]);
    const char* text = nullptr;
    char buffer[256];
    const int32_t length = memberLabel(m, buffer, &text);
    setText(n, rowLabel, text, text ? length : 0);
    wybCall(data, 329);
  }
  closeAndDeliver(s, data, output);
}

// The demand tables and graphs of an intermittent-demand model over the attached results.
void demandTables(OutputSession* s, const ExtIdmResults* r) {
  etabDemandPlots(s, r);
  etabDemandStatesWrite(s, r);
  if (s->print[kPrForecasts]) etabDemandsWrite(s, r, 0);
  const ResultRange& whole = s->ranges[kRangeWhole];
  EtabDemandResults d{r->alpha, whole.count, whole.time, whole.actual, whole.predicted, whole.lower,
                      whole.upper, whole.error, nullptr};
  etabStockingPlots(s, r, &d);
  if (s->print[kPrForecasts]) etabStockingWrite(s, r, &d, 0);
  s->graphData = nullptr;
}

// A combination with an intermittent-demand member: the member's Demands and Stocking tables
// and graphs, with the combination's forecasts (p, se, lo, up by period) in place of the
// member's. A combination without such a member has none.
// A demand model's statistics of fit are taken at its demands; so are a combination's with a
// demand model among the members it used.
bool demandStatistics(const ModelNode* node, int32_t depth = 0) {
  while (node && node->type == kModelList && depth++ < 64) node = node->selected;
  if (!node || depth > 64) return false;
  if (node->type == kModelIdm) return true;
  if (node->type != kModelCombination || !node->used || !node->members) return false;
  for (int32_t i = 0; i < node->memberCount; ++i)
    if (node->used[i] && demandStatistics(node->members[i], depth + 1)) return true;
  return false;
}

void combinedDemandTables(OutputSession* s, const ModelNode* leaf, const double* p, const double* se, const double* lo,
                          const double* up, int32_t region) {
  if (!leaf || leaf->type != kModelCombination || !leaf->used) return;
  const ExtIdmResults* r = nullptr;
  for (int32_t i = 0; i < leaf->memberCount && !r; ++i) {
    const ModelNode* m = leaf->used[i] ? leaf->members[i] : nullptr;
    while (m && m->type == kModelList) m = m->selected;
    if (!m || m->type != kModelIdm || !m->fit || !m->fit->model ||
        !extSucceeded(m->fit->model->getAttribute(kExtAttrResults, &r)))
      r = nullptr;
  }
  ExtIdmDemandData* dd = r ? const_cast<ExtIdmDemandData*>(r->demandData) : nullptr;
  if (!dd || r->vectorCount < 0 || dd->demandCount < r->vectorCount || !dd->demandPositions) return;
  const int32_t N = r->vectorCount, R = N + 1;
  auto value = [&](const double* v, int32_t period) { return v && period >= 0 && period < region ? v[period] : kMissing; };
  auto finite = [](double x) { return !numIsNonFinite(x); };
  if (s->print[kPrForecasts] || (!s->plot[kPlNothing] && (s->plot[kPlModels] || s->plot[kPlErrors] ||
                                                         s->plot[kPlModelForecasts] || s->plot[kPlForecasts] ||
                                                         s->plot[kPlForecastsOnly]))) {
    // One row per demand at its period, and the forecast row at the first period after the fit.
    std::vector<double> cols[10];
    for (auto& c : cols) c.assign(static_cast<size_t>(R), kMissing);
    enum { kDate, kActual, kPredicted, kStd, kLower, kUpper, kError, kStock, kInterval, kSize };
    for (int32_t i = 0; i < R; ++i) {
      const size_t k = static_cast<size_t>(i);
      const int32_t period = i < N ? dd->demandPositions[i] : s->fitCount;
      cols[kDate][k] = dd->demandDates ? dd->demandDates[i] : kMissing;
      cols[kActual][k] = r->demands[0] ? r->demands[0][i] : kMissing;
      cols[kPredicted][k] = value(p, period);
      cols[kStd][k] = value(se, period);
      cols[kLower][k] = value(lo, period);
      cols[kUpper][k] = value(up, period);
      if (i == N) continue;
      cols[kInterval][k] = dd->blocks[0].values ? dd->blocks[0].values[i] : kMissing;
      cols[kSize][k] = dd->blocks[1].values ? dd->blocks[1].values[i] : kMissing;
      if (finite(cols[kActual][k]) && finite(cols[kPredicted][k]))
        cols[kError][k] = cols[kActual][k] - cols[kPredicted][k];
      if (finite(cols[kPredicted][k]) && finite(cols[kInterval][k]) && finite(cols[kSize][k]))
        cols[kStock][k] = cols[kPredicted][k] * cols[kInterval][k] - cols[kSize][k];
    }
    const EtabCombinedDemandRows rows{r->alpha,          dd->base,           R,
                                      cols[kDate].data(), cols[kActual].data(), cols[kPredicted].data(),
                                      cols[kStd].data(), cols[kLower].data(), cols[kUpper].data(),
                                      cols[kError].data(), cols[kStock].data(), cols[kInterval].data(),
                                      cols[kSize].data()};
    // Printed when the forecasts are; otherwise only the graphs' data.
    etabDemandsWriteCombined(s, &rows, s->print[kPrForecasts] ? 0 : 1);
    etabDemandPlotsCombined(s);
    s->graphData = nullptr;
  }
  if (dd->stockLevels && etabStockLevelSeries(dd, dd->stockLevels) == StockLevelStatus::kDone) {
    const ResultRange& whole = s->ranges[kRangeWhole];
    EtabDemandResults d{r->alpha, whole.count, whole.time, whole.actual, whole.predicted, whole.lower,
                        whole.upper, nullptr, nullptr};
    etabStockingWriteCombined(s, &d, dd->length, dd->stockLevels, r->alpha, dd->base, dd->tolerance, 1);
    etabStockingPlotsCombined(s);
    if (s->print[kPrForecasts])
      etabStockingWriteCombined(s, &d, dd->length, dd->stockLevels, r->alpha, dd->base, dd->tolerance, 0);
    s->graphData = nullptr;
  }
}

void runSettings(EngineRunState* run, OutputSession* s) {
  const SeriesReader* reader = &run->reader;
  s->seasonLength = run->seasonality > 1 ? run->seasonality : 1;
  s->lead = run->leadCount;
  s->back = run->rangeBack;
  if (ztsHasIdVariable(reader)) {
    copyName(s->idName, reader->idName);
    setText(s->idLabel.length, s->idLabel.text, reader->idLabel.text, numMinInt(reader->idLabel.length, 256));
    copyName(s->idFormatName, reader->idFormatName);
    s->idFormatWidth = reader->idFormatWidth;
    // Column labels take the format the time columns are shown in.
    int32_t id = 0;
    if (s->idFormatName.length < 1 ||
        hostFormatLookup(hostInstance(), s->idFormatName.text, s->idFormatName.length, 70, nullptr, &id) < 0 || id < 1)
      id = reader->idFormatId;
    s->idFormatId = id;
    setText(s->idFormatText.length, s->idFormatText.text, reader->idFormatText.text,
            numMinInt(reader->idFormatText.length, 40));
  } else {
    s->idName.length = 0;
    s->idFormatId = 0;
  }
}

// Opens the Variable group of a series once, with its facts.
void variableStart(EngineRunState* run, VariableRecord* v) {
  OutputSession* s = run->output;
  if (s->openVariable == v) return;
  s->openVariable = v;
  runSettings(run, s);
  copyName(s->varName, v->name);
  setText(s->varLabel.length, s->varLabel.text, v->label.text, numMinInt(v->label.length, 256));
  const int32_t firstPeriod = run->seriesFirst > 1 ? run->seriesFirst - 1 : 0;
  s->observations = run->rangeLast - firstPeriod;
  auto timeAt = [&](int32_t i) {
    if (run->timeIds && i >= 0 && i < run->timeIdCount) return shownTime(run, run->timeIds[i]);
    if (!ztsHasIdVariable(&run->reader) || i < 0) return kMissing;
    TimeInterval interval = ztsInterval(&run->reader);
    return shownTime(run, zintnx2(&interval, ztsFirstDate(&run->reader), static_cast<double>(i)));
  };
  s->seriesFirstTime = timeAt(firstPeriod);
  s->seriesLastTime = timeAt(run->rangeLast - 1);
  etabVariableGroupOpen(s, 1);
  if (run->seriesUnadjusted && s->observations > 0) {
    SeriesSummary summary{};
    numSeriesSummary(run->seriesUnadjusted + firstPeriod, s->observations, &summary);
    etabDescStatsFacts(s, &summary);
  }
}

// What a fitted model is, for the line under its estimates: the smoothing model or demand
// method that was chosen, else its label, and the scale it was fitted on ("Model ESMBEST:
// Winters Method (Multiplicative), fitted to LOG(value)"). Its length in out; 0 when none.
int32_t modelDescription(const OutputSession* s, ExtensionModel* model, const ModelNode* node, char (&out)[256]) {
  if (!node || !model) return 0;
  char what[256];
  int32_t length = 0;
  if (node->type == kModelEsm) {
    ExtEsmDescription* d = nullptr;
    if (extSucceeded(model->getAttribute(kExtAttrDescription, &d)) && d && d->modelCode >= 1 && d->modelCode <= 11) {
      static constexpr int32_t kText[12] = {0, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 0, 0, 0, 1008};
      if (kText[d->modelCode]) length = messageText(what, kModelSet, kText[d->modelCode]);
    }
  } else if (node->type == kModelIdm) {
    const ExtIdmResults* r = nullptr;
    if (extSucceeded(model->getAttribute(kExtAttrResults, &r)) && r)
      length = messageText(what, kModelSet, r->chosenMethod == kExtIdmCroston ? 1030 : 1033);
  }
  if (length < 1) {
    const char* text = nullptr;
    char buffer[256];
    length = memberLabel(node, buffer, &text);
    if (text) std::memcpy(what, text, static_cast<size_t>(length));
  }
  if (length < 1) return 0;
  const int32_t nameLength = numMinInt(nameTrimmed(node->name), 32);
  const int32_t transform = engModelTransform(node->type, model);
  char buffer[300];
  int32_t n = 0;
  if (transform != 0) {
    char scaled[80];
    const int k = std::snprintf(scaled, sizeof scaled, "%s(%.*s)", engTransformName(transform),
                                static_cast<int>(s->varName.length), s->varName.text);
    n = hostMessageTextGet(buffer, static_cast<int32_t>(sizeof buffer), MSG773_MODEL_FITTED, nameLength, node->name.text,
                           length, what, numMinInt(k, 79), scaled);
  } else {
    n = hostMessageTextGet(buffer, static_cast<int32_t>(sizeof buffer), MSG773_MODEL_1503, nameLength, node->name.text,
                           length, what);
  }
  n = numMaxInt(0, numMinInt(n, 256));
  std::memcpy(out, buffer, static_cast<size_t>(n));
  return n;
}

// The ParameterEstimates table of a fitted model.
void estimates(OutputSession* s, ExtensionModel* model, const ModelNode* node) {
  int32_t count = 0;
  const ExtEstimateRecord* records = nullptr;
  if (!extSucceeded(model->estimatesTable(&count, &records)) || !records || count < 1) return;
  std::vector<EtabEstimateRow> rows(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const ExtEstimateRecord& e = records[i];
    rows[static_cast<size_t>(i)] = {e.component.text, numMinInt(numMaxInt(e.component.length, 0), 32),
                                    e.parameter.text, numMinInt(numMaxInt(e.parameter.length, 0), 32),
                                    {e.estimate, e.standardError, e.tValue, e.pValue}, e.lag, e.shift};
  }
  char description[256];
  const int32_t described = modelDescription(s, model, node, description);
  etabEstimatesWrite(s, rows.data(), count, node ? node->name.text : "", node ? numMinInt(node->name.length, 32) : 0,
                     node ? node->type : 0, description, described);
}

// A model's result array over periods 0 to n - 1 (missing where it has no value).
std::vector<double> resultOver(ExtensionModel* model, int32_t kind, int32_t n) {
  ExtArray a{};
  std::vector<double> out(static_cast<size_t>(n > 0 ? n : 1), kMissing);
  if (!extSucceeded(model->resultArray(kind, &a))) return out;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = i - a.start;
    if (a.values && j >= 0 && j < a.count) out[static_cast<size_t>(i)] = a.values[j];
  }
  return out;
}

// The components of a fitted model over the series and its lead, named and labelled as its
// family has them; each axis says the scale its values are on.
// note: whether an input without values is told here (OUTCOMPONENT= tells it otherwise).
void components(OutputSession* s, const ModelNode* leaf, ExtensionModel* model, double level, int32_t first,
                int32_t region, const double* time, const double* actual, bool note) {
  ExtComponentCollection* collection = nullptr;
  if (!leaf || !(s->print[kPrComponents] || s->plot[kPlComponents]) ||
      !extSucceeded(model->componentArrays(0, &collection)) || !collection)
    return;
  const int32_t family = leaf->type;
  const int32_t count = region - first;
  // The axis of values on the model's working scale, e.g. LOG(sales).
  const int32_t transform = engModelTransform(family, model);
  char scaled[32];
  int32_t scaledLength = s->varName.length;
  std::memcpy(scaled, s->varName.text, 32);
  if (transform != 0) {
    char buffer[80];
    const int n = std::snprintf(buffer, sizeof buffer, "%s(%.*s)", engTransformName(transform),
                                static_cast<int>(s->varName.length), s->varName.text);
    scaledLength = numMinInt(n, 32);
    std::memcpy(scaled, buffer, static_cast<size_t>(scaledLength));
  }
  // A demand model's component goes with the demand of each period.
  std::vector<double> demands;
  if (family == kModelIdm && region > 0) {
    demands.assign(static_cast<size_t>(region), kMissing);
    ExtArray a{region, 0, demands.data()};
    if (!extSucceeded(model->getAttribute(kExtAttrIdmDemandValues, &a)))
      demands.assign(static_cast<size_t>(region), kMissing);
  }
  std::vector<double> values[4];
  for (auto& v : values) v.assign(static_cast<size_t>(count > 0 ? count : 1), kMissing);
  ExtComponentRecord c{};
  const void* info = nullptr;
  // A combination's members' shares stack up to its predictions.
  const bool stacked = family == kModelCombination;
  if (stacked) {
    int32_t longest = 1;
    while (collection->next(&info, &c) == ExtWalkStatus::kRecord) {
      char name[33];
      if (engComponentName(family, c.kind, info, name) == 0)
        longest = numMaxInt(longest, static_cast<int32_t>(std::strlen(name)));
    }
    (void)collection->rewind();
    etabStackedComponentsCreate(s, 1, s->pool, longest);
  }
  while (count > 0 && collection->next(&info, &c) == ExtWalkStatus::kRecord) {
    char name[33];
    // The tables and plots show a UCM's smoothed components; its one-step ones go to the data set.
    if (family == kModelUcm && (c.kind & kExtUcmComponentFiltered)) continue;
    if (engComponentName(family, c.kind, info, name) != 0) continue;
    const double* from[4] = {c.values, c.standardErrors, c.lower, c.upper};
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t j = first + i - c.start;
      for (int32_t k = 0; k < 4; ++k)
        values[k][static_cast<size_t>(i)] = from[k] && j >= 0 && j < c.count ? from[k][j] : kMissing;
      any = any || !numIsNonFinite(values[0][static_cast<size_t>(i)]);
    }
    if (!any) {
      if (note && family == kModelArima && c.kind == kExtArimaComponentInput)
        engNoteInputWithoutTerm(name, s->varName.length, s->varName.text);
      continue;
    }
    const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
    char label[256];
    int32_t labelLength = 0;
    // Only the predictions of an ARIMA model and a demand model's state are on the series' scale.
    bool onSeriesScale = transform == 0;
    bool plotted = true;
    if (family == kModelEsm) {
      labelLength = messageText(label, kSet, 7211 + 10 * c.kind);
    } else if (family == kModelArima) {
      labelLength = c.kind == 1 ? nameLength : static_cast<int32_t>(hostMessageTextGet(label, 256, MSG773_COMPONENT_7602, name));
      if (c.kind == 1) std::memcpy(label, name, static_cast<size_t>(nameLength));
      onSeriesScale = onSeriesScale || c.kind == kExtArimaComponentY;
      plotted = c.kind != 1;  // the constant mean is not drawn
    } else if (family == kModelCombination) {
      labelLength = static_cast<int32_t>(hostMessageTextGet(label, 256, MSG773_SHARE, name));
      onSeriesScale = true;
    } else if (family == kModelIdm) {
      char variable[33] = {0};
      std::memcpy(variable, s->varName.text, static_cast<size_t>(numMinInt(numMaxInt(s->varName.length, 0), 32)));
      labelLength = static_cast<int32_t>(hostMessageTextGet(label, 256, MSG773_DEMAND, variable));
      onSeriesScale = true;
    } else {
      labelLength = nameLength;
      std::memcpy(label, name, static_cast<size_t>(nameLength));
      // A UCM's components come back on the series' scale, except the slope (a change per
      // period) and the inputs' effects and coefficients.
      const int32_t kind = c.kind & 0xFFFFFF;
      if (family == kModelUcm && kind != kExtUcmComponentSlope && kind != kExtUcmComponentInput &&
          kind != kExtUcmComponentCoefficient)
        onSeriesScale = true;
      // The smoothed innovation and disturbances stay on the model's scale, with no actual values.
      if (family == kModelUcm && kind >= kExtUcmComponentInnovation) onSeriesScale = false;
    }
    labelLength = numMaxInt(0, numMinInt(labelLength, 256));
    // The table has the actual values beside a component on the series' scale; of the plots
    // only a demand model's draws them (the demand of each period). The components of a smoothing
    // or an unobserved components model are states, not predictions of the series: none beside them.
    const bool demand = family == kModelIdm;
    const bool states = family == kModelEsm || family == kModelUcm;
    auto attach = [&](bool withActual) {
      const double* beside = !withActual || states ? nullptr
                             : demand              ? (demands.empty() ? nullptr : demands.data() + first)
                                                   : (onSeriesScale ? actual + first : nullptr);
      etabComponentAttach(s, name, nameLength, label, labelLength, onSeriesScale ? s->varName.text : scaled,
                          onSeriesScale ? s->varName.length : scaledLength, level, count, time + first, beside,
                          values[0].data(), c.standardErrors ? values[1].data() : nullptr,
                          c.lower ? values[2].data() : nullptr, c.upper ? values[3].data() : nullptr);
    };
    attach(true);
    if (s->print[kPrComponents]) etabComponentEstimatesWrite(s, 0);
    if (!demand) attach(false);
    if (plotted) etabComponentPlot(s);
    if (stacked) etabStackedComponentsRow(s);
  }
  if (stacked) {
    etabStackedComponentsClose(s);
    etabStackedComponentPlot(s);
  }
  collection->release();
}

}  // namespace

void engPrintCandidate(EngineRunState* run, VariableRecord* v, ModelNode* member, ExtensionModel* model,
                       int32_t holdout) {
  OutputSession* s = run->output;
  if (!active(s) || !v || !member || !model || !(s->print[kPrCandidates] || s->plot[kPlCandidates])) return;
  variableStart(run, v);
  if (!s->groupCandidates) etabCandidatesGroupOpen(s, 1);
  etabCandidateModelGroupOpen(s, member->name.text, numMinInt(member->name.length, 32), 1);
  if (s->print[kPrCandidates]) estimates(s, model, member);
  if (s->plot[kPlCandidates] && !s->plot[kPlNothing]) {
    // The candidate covers every period of the group's data.
    const int32_t n = run->rangeLast;
    engTimeAxis(run, n);
    std::vector<double> p = resultOver(model, kExtResultPredicted, n), se = resultOver(model, kExtResultStdError, n),
                        lo = resultOver(model, kExtResultLower, n), up = resultOver(model, kExtResultUpper, n);
    std::vector<double> actual(p.size(), kMissing), error(p.size(), kMissing), time(p.size(), kMissing);
    for (int32_t i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(i);
      if (run->seriesUnadjusted) actual[k] = run->seriesUnadjusted[i];
      if (!numIsNonFinite(actual[k]) && !numIsNonFinite(p[k])) error[k] = actual[k] - p[k];
      if (run->timeIds && i < run->timeIdCount) time[k] = shownTime(run, run->timeIds[i]);
    }
    ResultRange& r = s->ranges[kRangeCandidate];
    std::memset(&r, 0, sizeof r);
    r.count = n;
    r.start = s->obsOffset;
    r.time = time.data();
    r.actual = actual.data();
    r.predicted = p.data();
    r.lower = lo.data();
    r.upper = up.data();
    r.error = error.data();
    r.stdError = se.data();
    s->level = run->alphaLevel;
    etabConfidencePercent(s->level, s->confidence);
    s->candidateHoldout = holdout;
    etabCandidatePlots(s);
    std::memset(&r, 0, sizeof r);
  }
  etabCandidateModelGroupOpen(s, nullptr, 0, 0);
}

void engPrintFitTablesStart(EngineRunState* run, VariableRecord* v) {
  OutputSession* s = run->output;
  if (!active(s) || !v) return;
  variableStart(run, v);
  etabCandidateModelGroupOpen(s, nullptr, 0, 0);
  etabCandidatesGroupOpen(s, 0);
}

void engPrintGroupStart(EngineRunState* run) {
  OutputSession* s = run->output;
  if (!active(s)) return;
  runSettings(run, s);
  if (!s->dataSetWritten) {
    // Once a run, when the first group has set the time ID and interval.
    s->dataSetWritten = 1;
    HostLabelText name{}, label{};
    if (!run->mainInput.object || hostDataSetAttrGet(run->mainInput.object, kAttrDescription, &name) < 0)
      name.length = 0;
    if (!run->mainInput.object || hostDataSetAttrGet(run->mainInput.object, kAttrLabel, &label) < 0) label.length = 0;
    const SeriesReader* reader = &run->reader;
    const bool timed = ztsHasIdVariable(reader);
    etabDataSetFacts(s, name.text, numMinInt(name.length, 256), label.text, numMinInt(label.length, 256),
                     reader->intervalName.text, numMinInt(reader->intervalName.length, 32),
                     timed ? shownTime(run, ztsFirstDate(reader)) : kMissing,
                     timed ? shownTime(run, ztsLastDate(reader)) : kMissing);
  }
  if (!s->print[kPrSummary] || s->lead < 1) return;
  // The horizon labels: the time IDs of the group's lead points, which begin where the fit
  // ends: BACK= periods before the last value of the group's series (rows after it that hold
  // no value do not move the forecasts, so they do not move the labels).
  int32_t end = 0;
  for (int32_t i = 0; i < run->forecastVarCount; ++i) {
    const VariableRecord* v = &run->variableTable[run->forecastOrder[i]];
    if (v->lastIndex >= 0) end = numMaxInt(end, v->lastIndex + 1);
  }
  if (end <= 0) end = ztsPeriodCount(&run->reader);
  // HORIZONSTART= moves every series' lead to the periods from that date.
  if (!numIsNonFinite(run->reader.horizonStart.value) && run->rangeLast > 0) end = run->rangeLast;
  const int32_t periods = end - numMaxInt(0, s->back);
  std::vector<double> leadTimes(static_cast<size_t>(s->lead), kMissing);
  if (ztsHasIdVariable(&run->reader)) {
    TimeInterval interval = ztsInterval(&run->reader);
    const double first = ztsFirstDate(&run->reader);
    for (int32_t i = 0; i < s->lead; ++i)
      leadTimes[static_cast<size_t>(i)] = shownTime(run, zintnx2(&interval, first, static_cast<double>(periods + i)));
  }
  int32_t longest = 1;
  for (int32_t i = 0; i < run->forecastVarCount; ++i) {
    const VariableRecord* v = &run->variableTable[run->forecastOrder[i]];
    longest = numMaxInt(longest, numMinInt(v->name.length, 32));
  }
  std::memset(&s->ranges[kRangeLead], 0, sizeof s->ranges[kRangeLead]);
  s->ranges[kRangeLead].count = s->lead;
  s->ranges[kRangeLead].time = leadTimes.data();
  etabForecastSummaryCreate(s, longest);
  std::memset(&s->ranges[kRangeLead], 0, sizeof s->ranges[kRangeLead]);
}

void engPrintGroupEnd(EngineRunState* run) {
  OutputSession* s = run->output;
  if (!active(s)) return;
  etabVariableGroupOpen(s, 0);
  s->openVariable = nullptr;
  etabForecastSummaryClose(s);
  if (s->print[kPrPerfSummary]) etabPerformanceSummaryWrite(s, run->errorStats, 1);
}

void engPrintRunStart(EngineRunState* run) {
  auto* s = static_cast<OutputSession*>(hostPoolAlloc(run->runPool, sizeof(OutputSession), kPoolFlagsZero));
  if (!s) return;
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  run->output = s;
  for (int32_t i = 0; i < 16; ++i)
    if (run->requests.print[i] && kPrintOf[i] >= 0) s->print[kPrintOf[i]] = 1;
  for (int32_t i = 0; i < 26; ++i)
    if (run->requests.plot[i] && kPlotOf[i] >= 0) s->plot[kPlotOf[i]] = 1;
  s->print[kPrDetail] = run->requests.printDetails;
  s->spectrumAlpha = numIsNonFinite(run->requests.spectrumAlpha) ? 0.5 : run->requests.spectrumAlpha;
  s->spectrumCenter = run->requests.spectrumCenter;
  s->pool = hostContext()->defaultPool;
  etabOutputFlagsExpand(s);
  etabSessionOpen(s);
  // PRINT=ALL asks for the performance tables too: the run then keeps the errors.
  if (s->manager && s->print[kPrPerformance] && run->backCount >= 1)
    run->requests.print[kEngSwPrintPerformance - kEngSwPrintFirst] = 1;
}

void engPrintSeries(EngineRunState* run, VariableRecord* v, ModelNode* root, ModelNode* leaf, ExtensionModel* model,
                    const EngSeriesResults& results, int32_t fitEnd, int32_t region, const EngHeldBack& held) {
  OutputSession* s = run->output;
  if (!active(s) || !model || region < 1) return;

  variableStart(run, v);
  etabCandidateModelGroupOpen(s, nullptr, 0, 0);
  etabCandidatesGroupOpen(s, 0);
  s->fitCount = fitEnd;
  s->seriesLead = region - fitEnd;

  // The model's results over the series and its lead (adjusted as the output data sets have them).
  const size_t n = static_cast<size_t>(region);
  const int32_t count = results.count < region ? results.count : region;
  auto take = [&](const double* a) {
    std::vector<double> out(n, kMissing);
    for (int32_t i = 0; a && i < count; ++i) out[static_cast<size_t>(i)] = a[i];
    return out;
  };
  std::vector<double> p = take(results.predicted), se = take(results.stdError), lo = take(results.lower),
                      up = take(results.upper);
  std::vector<double> actual(n, kMissing), error = take(results.error), time(n, kMissing);
  // The dates of the tables and plots; a step whose models are all external or inactive has
  // not made them while fitting.
  engTimeAxis(run, region);
  for (int32_t i = 0; i < region; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (i < run->rangeLast && run->seriesUnadjusted) actual[k] = run->seriesUnadjusted[i];
    if (!results.error && !numIsNonFinite(actual[k]) && !numIsNonFinite(p[k])) error[k] = actual[k] - p[k];
    if (run->timeIds && i < run->timeIdCount) time[k] = shownTime(run, run->timeIds[i]);
  }
  std::vector<int32_t> season;
  const int64_t seasonCount = static_cast<int64_t>(ztsPeriodCount(&run->reader)) + run->leadCount;
  if (run->seasonIndexes && region <= seasonCount) season.assign(run->seasonIndexes, run->seasonIndexes + region);
  const int32_t first = run->seriesFirst > 1 ? run->seriesFirst - 1 : 0;
  const double level = root && root->alpha > 0 ? root->alpha : run->alphaLevel;
  etabSeriesResultsAttach(s, level, region, time.data(),
                          season.empty() ? nullptr : season.data(), actual.data(), p.data(), se.data(), lo.data(),
                          up.data(), error.data(), first);

  modelSelection(s, root);
  const ExtIdmResults* demand = nullptr;
  if (leaf && leaf->type == kModelIdm && (!extSucceeded(model->getAttribute(kExtAttrResults, &demand)) || !demand))
    demand = nullptr;
  if (demand) {
    etabDemandSummaryWrite(s, demand->demandData);
    // The refit made the selection fit's choices without comparing again: the tables show
    // the comparison.
    ExtIdmResults compared = *demand;
    engIdmSelectionRestore(leaf, &compared);
    etabDemandSelectionWrite(s, &compared);
  }

  // The chosen model's estimates only when asked for (the candidates' come with theirs).
  if (s->print[kPrEstimates]) estimates(s, model, leaf);
  if (demand)
    demandTables(s, demand);
  else
    combinedDemandTables(s, leaf, p.data(), se.data(), lo.data(), up.data(), region);

  FitStatisticsRecord stats{};
  const bool haveStats = extSucceeded(engDemandStatistics(run, v, leaf, model, kExtRegionFit, &stats));
  const int32_t observations = run->rangeLast - first;
  etabModelPlots(s, haveStats ? stats.nparms : 0, numMaxInt(0, (observations - run->rangeBack) / 2));
  etabForecastPlots(s);
  etabForecastsWrite(s, 6, 0);

  const ResultRange& fit = s->ranges[kRangeFit];
  UnbiasednessResult test;
  if (fit.actual && fit.predicted) {
    const UnbiasednessStatus status =
        etabUnbiasednessTest(fit.actual, fit.predicted, fit.count, kMissing, kMissing, kMissing, &test);
    if (status == UnbiasednessStatus::kNotRejected || status == UnbiasednessStatus::kRejected) {
      etabBiasEstimatesWrite(s, &test);
      etabTestUnbiasednessWrite(s, &test);
    }
  }

  // Statistics of the fit; predictions too large to square have none.
  bool huge = false;
  for (int32_t i = 0; i < fit.count && fit.predicted; ++i)
    if (!numIsNonFinite(fit.predicted[i]) && numFabs(fit.predicted[i]) >= 1.3407807929942596e154) huge = true;
  if (huge || !haveStats) etabFitStatisticsMissing(&stats);
  etabFitStatisticsWrite(s, &stats, demandStatistics(leaf) ? 2 : 0);
  // The held-back periods as the series' outputs measured them (OUTSTAT= reads the same).
  if (held.back > 0 && s->ranges[kRangeAfter].count > 0 && fitEnd >= 0 && fitEnd < region) {
    FitStatisticsRecord heldStats = held.stats;
    if (!held.computed) etabFitStatisticsMissing(&heldStats);
    etabFitStatisticsWrite(s, &heldStats, 1);
    if (held.performance && run->errorStats) etabPerformanceWrite(s, run->errorStats);
  }
  components(s, leaf, model, level, first, region, time.data(), actual.data(), !run->outputs[kOutComponent].object);
  etabModelSnapshotWrite(s, root);
  etabForecastSummaryRow(s);
  // The results live in this frame only.
  std::memset(s->ranges, 0, sizeof s->ranges);
  s->openVariable = nullptr;
  s->graphData = nullptr;
}

void engPrintUnreadGroup(EngineRunState* run) {
  OutputSession* s = run->output;
  if (!active(s) || !s->print[kPrSummary] || s->lead < 1) return;
  // The group has no time axis: its horizons are numbered, not dated.
  int32_t longest = 1;
  for (int32_t index = 0; index < run->registeredCount; ++index) {
    const VariableRecord* v = &run->variableTable[index];
    if (v->role == kRoleForecast) longest = numMaxInt(longest, numMinInt(v->name.length, 32));
  }
  std::vector<double> leadTimes(static_cast<size_t>(s->lead), kMissing);
  std::memset(&s->ranges[kRangeLead], 0, sizeof s->ranges[kRangeLead]);
  s->ranges[kRangeLead].count = s->lead;
  s->ranges[kRangeLead].time = leadTimes.data();
  etabForecastSummaryCreate(s, longest);
  std::memset(&s->ranges[kRangeLead], 0, sizeof s->ranges[kRangeLead]);
  for (int32_t index = 0; index < run->registeredCount; ++index) {
    const VariableRecord* v = &run->variableTable[index];
    if (v->role == kRoleForecast) etabForecastSummaryMissingRow(s, v->name.text, numMinInt(v->name.length, 32));
  }
  etabForecastSummaryClose(s);
}

void engPrintFailedSeries(EngineRunState* run, VariableRecord* v) {
  if (run->output) etabForecastSummaryMissingRow(run->output, v->name.text, v->name.length > 32 ? 32 : v->name.length);
}

void engPrintRunEnd(EngineRunState* run) {
  OutputSession* s = run->output;
  if (!s) return;
  etabVariableGroupOpen(s, 0);
  if (s->print[kPrPerfOverall] && run->reader.byCount > 0) etabPerformanceSummaryWrite(s, run->errorStats, 2);
  etabTimingAttach(s, run->userFuncTable, run->userFuncCount);
  etabFunctionsWrite(s);
  // The snapshot belongs to combinations only: asked for and never printed, it is said why.
  if (s->print[kPrSnapshot] && s->snapshotTables == 0) hostMessageIssue(MSG762_PRINT_SNAPSHOT_PRINTED_NO_TABLE);
  etabSessionClose(s);
}

}  // namespace qtx
