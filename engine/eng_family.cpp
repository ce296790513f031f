// The ARIMA and intermittent demand candidates fitted through their extensions.
#include "engine/eng_family.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calendar/interval.h"
#include "engine/eng_events.h"
#include "engine/eng_output.h"
#include "engine/eng_tree.h"
#include "engine/output/eng_arimax_score.h"
#include "engine/output/eng_score.h"
#include "engine/output/eng_print.h"
#include "spec/naming.h"
#include "host/util/fit_guard.h"
#include "host/util/outvar.h"
#include "host/module.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/transform.h"
#include "message_refs.h"

namespace qtx {

namespace {

constexpr int32_t kMaxPeriods = 1 << 26;  // more periods than any series the reader holds

int32_t nameLengthOf(const VariableRecord* v) { return v ? (v->name.length > 32 ? 32 : v->name.length) : 1; }

ModelFactory* factoryFor(int32_t type) {
  ModelFactory* factory = nullptr;
  const char16_t* name = type == kModelIdm ? u"qkeidm" : type == kModelEsm ? u"qkeesm" : u"qkearma";
  const char* text = type == kModelIdm ? "qkeidm" : type == kModelEsm ? "qkeesm" : "qkearma";
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  if (hostModelFactoryGet(name, length, &factory) != 0 || !factory) {
    hostMessageIssue(MSG762_MODEL_EXTENSION_CANNOT_LOADED, text);
    return nullptr;
  }
  return factory;
}

void printJournal(HostJournal* journal) {
  if (journal) engPrintToLog(nullptr, journal, kLogSinkFlags);
}

// The error lines of a journal, UTF-8, without their severity word.
class ErrorLines final : public HostTextSink {
 public:
  std::string text;
  int32_t write(const char16_t* line, int64_t length, int32_t severity) override {
    if (severity < kJournalError || !line) return 0;
    std::string s;
    for (int64_t i = 0; i < length; ++i) {
      const char16_t c = line[i];
      if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c >= 0xD800 && c < 0xE000) {
        s += '?';
      } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    for (const char* word : {"ERROR: ", "ERROR:"})
      if (s.rfind(word, 0) == 0) {
        s.erase(0, std::strlen(word));
        break;
      }
    while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\n')) s.pop_back();
    // The reason follows a colon: "The ..." reads "the ...".
    if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'a' && s[1] <= 'z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    if (!s.empty()) text += (text.empty() ? "" : "; ") + s;
    return 0;
  }
  int32_t writeRaw(const char*, int64_t) override { return 0; }
};

}  // namespace

void engMemberRefused(EngineRunState* run, const VariableRecord* v, const ModelNode* member, const ModelNode* list,
                      HostJournal* journal) {
  ErrorLines lines;
  if (journal && journal->hasText() && journal->printText(kJournalPrintOption, &lines) == 0 && !lines.text.empty()) {
    journal->reset();
    const ModelNode* owner = list ? list : run->currentList;
    const Name32 none = {};
    const Name32& listName = owner ? owner->name : none;
    engIssue(run, MSG762_MODEL_LIST_CANNOT_USED_FOR, nameTrimmed(member->name), member->name.text,
             nameTrimmed(listName), listName.text, nameLengthOf(v), v ? v->name.text : "Y", lines.text.c_str());
    return;
  }
  printJournal(journal);
  engIssue(run, MSG762_MODEL_LEFT_OUT_FOR_SERIES, nameTrimmed(member->name), member->name.text, nameLengthOf(v),
           v ? v->name.text : "Y");
}

namespace {

// The input variable of the run named so (INPUT, STOCHASTIC, CONTROL), or null.
VariableRecord* inputNamed(EngineRunState* run, const char* name, int32_t length) {
  for (int32_t i = 0; i < run->registeredCount; ++i) {
    VariableRecord* v = &run->variableTable[i];
    if (v->role != kRoleInput && v->role != kRoleStochastic && v->role != kRoleControl) continue;
    if (strEqualNoCase(v->name.text, v->name.length > 32 ? 32 : v->name.length, name, length)) return v;
  }
  return nullptr;
}

int32_t extendCodeOf(EngineRunState* run, const VariableRecord* v) {
  if (v->role == kRoleStochastic) return 7;
  if (run->indepTable)
    for (IndepVarEntry* e = run->indepTable->first; e; e = e->next)
      if (e->variable == v) return e->extendCode;
  return 0;
}

// The built-in smoothing model fitted to an input's values: its forecasts from period d on.
InputValuesStatus forecastInput(EngineRunState* run, const double* values, int32_t d, int32_t n, double* out) {
  ModelFactory* factory = factoryFor(kModelEsm);
  if (!factory) return InputValuesStatus::kNoRule;
  int64_t specLength = 0;
  const char* spec = engEsmBuiltinSpec(&specLength);
  ExtCreateRecord record{};
  record.seasonality = run->seasonality;
  ExtensionModel* m = factory->createModel(0, spec, specLength, &record);
  if (!m) return InputValuesStatus::kNoRule;
  EngHeldModel held{m};
  int32_t lead = n - d, back = 0, zero = 0, handle = 0;
  int32_t criterion = kFitRmse;
  double alpha = 0.05;
  ExtArray a{d, 0, const_cast<double*>(values)};
  InputValuesStatus r = InputValuesStatus::kNoRule;
  if (extSucceeded(m->setOption(kExtOptAlpha, &alpha)) && extSucceeded(m->setOption(kExtOptRegionLength, &n)) &&
      extSucceeded(m->setOption(kExtOptHoldout, &zero)) && extSucceeded(m->setOption(kExtOptBack, &back)) &&
      extSucceeded(m->setOption(kExtOptLead, &lead)) && extSucceeded(m->setOption(kExtOptCriterion, &criterion)) &&
      extSucceeded(m->setOption(kExtOptMinObsSeason, &run->minObsSeason)) &&
      extSucceeded(m->declareSeries(kExtSeriesDependent, "X", 1, &handle)) &&
      extSucceeded(m->setSeriesValues(handle, &a))) {
    ExtStatus s = m->estimate(kExtFit);
    if (extSucceeded(s)) s = m->checkEstimates();
    if (extSucceeded(s) || s == ExtStatus::kCheckDetail) s = m->forecast();
    ExtArray predicted{};
    if (extSucceeded(s) && extSucceeded(m->resultArray(kExtResultPredicted, &predicted)) && predicted.values) {
      for (int32_t i = d; i < n; ++i) {
        const int32_t k = i - predicted.start;
        out[i] = k >= 0 && k < predicted.count ? predicted.values[k] : kMissing;
      }
      r = InputValuesStatus::kDone;
    } else if (s == ExtStatus::kOutOfMemory) {
      r = InputValuesStatus::kNoMemory;
    }
  }
  return r;
}

using ProviderContext = EngProviderContext;

// The regressors an ARIMA model left out as collinear, told once for the series: by the
// selection's fit, or by the refit when the selection did not fit the model.
void tellLeftOut(EngineRunState* run, ExtensionModel* m, ModelNode* member, const char* name, int32_t nameLength) {
  constexpr uint8_t kLeftOutTold = 8;
  const ExtArimaLeftOut* out = nullptr;
  if (!extSucceeded(m->getAttribute(kExtAttrArimaLeftOut, &out)) || !out || out->count <= 0) return;
  if (member->fitWarnedSerial == run->seriesSerial && (member->fitWarned & kLeftOutTold) != 0) return;
  if (member->fitWarnedSerial != run->seriesSerial) member->fitWarned = 0;
  member->fitWarnedSerial = run->seriesSerial;
  member->fitWarned |= kLeftOutTold;
  for (int32_t i = 0; i < out->count; ++i) {
    const ExtArimaLeftOutRow& r = out->rows[i];
    const int32_t length = static_cast<int32_t>(std::strlen(r.name)), same = static_cast<int32_t>(std::strlen(r.duplicate));
    if (r.zero)
      engIssue(run, MSG762_MODEL_LEAVES_OUT_REGRESSOR_FOR_9990, nameTrimmed(member->name), member->name.text,
               length, r.name, nameLength, name);
    else if (same > 0)
      engIssue(run, MSG762_MODEL_LEAVES_OUT_REGRESSOR_FOR, nameTrimmed(member->name), member->name.text, length,
               r.name, nameLength, name, same, r.duplicate);
    else
      engIssue(run, MSG762_MODEL_LEAVES_OUT_REGRESSOR_FOR_9652, nameTrimmed(member->name), member->name.text,
               length, r.name, nameLength, name);
  }
}

// The status of an input's values as the data provider's.
RegressorStatus regressorStatusOf(InputValuesStatus r) {
  switch (r) {
    case InputValuesStatus::kDone: return RegressorStatus::kDone;
    case InputValuesStatus::kNoMemory: return RegressorStatus::kNoMemory;
    case InputValuesStatus::kUnreadable: return RegressorStatus::kInputUnreadable;
    case InputValuesStatus::kNoRule: break;
  }
  return RegressorStatus::kNoRule;
}

// Declares one regressor of an event and binds the requested name to it: done, no memory or
// refused.
RegressorStatus declareRegressor(ProviderContext* c, ExtensionModel* model, const ExtText* requested,
                                 const std::string& name, int32_t kind, std::vector<double>& values) {
  int32_t handle = 0;
  const int32_t length = static_cast<int32_t>(std::min<size_t>(name.size(), 32));
  ExtStatus d = model->declareSeries(kind, name.c_str(), length, &handle);
  if (d == ExtStatus::kRefused)
    engIssue(c->run, MSG762_INPUT_VARIABLE_CANNOT_DECLARED_MODEL, length, name.c_str(), nameTrimmed(c->node->name), c->node->name.text);
  if (!extSucceeded(d)) return d == ExtStatus::kOutOfMemory ? RegressorStatus::kNoMemory : RegressorStatus::kRefused;
  values.resize(static_cast<size_t>(c->periods), 0.0);
  ExtArray a{c->periods, 0, values.data()};
  if (d != ExtStatus::kDeclaredBefore && model->setSeriesValues(handle, &a) != ExtStatus::kOk)
    return RegressorStatus::kRefused;
  return model->bindVariable(requested->text, requested->length, handle) == ExtStatus::kOk ? RegressorStatus::kDone
                                                                                           : RegressorStatus::kRefused;
}

// An event, or a group of events, asked for by name (or by its definition): its regressors
// declared and bound to the name. Unknown: no event knows the name; no memory or refused: a
// failure (told).
RegressorStatus supplyEvent(ProviderContext* c, ExtensionModel* model, ExtProviderRequest* request,
                            bool byDefinition) {
  EngineRunState* run = c->run;
  if (!run->eventRegistry) run->eventRegistry = evtRegistryCreate(run->runPool);
  if (!run->eventRegistry) return RegressorStatus::kNoMemory;
  const ExtText* source = byDefinition ? request->eventText : request->name;
  const int32_t length = std::min(source->length, 1000);
  std::string text(source->text, static_cast<size_t>(length));
  SeriesTimeIndex series{};
  series.start = ztsFirstDate(&run->reader);
  series.interval = ztsInterval(&run->reader);
  series.timeIds = c->ids;
  series.count = c->periods;
  series.seasonLength = run->seasonality;
  const int32_t kind = byDefinition ? kExtSeriesEventByDefinition : kExtSeriesEventRegressor;
  HostPool* pool = nullptr;
  EventStatus status = EventStatus::kDone;
  EventRegressor* single = evtMakeRegressor(text.c_str(), run->eventRegistry, &series, &pool, &status);
  if (single) {
    std::vector<double> values(single->values, single->values + single->count);
    if (single->pool) {
      hostPoolFree(single->pool, single->values, -1);
      hostPoolFree(single->pool, single, -1);
    }
    return declareRegressor(c, model, request->name, text, kind, values);
  }
  if (status != EventStatus::kUnknown && status != EventStatus::kComposite) {
    engIssue(run, MSG762_EVENT_CANNOT_MADE_INTO_REGRESSORS, length, text.c_str(), eventStatusValue(status));
    return RegressorStatus::kRefused;
  }
  EngEventGroup group;
  // The season of the context: SEASONALITY= when the series has no time interval of its own.
  const bool dated = series.interval.code != kIntNone && series.interval.code != kIntObs;
  const EngEventStatus resolved =
      engEventResolve(run->eventRegistry, text.c_str(), series, dated ? 0 : run->seasonality, &group);
  if (resolved == EngEventStatus::kUnknownName) return RegressorStatus::kUnknown;
  if (resolved == EngEventStatus::kNoCycle) {
    char name[64];
    int32_t size = static_cast<int32_t>(sizeof name);
    if (zintName(name, &size, &series.interval) != 0) std::snprintf(name, sizeof name, "of the series");
    for (size_t n = std::strlen(name); n > 0 && name[n - 1] == '.'; --n) name[n - 1] = '\0';
    engIssue(run, MSG762_EVENT_CANNOT_MADE_INTO_REGRESSORS_9501, length, text.c_str(), name);
    return RegressorStatus::kRefused;
  }
  if (resolved != EngEventStatus::kDone) {
    engIssue(run, MSG762_EVENT_CANNOT_MADE_INTO_REGRESSORS, length, text.c_str(), static_cast<int32_t>(resolved));
    return RegressorStatus::kRefused;
  }
  // The last member is left out unless the model keeps it (its level is the model's own).
  const ExtArimaDescription* description = nullptr;
  const bool keepLast =
      extSucceeded(model->getAttribute(kExtAttrDescription, &description)) && description && description->keepLast;
  const size_t count = group.names.size() - (keepLast || group.names.empty() ? 0 : 1);
  for (size_t i = 0; i < count; ++i) {
    RegressorStatus r = declareRegressor(c, model, request->name, group.names[i], kind, group.values[i]);
    if (r != RegressorStatus::kDone) return r;
  }
  request->resultFlags |= 0x80;
  return RegressorStatus::kDone;
}

int32_t provide(ExtensionModel* model, void* context, ExtProviderRequest* request) {
  auto* c = static_cast<ProviderContext*>(context);
  if ((request->flags & 0xF) == 1) return 0;
  c->status = RegressorStatus::kDone;
  EngineRunState* run = c->run;
  const Name32& node = c->node->name;
  const int32_t seriesLength = nameLengthOf(c->series);
  const char* seriesName = c->series ? c->series->name.text : "Y";
  // A name is used only within its bounds.
  if (!engRequestedNameUsable(request->name)) {
    engIssue(run, MSG762_MODEL_ASKS_FOR_INPUT_WHOSE, nameTrimmed(node), node.text);
    c->status = RegressorStatus::kRefused;
    return -1;
  }
  const char* name = request->name->text;
  const int32_t length = request->name->length;
  const bool byDefinition = (request->flags & 0x40) != 0 && request->eventText && request->eventText->text &&
                            request->eventText->length > 0;
  VariableRecord* input = byDefinition ? nullptr : inputNamed(run, name, length);
  if (!input) {
    RegressorStatus r = supplyEvent(c, model, request, byDefinition);
    if (r != RegressorStatus::kUnknown) {
      c->status = r;
      return r == RegressorStatus::kDone ? 0 : -1;
    }
    engIssue(run, 762, run->inputRowIndex ? 801 : 803, nameTrimmed(node), node.text, length, name, seriesLength,
             seriesName);
    c->status = RegressorStatus::kUnknown;
    return -1;
  }
  const int32_t n = c->periods;
  if (n <= 0 || n > kMaxPeriods) {
    c->status = RegressorStatus::kRefused;
    return -1;
  }
  std::vector<double> values(static_cast<size_t>(n), kMissing);
  const InputValuesStatus r = engInputValues(run, input, n, values.data());
  if (r != InputValuesStatus::kDone) {
    engIssue(run, MSG762_VALUES_INPUT_VARIABLE_PAST_DATA, nameLengthOf(input), input->name.text);
    c->status = regressorStatusOf(r);
    return -1;
  }
  int32_t handle = 0;
  const int32_t kind = input->role == kRoleControl ? kExtSeriesMarkedInput : kExtSeriesInput;
  ExtStatus d = model->declareSeries(kind, input->name.text, nameLengthOf(input), &handle);
  if (d == ExtStatus::kRefused)
    engIssue(run, MSG762_INPUT_VARIABLE_CANNOT_DECLARED_MODEL, nameLengthOf(input), input->name.text, nameTrimmed(node),
             node.text);
  if (!extSucceeded(d)) {
    c->status = d == ExtStatus::kOutOfMemory ? RegressorStatus::kNoMemory : RegressorStatus::kRefused;
    return -1;
  }
  ExtArray a{n, 0, values.data()};
  if ((d != ExtStatus::kDeclaredBefore && model->setSeriesValues(handle, &a) != ExtStatus::kOk) ||
      model->bindVariable(name, length, handle) != ExtStatus::kOk) {
    c->status = RegressorStatus::kRefused;
    return -1;
  }
  // The first input whose values the chosen model lacks past the series' data, for the warning
  // that names the leads left without a forecast.
  if (c->refit && run->leadGapSerial != run->seriesSerial) {
    const int32_t origin = std::max(run->rangeFitEnd, 0), future = std::max(run->rangeLast, 0);
    const std::string leads = engLeadRanges(n - origin, [&](int32_t k) {
      return origin + k >= future && numIsNonFinite(values[static_cast<size_t>(origin + k)]);
    });
    if (!leads.empty()) {
      run->leadGapInput = input;
      run->leadGapSerial = run->seriesSerial;
      std::snprintf(run->leadGapLeads, sizeof run->leadGapLeads, "%s", leads.c_str());
    }
  }
  // The values the chosen model was given, over the fit and the lead.
  if (c->refit && engWriteIndepRows(run, input->name.text, nameLengthOf(input), values.data(), n) == StepStatus::kNoMemory) {
    c->status = RegressorStatus::kNoMemory;
    return -1;
  }
  return 0;
}

}  // namespace

VariableRecord* engInputNamed(EngineRunState* run, const char* name, int32_t length) {
  return inputNamed(run, name, length);
}

int32_t engProvideInput(ExtensionModel* model, void* context, ExtProviderRequest* request) {
  return provide(model, context, request);
}

bool engRequestedNameUsable(const ExtText* name) {
  if (!name || !name->text || name->length < 1 || name->length > 32) return false;
  return std::memchr(name->text, 0, static_cast<size_t>(name->length)) == nullptr;
}

InputValuesStatus engInputValues(EngineRunState* run, VariableRecord* input, int32_t n, double* values) {
  const int32_t periods = ztsPeriodCount(&run->reader);
  if (n <= 0 || periods < 0) return InputValuesStatus::kDone;
  std::vector<double> buffer(static_cast<size_t>(std::max(periods, n)) + 1, kMissing);
  const int32_t index = static_cast<int32_t>(input - run->variableTable);
  const ReaderStatus s = engSeriesRead(run, index, buffer.data());
  if (s == ReaderStatus::kNoMemory) return InputValuesStatus::kNoMemory;
  if (s != ReaderStatus::kDone && s != ReaderStatus::kNoRows && s != ReaderStatus::kFewPeriods)
    return InputValuesStatus::kUnreadable;
  // The end of the variable's data: after its last value that is not missing.
  int32_t d = std::min(periods, n);
  while (d > 0 && numIsNonFinite(buffer[static_cast<size_t>(d - 1)])) --d;
  for (int32_t i = 0; i < n; ++i) values[i] = i < d ? buffer[static_cast<size_t>(i)] : kMissing;
  const int32_t code = extendCodeOf(run, input);
  // Missing values past the series' data, before the variable's last one, are future values the
  // user left out as much as trailing ones: the rule fills them alike.
  const int32_t future = std::max(run->rangeLast, 0);
  bool gaps = false;
  for (int32_t i = future; i < d && !gaps; ++i) gaps = numIsNonFinite(values[i]);
  if (d >= n && !gaps) return InputValuesStatus::kDone;
  double fill = kMissing;
  switch (code) {
    case 0: return InputValuesStatus::kDone;
    case -1: fill = 0.0; break;
    case 2: {
      int32_t f = 0;
      while (f < d && numIsNonFinite(values[f])) ++f;
      fill = f < d ? values[f] : kMissing;
      break;
    }
    case 3: fill = d > 0 ? values[d - 1] : kMissing; break;
    case 1: case 4: case 5: case 6: {
      // average, minimum, maximum, median of the values the variable has
      std::vector<double> known;
      for (int32_t i = 0; i < d; ++i)
        if (!numIsNonFinite(values[i])) known.push_back(values[i]);
      if (known.empty()) break;
      std::sort(known.begin(), known.end());
      const size_t m = known.size();
      if (code == 1) {
        double total = 0;
        for (double x : known) total += x;
        fill = total / static_cast<double>(m);
      } else if (code == 4) {
        fill = known.front();
      } else if (code == 5) {
        fill = known.back();
      } else {
        fill = m % 2 ? known[m / 2] : (known[m / 2 - 1] + known[m / 2]) / 2;
      }
      break;
    }
    case 7: {
      // The smoothing model forecasts the trailing stretch from all the values, and each gap
      // before it from the values that precede the gap.
      if (d <= 0) return InputValuesStatus::kNoRule;
      const std::vector<double> given(values, values + n);
      if (d < n)
        if (const InputValuesStatus r = forecastInput(run, given.data(), d, n, values); r != InputValuesStatus::kDone)
          return r;
      for (int32_t g = future; g < d; ++g) {
        if (!numIsNonFinite(given[static_cast<size_t>(g)])) continue;
        int32_t end = g;
        while (end < d && numIsNonFinite(given[static_cast<size_t>(end)])) ++end;
        std::vector<double> before(values, values + end);
        if (const InputValuesStatus r = forecastInput(run, before.data(), g, end, before.data());
            r != InputValuesStatus::kDone)
          return r;
        std::copy(before.begin() + g, before.end(), values + g);
        g = end;
      }
      return InputValuesStatus::kDone;
    }
    default: return InputValuesStatus::kNoRule;
  }
  for (int32_t i = d; i < n; ++i) values[i] = fill;
  for (int32_t i = future; i < d; ++i)
    if (numIsNonFinite(values[i])) values[i] = fill;
  return InputValuesStatus::kDone;
}

StepStatus engForecastControlVariables(EngineRunState* run) {
  if (!run->outputs[kOutIndep].object) return StepStatus::kDone;
  const int32_t periods = ztsPeriodCount(&run->reader);
  const int32_t rows = std::min(run->rangeFitEnd, periods) + run->leadCount;
  if (rows <= 0 || rows > 1 << 26) return StepStatus::kDone;
  std::vector<double> values(static_cast<size_t>(rows));
  for (int32_t i = 0; i < run->registeredCount; ++i) {
    VariableRecord* v = &run->variableTable[i];
    if (v->role != kRoleControl) continue;
    const int32_t length = nameLengthOf(v);
    if (run->indepNameList && engIndepNameWritten(run, v->name.text, length)) continue;
    std::fill(values.begin(), values.end(), kMissing);
    const InputValuesStatus r = engInputValues(run, v, rows, values.data());
    if (r == InputValuesStatus::kNoMemory) return StepStatus::kNoMemory;
    // A variable whose values cannot be had is told and left out; the others go on.
    if (r != InputValuesStatus::kDone) {
      engIssue(run, MSG762_VALUES_INPUT_VARIABLE_PAST_DATA, length, v->name.text);
      continue;
    }
    if (engWriteIndepRows(run, v->name.text, length, values.data(), rows) == StepStatus::kNoMemory) return StepStatus::kNoMemory;
  }
  return ztsOutFlushAll(&run->queues[kOutIndep]) == QueueStatus::kDone ? StepStatus::kDone : StepStatus::kStop;
}

EngFitCall engGuardedFitCall(EngineRunState* run, const ModelNode* member, const char* series, int32_t seriesLength,
                             const std::function<ExtStatus()>& call) {
  ExtStatus status = ExtStatus::kFailed;
  const char* trap = nullptr;
  if (runFitGuarded([&] { status = call(); }, &trap)) return {status, false};
  // Told once for the model and the series: a retried selection or a refit meets the same trap.
  if (member->failureTold) return {ExtStatus::kFailed, true};
  member->failureTold = 1;
  engIssue(run, MSG762_FLOATING_POINT_ENDED_FIT_MODEL, trap, nameTrimmed(member->name), member->name.text, seriesLength,
           series);
  return {ExtStatus::kFailed, true};
}

void engRowsRefused(EngineRunState* run, const ModelNode* member, ExtensionModel* m, const char* name,
                    int32_t nameLength) {
  ExtText why{};
  if (!(extSucceeded(m->getAttribute(kExtAttrFailureText, &why)) && why.text && why.length > 0)) {
    engIssue(run, MSG762_INPUT_ESTIMATES_DO_NOT_DESCRIBE, nameTrimmed(member->name), member->name.text, nameLength, name,
             engByGroupClause(run).c_str());
    return;
  }
  engIssue(run, MSG762_INPUT_ESTIMATES_MODEL_FOR_SERIES, nameTrimmed(member->name), member->name.text, nameLength,
           name, engByGroupClause(run).c_str(), std::string(why.text, static_cast<size_t>(why.length)).c_str());
}

namespace {

// The fit's options handed to the model: its level and criterion, the interval, the region,
// hold-out, back and lead, the time IDs, and the family's own (the demand model's alignment
// and choices; the others' input periods and data provider). False when the model refuses an
// option it must take.
bool modelOptionsSet(EngineRunState* run, ExtensionModel* m, const ModelNode* member, const ModelNode* list,
                     bool refit, bool screen, int32_t region, int32_t holdout, int32_t back, int32_t lead,
                     int32_t criterion, double threshold, const double* ids, ProviderContext* context) {
  const bool idm = member->type == kModelIdm;
  TimeInterval interval = ztsInterval(&run->reader);
  double alpha = numIsNonFinite(list->alpha) ? 0.05 : list->alpha;
  char kind = static_cast<char>(interval.kind);
  int32_t icode = interval.code, multiplier = interval.multiplier, shift = interval.shiftOffset;
  int32_t bad = 0;
  auto option = [&](int32_t id, const void* value) {
    if (!extSucceeded(m->setOption(id, value))) bad = 1;
  };
  option(kExtOptAlpha, &alpha);
  option(kExtOptSelectionValue, &criterion);
  option(kExtOptIntervalKind, &kind);
  option(kExtOptIntervalCode, &icode);
  option(kExtOptIntervalMultiplier, &multiplier);
  // Options every family takes: any shift, and the name (at most 21 characters, NUL-ended).
  (void)m->setOption(kExtOptIntervalShift, &shift);
  (void)m->setOption(kExtOptIntervalName, interval.name);
  option(kExtOptRegionLength, &region);
  if (!refit) option(kExtOptHoldout, &holdout);
  option(kExtOptBack, &back);
  if (refit) option(kExtOptLead, &lead);
  option(kExtOptTimeIds, ids);
  if (idm) {
    char16_t align = run->reader.align ? static_cast<char16_t>(run->reader.align) : u'B';
    // The demand model takes any alignment and any threshold.
    (void)m->setOption(kExtOptAlignment, &align);
    // Screened, the model decides intermittency from the demand series before it fits.
    if (screen && !refit) (void)m->setOption(kExtOptIntervalThreshold, &threshold);
    // The refit makes the choices the selection fit made.
    auto* state = static_cast<ExtIdmSelection*>(member->familyState);
    if (refit && state && state->mark == kExtIdmSelectionMark) option(kExtOptProcedureSwitch, state);
  } else {
    // Inputs are handed for the fit region, plus the lead in a refit.
    int32_t inputPeriods = context->periods;
    // Smoothing has no inputs (an unknown option); ARIMA refuses only counts far past the period budget.
    (void)m->setOption(kExtOptInputPeriods, &inputPeriods);
    if (!extSucceeded(m->setDataProvider(&provide, context))) bad = 1;
  }
  return bad == 0;
}

// What a failed estimate leaves: out of memory, else failed (the candidate left out, with the
// reason said where the user should learn it).
ModelFitStatus estimateFailure(EngineRunState* run, ExtensionModel* m, ModelNode* member, bool refit, const char* name,
                          int32_t nameLength) {
  int32_t detail = 0;
  (void)m->getAttribute(kExtAttrDetail, &detail);
  if (detail == kExtDetailOutOfMemory || detail == kExtArimaNoMemory) return ModelFitStatus::kNoMemory;
  // Refused for its size before anything was allocated: the user learns why it is left out.
  if (detail == kExtArimaTooLarge)
    engIssue(run, MSG762_ARIMA_MODEL_LEFT_OUT_FOR, nameTrimmed(member->name), member->name.text, nameLength, name,
             static_cast<int32_t>(kExtArimaWorkBudgetMb));
  // A candidate of a selection that cannot transform the series simply drops out.
  if (detail == kExtDetailTransformFailed && refit) engIssue(run, MSG762_SERIES_CANNOT_TRANSFORMED_FOR_SMOOTHING, nameLength, name);
  // A model whose specification is at fault (coefficients held as given that cannot be used)
  // has that said once for the series; a candidate failing on the series' data drops out
  // quietly, as the selection expects some to.
  ExtText why{};
  if (detail != kExtArimaTooLarge && extSucceeded(m->getAttribute(kExtAttrFailureText, &why)) && why.text &&
      why.length > 0 && !member->failureTold) {
    member->failureTold = 1;
    engIssue(run, MSG762_FIT_MODEL_SERIES_FAILED_MODEL, nameTrimmed(member->name), member->name.text, nameLength,
             name, std::string(why.text, static_cast<size_t>(why.length)).c_str());
  }
  return ModelFitStatus::kFailed;
}

// The choices of a demand model's selection fit, handed back to its refit; false when there is
// no memory for them.
bool idmChoicesKeep(EngineRunState* run, ModelNode* member, ExtensionModel* m) {
  auto* state = static_cast<EngIdmSelectionState*>(member->familyState);
  if (!state) {
    state = static_cast<EngIdmSelectionState*>(
        hostPoolAlloc(run->nodePool, sizeof(EngIdmSelectionState), kPoolFlagsZero));
    if (!state) return false;
    member->familyState = state;
  }
  std::memset(state, 0, sizeof *state);
  if (!extSucceeded(m->getAttribute(kExtAttrIdmSelection, &state->choice)))
    std::memset(&state->choice, 0, sizeof state->choice);
  const ExtIdmResults* results = nullptr;
  if (extSucceeded(m->getAttribute(kExtAttrResults, &results)) && results) {
    state->kept = 1;
    std::memcpy(state->statistics, results->statistics, sizeof state->statistics);
    state->leadDemands = results->extraCount;
    for (int32_t i = 0; i < 3; ++i) {
      const ExtIdmComponentResult& c = results->components[i];
      auto& k = state->components[i];
      std::memcpy(k.candidates, c.candidates, sizeof k.candidates);
      std::memcpy(k.criterionValues, c.criterionValues, sizeof k.criterionValues);
      k.model = c.model;
      k.scale = c.scale;
    }
  }
  return true;
}

// The selection statistic under the list's criterion, over the hold-out when there is one,
// else over the fit, with the per-period values it is taken over (the OUTSTATSELECT= row of a
// demand model states the same, not its statistics of the demand sizes).
struct SelectionStatistic {
  double value = kMissing;
  const double* actual = nullptr;
  const double* predicted = nullptr;
  int32_t count = 0, parameters = 0;
  double previous = kMissing;
};
SelectionStatistic selectionStatistic(EngineRunState* run, ExtensionModel* m, int32_t fitEnd, int32_t holdoutNow,
                                      int32_t criterion) {
  SelectionStatistic out;
  double statistic = kMissing;
  ExtArray predicted{};
  if (extSucceeded(m->resultArray(kExtResultPredicted, &predicted)) && predicted.values && predicted.start == 0) {
    const int32_t m0 = std::min(fitEnd - holdoutNow, predicted.count);
    const int32_t h = std::min(holdoutNow, predicted.count - m0);
    int32_t parameters = 0;
    if (!extSucceeded(m->getAttribute(kExtAttrParameterCount, &parameters))) parameters = 0;
    std::vector<double> work(static_cast<size_t>(std::max(m0, 1)) * 4 + 8);
    if (h > 0) {
      double previous = kMissing;
      for (int32_t i = m0 - 1; i >= 0 && numIsNonFinite(previous); --i) previous = run->seriesValues[i];
      if (fitStatistic(previous, run->seriesValues + m0, predicted.values + m0, h, 0, criterion, work.data(),
                       &statistic) < FitStatus::kDone)
        statistic = kMissing;
      out.actual = run->seriesValues + m0, out.predicted = predicted.values + m0, out.count = h;
      out.previous = previous;
    } else if (m0 > 0 && fitStatistic(kMissing, run->seriesValues, predicted.values, m0, parameters, criterion,
                                      work.data(), &statistic) < FitStatus::kDone) {
      statistic = kMissing;
    }
    if (h <= 0 && m0 > 0)
      out.actual = run->seriesValues, out.predicted = predicted.values, out.count = m0, out.parameters = parameters;
  }
  out.value = statistic;
  return out;
}

// Whether the series' demands come and go with the season (an off-season of the same months every
// year): over three seasons or more, every position of the season has demand in at least three
// quarters of its seasons or in at most a quarter, and the positions with demand make one run
// of the season, those without the other. Such a series is seasonal, not intermittent; demands
// every third or fourth month repeat with the season too, but are intermittent demand.
bool demandFollowsSeason(const EngineRunState* run, int32_t fitEnd) {
  const int32_t s = run->seasonality;
  const double* y = run->seriesValues;
  if (s < 2 || !y) return false;
  int32_t a = run->seriesFirst > 0 ? run->seriesFirst - 1 : 0, b = fitEnd;
  while (a < b && numIsNonFinite(y[a])) ++a;
  while (b > a && numIsNonFinite(y[b - 1])) --b;
  if (b - a < 3 * s) return false;
  std::vector<uint8_t> on(static_cast<size_t>(s));
  for (int32_t j = 0; j < s; ++j) {
    int32_t seen = 0, demand = 0;
    for (int32_t t = a + j; t < b; t += s)
      if (!numIsNonFinite(y[t])) ++seen, demand += y[t] != 0 ? 1 : 0;
    if (seen < 3) return false;
    const double share = static_cast<double>(demand) / seen;
    if (share > 0.25 && share < 0.75) return false;
    on[static_cast<size_t>(j)] = share >= 0.75 ? 1 : 0;
  }
  int32_t changes = 0;
  for (int32_t j = 0; j < s; ++j) changes += on[static_cast<size_t>(j)] != on[static_cast<size_t>((j + 1) % s)] ? 1 : 0;
  return changes == 2;
}

}  // namespace

ModelFitStatus engFitFamily(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list,
                       bool refit, int32_t mode, const double* ids, HostJournal* journal, EngFamilyFit* out,
                       bool screen, bool plainOnly) {
  std::memset(out, 0, sizeof *out);
  out->statistic = kMissing;
  const bool idm = member->type == kModelIdm;
  // The list's threshold: INTERMITTENT= outranks it only where the list's settings let it.
  const double threshold = numIsNonFinite(list->intermittentThreshold) ? 2.0 : list->intermittentThreshold;
  ModelFactory* factory = factoryFor(member->type);
  if (!factory) return ModelFitStatus::kFailed;
  const auto [back, fitEnd, lead, n] = engFitSpanOf(run, refit);
  if (fitEnd < 1) return ModelFitStatus::kFailed;
  ExtCreateRecord record{};
  record.seasonality = run->seasonality;
  record.journal = journal;
  ExtensionModel* m = factory->createModel(0, member->specText, member->specLength, &record);
  if (!m) {
    engMemberRefused(run, v, member, list, journal);
    return ModelFitStatus::kFailed;
  }
  EngHeldModel held{m};
  auto fail = [&](ModelFitStatus code) {
    printJournal(journal);
    return code;
  };
  // A seasonal ARIMA candidate does not apply to a series that the list's seasonality test firmly
  // finds without a season: its seasonal difference would take a level shift for a season.
  if (plainOnly && member->type == kModelArima) {
    int32_t flags = 0;
    if (extSucceeded(m->getAttribute(kExtAttrArimaModelFlags, &flags)) && (flags & kExtFlagSeasonal) != 0)
      return ModelFitStatus::kFailed;
  }
  // A candidate on logarithms takes a value at or below 0 as missing: its statistic would cover
  // fewer values than the others' and its forecasts can be missing. It is left out of a
  // selection among several, as the smoothing candidates that cannot take the log are.
  if (!refit && list->memberCount > 1 && engModelTransform(member->type, m) == kTransformLog) {
    for (int32_t i = 0; i < fitEnd && i < n; ++i)
      if (!numIsNonFinite(run->seriesValues[i]) && run->seriesValues[i] <= 0) return ModelFitStatus::kFailed;
  }
  const int32_t holdout = refit ? 0 : engHoldoutOf(list, fitEnd);
  const int32_t region = fitEnd + lead;
  const int32_t criterion = list->criterion > 0 ? list->criterion : kFitRmse;
  ProviderContext context{run, v, member, refit ? n + lead : n, refit, ids, RegressorStatus::kDone};
  const bool bad = !modelOptionsSet(run, m, member, list, refit, screen, region, holdout, back, lead, criterion,
                                    threshold, ids, &context);
  int32_t handle = 0;
  ExtArray values{n, 0, run->seriesValues};
  const char* name = v ? v->name.text : "Y";
  const int32_t nameLength = nameLengthOf(v);
  if (bad || !extSucceeded(m->declareSeries(kExtSeriesDependent, name, nameLength, &handle)) ||
      !extSucceeded(m->setSeriesValues(handle, &values)))
    return fail(ModelFitStatus::kFailed);
  // Update and forecast-only refits take the model from the series' INEST= rows; without
  // usable rows the model is estimated anew.
  if (!refit || (mode != 2 && mode != 3)) mode = 1;
  if (mode != 1 && !(v && engPassInputRows(run, v, member, list, m))) {
    engIssue(run, MSG762_INPUT_ESTIMATES_SERIES_CANNOT_HANDED, nameLength, name);
    mode = 1;
  }
  // The model's work on the series' numbers runs under the fit guard.
  auto estimate = [&](int32_t how) { return engGuardedFitCall(run, member, name, nameLength, [&] { return m->estimate(how); }); };
  EngFitCall s = estimate(mode == 3 ? kExtForecastOnly : mode == 2 ? kExtUpdate : kExtFit);
  auto detailOf = [&] {
    int32_t detail = 0;
    (void)m->getAttribute(kExtAttrDetail, &detail);
    return detail;
  };
  if (mode != 1 && (s.status == ExtStatus::kInputRowsUnusable ||
                    (s.status == ExtStatus::kModelFailed && detailOf() == kExtArimaRowsUnusable))) {
    engRowsRefused(run, member, m, name, nameLength);
    mode = 1;
    s = estimate(kExtFit);
  }
  // An update the model cannot make is refitted from the series once; asked again, the
  // candidate fails.
  for (int32_t refits = 0; s.status == ExtStatus::kModelFailed && !idm && detailOf() == kExtArimaRefit; ++refits) {
    if (refits >= 1) {
      engIssue(run, MSG762_MODEL_ASKED_SECOND_TIME_REFITTED, nameTrimmed(member->name), member->name.text, nameLength, name);
      return fail(ModelFitStatus::kFailed);
    }
    engIssue(run, MSG762_INPUT_ESTIMATES_SERIES_CANNOT_HANDED, nameLength, name);
    mode = 1;
    s = estimate(kExtFit);
  }
  if (s.trapped) return fail(ModelFitStatus::kFailed);
  if (s.status == ExtStatus::kOutOfMemory || context.status == RegressorStatus::kNoMemory)
    return fail(ModelFitStatus::kNoMemory);
  if (idm && s.status == ExtStatus::kModelFailed && detailOf() == kExtIdmNotIntermittent) return ModelFitStatus::kFailed;
  if (!extSucceeded(s.status)) return fail(estimateFailure(run, m, member, refit, name, nameLength));
  if (member->type == kModelArima) tellLeftOut(run, m, member, name, nameLength);
  int32_t holdoutNow = holdout;
  if (s.status == ExtStatus::kHoldoutChanged) (void)m->getAttribute(kExtAttrHoldout, &holdoutNow);
  // Estimates taken as they stand are not checked.
  if (mode != 3) s = engGuardedFitCall(run, member, name, nameLength, [&] { return m->checkEstimates(); });
  if (extSucceeded(s.status) || s.status == ExtStatus::kCheckDetail) {
    s = engGuardedFitCall(run, member, name, nameLength, [&] { return m->forecast(); });
    if (!extSucceeded(s.status) && s.status != ExtStatus::kOutOfMemory && s.status != ExtStatus::kInternal &&
        !s.trapped) {
      int32_t detail = 0;
      (void)m->getAttribute(kExtAttrDetail, &detail);
      if (detail == kExtDetailOutOfMemory || detail == kExtArimaNoMemory) s.status = ExtStatus::kOutOfMemory;
      else if (detail == kExtDetailTooFew) engIssue(run, MSG762_SERIES_TOO_FEW_VALUES_FORECAST, nameLength, name);
      else engIssue(run, MSG762_SMOOTHING_MODEL_COULD_NOT_FORECAST, nameTrimmed(member->name), member->name.text, nameLength, name);
    }
  }
  if (!extSucceeded(s.status)) return fail(modelFitStatusOf(s.status));
  printJournal(journal);
  if (idm && !refit && !idmChoicesKeep(run, member, m)) return fail(ModelFitStatus::kNoMemory);
  if (idm) {
    // Intermittent: the demands lie further apart on average than the threshold.
    double mean = kMissing;
    const bool apart =
        extSucceeded(m->getAttribute(kExtAttrIdmIntervalMean, &mean)) && !numIsNonFinite(mean) && mean >= threshold;
    out->intermittent = apart && !demandFollowsSeason(run, fitEnd) ? 1 : 0;
  }
  const SelectionStatistic statistic = selectionStatistic(run, m, fitEnd, holdoutNow, criterion);
  if (!refit && v) {
    if (member->type != kModelIdm) {
      if (engWriteCandidateStats(run, v, m, holdoutNow, &list->name, &member->name) == StepStatus::kNoMemory)
        return fail(ModelFitStatus::kNoMemory);
    } else if (statistic.count > 0 && engSelectStatWanted(run)) {
      FitStatisticsRecord stats{};
      if (fitRecordFilled(fitStatisticsCompute(statistic.previous, statistic.actual, statistic.predicted,
                                               statistic.count, statistic.parameters, &stats)) &&
          engWriteSelectStatRow(run, v, holdoutNow > 0 ? "FORECAST" : "FIT", &list->name, &member->name, &stats) ==
              StepStatus::kNoMemory)
        return fail(ModelFitStatus::kNoMemory);
    }
    engPrintCandidate(run, const_cast<VariableRecord*>(v), member, m, holdoutNow);
  }
  out->model = held.handOn();
  out->values = n;
  out->fitEnd = fitEnd - holdoutNow;
  out->region = region;
  out->holdout = holdoutNow;
  out->statistic = statistic.value;
  return ModelFitStatus::kDone;
}

void engIdmSelectionRestore(const ModelNode* member, ExtIdmResults* results) {
  const auto* state = member ? static_cast<const EngIdmSelectionState*>(member->familyState) : nullptr;
  if (!state || !state->kept || !results) return;
  std::memcpy(results->statistics, state->statistics, sizeof results->statistics);
  results->extraCount = state->leadDemands;
  for (int32_t i = 0; i < 3; ++i) {
    ExtIdmComponentResult& c = results->components[i];
    const auto& k = state->components[i];
    std::memcpy(c.candidates, k.candidates, sizeof c.candidates);
    std::memcpy(c.criterionValues, k.criterionValues, sizeof c.criterionValues);
    c.model = k.model;
    c.scale = k.scale;
  }
}

StepStatus engStoreArimaScore(EngineRunState* run, VariableRecord* v, ExtensionModel* m, int32_t request,
                              Name32* entry) {
  std::memset(entry, 0, sizeof *entry);
  const ExtArimaScoreState* state = nullptr;
  const ExtArimaScoreHeader* header = nullptr;
  if (!extSucceeded(m->getAttribute(kExtAttrArimaScoreState, &state)) || !state ||
      !extSucceeded(m->getAttribute(kExtAttrArimaScoreHeader, &header)) || !header)
    return StepStatus::kDone;
  HostPool* pool = run->modelPool ? run->modelPool : run->nodePool;
  const int32_t inputs = state->inputCount > 0 && state->inputs ? state->inputCount : 0;
  // The inputs' values over the periods the model used, when they are the state's inputs.
  const ExtArimaInputValues* table = nullptr;
  if (!extSucceeded(m->getAttribute(kExtAttrArimaInputValues, &table)) || !table || table->inputs != inputs ||
      !table->values)
    table = nullptr;
  std::vector<Name32> names(static_cast<size_t>(inputs) + 1);
  std::vector<int32_t> future(static_cast<size_t>(inputs) + 1, 1);
  for (int32_t i = 0; i <= inputs; ++i) {
    ExtText name{};
    if (extSucceeded(m->variableInfo(i, 2, &name)) && name.text && name.length > 0)
      nameSet(&names[static_cast<size_t>(i)], std::string(name.text, static_cast<size_t>(std::min(name.length, 32))).c_str());
    // A CONTROL input's future is the user's: no values of its own are written.
    if (i > 0 && name.text && name.length > 0) {
      VariableRecord* x = inputNamed(run, name.text, std::min(name.length, 32));
      if (x && x->role == kRoleControl) future[static_cast<size_t>(i - 1)] = 0;
    }
  }
  ArimaxScoreHorizon horizon{header->end, header->lead};
  double* postValues = nullptr;
  int32_t* postCodes = nullptr;
  int32_t postLength = 0;
  if (request == 1 && engVariable(v)->scoreRequested == 1 && run->adjustStmtCount > 0 && header->lead > 0) {
    const AdjustStatus r =
        engCollectAdjustments(run, pool, header->end, header->lead, v, &postValues, &postCodes, &postLength);
    if (r == AdjustStatus::kNoMemory) return StepStatus::kNoMemory;
    if (r != AdjustStatus::kDone) postLength = 0;
  }
  ScoreWriteStatus status = ScoreWriteStatus::kDone;
  char* document = scoreWriteArimax(state, pool, table ? table->values : nullptr, table ? table->periods : 0, &horizon,
                                    future.data(), names.data(), postValues, postCodes, postLength, &status);
  if (!document) {
    hostMessageIssue(MSG762_SCORE_SERIES_COULD_NOT_STORED, nameLengthOf(v), v->name.text);
    return status == ScoreWriteStatus::kNoMemory ? StepStatus::kNoMemory : StepStatus::kDone;
  }
  char tag[kSignatureLength + 1] = {0};
  specSignature(1, 0, 7, 3, 2, 2, 2, 0, 0, 0, tag);
  char name[33] = {0};
  int32_t length = 0;
  const StepStatus r = engStoreScoreEntry(run, v, document, static_cast<int64_t>(std::strlen(document)), tag, name, &length);
  if (r == StepStatus::kDone && length > 0) nameSet(entry, name, length);
  return r;
}

}  // namespace qtx
