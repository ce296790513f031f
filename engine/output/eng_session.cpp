// The output session of an engine run: flags, the manager, object names and template paths,
// confidence texts and the attached results of a series.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/output/eng_print_calls.h"
#include "host/context.h"
#include "host/module.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// Turns print and plot requests into a working output session, hands it the arrays of each series,
// and takes it down again. Flags must be expanded before the session opens, because opening does
// no work when both nothing flags are set. The manager made on opening is what later calls create
// data objects from and deliver them to. Attached results are split into four ranges that point
// into the caller's arrays, so those arrays must outlive every reader of the ranges. Closing
// releases the groups first and the manager last.
constexpr const char kTemplateBase[] = "QTX.RARUZERIR";

// The loader is made once and kept: etabSessionClose leaves it in place, so a session opened again
// reuses it and only makes a new manager.
void createManager(OutputSession* s, int32_t domain) {
  if (!s->loader) {
    void* loader = nullptr;
    HostContext* context = hostContext();
    // Without a procedure instance the loader gets null for both the instance and the procedure.
    void* instance = context && context->procedureInstance ? hostInstance() : nullptr;
    const int32_t status =
        hostOutputLoaderCreate(&loader, instance, context ? static_cast<void*>(context->procedureInstance) : nullptr);
    // A zero status with no object counts as a failure too, since the call below needs the loader.
    if (status != 0 || !loader) {
      hostStatusReport(status);
      hostStepStop(kRunErrorStop, 0);
    }
    s->loader = static_cast<WybObject*>(loader);
  }
  WybAttrs a;
  // Slot 144 goes in as null and is read back after the call: that is how the new object is
  // returned.
  a.cstr(143, "wyb").cstr(146, "manager").object(144, nullptr).i32(383, domain);
  wybCall(s->loader, 147, a);
  s->manager = a.returned(144);
}

}  // namespace

// Expands the shorthand flags in place, then derives each nothing flag from the result. The order
// matters: a nothing flag computed first would miss what a shorthand turns on.
void etabOutputFlagsExpand(OutputSession* s) {
  if (!s) return;
  uint8_t* p = s->print;
  // Candidates, components, the overall and summary performance tables, range 3 and snapshots are
  // not part of all and must be asked for by name.
  if (p[kPrAll])
    for (int32_t f : {kPrFunctions, kPrDataSet, kPrDescStats, kPrSelect, kPrEstimates, kPrForecasts, kPrBias,
                      kPrFitStats, kPrPerformance, kPrSummary})
      p[f] = 1;
  bool anyPrint = false;
  // kPrDetail is left out on purpose of the count: it only adds rows to a table, so alone it
  // leaves kPrNothing at 1.
  for (int32_t f : {kPrFunctions, kPrDataSet, kPrDescStats, kPrCandidates, kPrSelect, kPrEstimates, kPrBias,
                    kPrComponents, kPrForecasts, kPrFitStats, kPrPerformance, kPrPerfOverall, kPrPerfSummary,
                    kPrSummary, kPrRange3, kPrSnapshot})
    anyPrint = anyPrint || p[f];
  p[kPrNothing] = anyPrint ? 0 : 1;

  uint8_t* g = s->plot;
  if (g[kPlAll])
    for (int32_t f = kPlModels; f <= kPlForecastsOnly; ++f)
      if (f != kPlCorr) g[f] = 1;
  if (g[kPlBasic]) g[kPlErrors] = g[kPlCorr] = g[kPlModelForecasts] = 1;
  bool anyPlot = false;
  // Depends on the numbering of the flags: a plot flag outside kPlCandidates to kPlForecastsOnly
  // would not clear kPlNothing.
  for (int32_t f = kPlCandidates; f <= kPlForecastsOnly; ++f) anyPlot = anyPlot || g[f];
  g[kPlNothing] = anyPlot ? 0 : 1;
}

// An existing manager is kept, so a second call repeats only the opening call and the graphics
// query.
void etabSessionOpen(OutputSession* s) {
  if (!s) return;
  if (s->print[kPrNothing] && s->plot[kPlNothing]) return;
  if (!s->manager) createManager(s, 773);
  WybAttrs t;
  t.i32(440, 1).boolean(2558, true).i32(148, -1).msg(577, MSG773_RARUZERIR_PROCEDURE);
  wybCall(s->manager, 439, t);
  if (!s->plot[kPlNothing]) {
    WybAttribute g{};
    g.id = 1334;
    g.type = kWybBoolean;
    wybAttributesGet(s->manager, 1, &g);
    // The host's boolean is wider than the field, so just its low byte is kept.
    s->graphicsOn = static_cast<uint8_t>(g.value.boolean.value & 0xff);
    if (!s->graphicsOn) {
      // Every plot flag is cleared, not just kPlNothing set, because etabSeriesResultsAttach looks
      // at the single flags.
      std::memset(s->plot, 0, sizeof s->plot);
      s->plot[kPlNothing] = 1;
      hostMessageIssue(MSG773_GRAPHICS_OFF_NO_PLOTS_MADE);
    }
  }
}

// A second close returns at once, since the manager is null by then.
void etabSessionClose(OutputSession* s) {
  if (!s || !s->manager) return;
  for (WybObject** g : {&s->groupErrors, &s->groupCandidate, &s->groupCandidates, &s->groupVariable})
    if (*g) {
      wybClassOperation(*g, kWybReleaseObject);
      *g = nullptr;
    }
  wybClassOperation(s->manager, kWybReleaseObject);
  s->manager = nullptr;
  if (s->summary.values && s->pool) hostPoolFree(s->pool, s->summary.values);
  s->summary.values = nullptr;
  s->summary.data = nullptr;
  // The sums go back to the pool recorded with them, which need not be the session's pool.
  if (s->stacked.sums && s->stacked.pool) hostPoolFree(s->stacked.pool, s->stacked.sums);
  s->stacked.sums = nullptr;
  s->stacked.data = s->stacked.output = s->stacked.graphData = nullptr;
  s->graphData = nullptr;
  s->variableFacts = nullptr;
}

// Either result pointer may be null. Mode 2 puts the name below Graphics in the path, and mode 1
// with internal set adds Internal to the object name but not to the path.
void etabObjectPathBuild(OutputSession* s, const char* name, int32_t mode, int32_t internal, void** objectName,
                         void** templatePath) {
  // The results stay untouched here, so callers set them to null beforehand.
  if (!active(s)) return;
  if (!name || !*name) {
    if (objectName) *objectName = nullptr;
    if (templatePath) *templatePath = nullptr;
    return;
  }
  char buffer[256];
  const int32_t n = static_cast<int32_t>(strnlen(name, 200));
  if (objectName) {
    const int32_t length = mode == 1 && internal ? hostTextPrintf(buffer, sizeof buffer, "%*sInternal", n, name)
                                                 : hostTextPrintf(buffer, sizeof buffer, "%*s", n, name);
    *objectName = hostStringFromText(buffer, length < 0 ? 0 : length);
  }
  if (templatePath) {
    s->templateBaseSet = 1;
    // sizeof counts the closing zero, so the base is 13 characters long.
    const int32_t b = static_cast<int32_t>(sizeof kTemplateBase - 1);
    const int32_t length = mode == 2 ? hostTextPrintf(buffer, sizeof buffer, "%*s.Graphics.%*s", b, kTemplateBase, n, name)
                                     : hostTextPrintf(buffer, sizeof buffer, "%*s.%*s", b, kTemplateBase, n, name);
    *templatePath = hostStringFromText(buffer, length < 0 ? 0 : length);
  }
}

// Writes two characters and no closing zero. A level of 0.05 gives floor(5.4999999999) = 5 and so
// "95"; 0.99 gives " 1".
void etabConfidencePercent(double level, char out[2]) {
  if (numIsNonFinite(level)) level = 0.05;
  // The limits keep the percent between 1 and 99, so two characters are enough.
  if (level < 0.01) level = 0.01;
  if (level > 0.99) level = 0.99;
  const int32_t p = 100 - static_cast<int32_t>(std::floor(level * 100 + 0.4999999999));
  out[0] = p >= 10 ? static_cast<char>('0' + p / 10) : ' ';
  out[1] = static_cast<char>('0' + p % 10);
}

// Chooses a format option from the magnitudes of all finite values. With a largest of 2500 and a
// smallest of 3, the first limit met is 10, giving 4.
int32_t etabFormatOption(const double* const* vectors, int32_t vectorCount, int32_t n) {
  double largest = 2.2250738585072014e-308, smallest = 1.7976931348623157e+308;
  bool any = false;
  for (int32_t v = 0; v < vectorCount; ++v) {
    if (!vectors[v]) continue;
    for (int32_t i = 0; i < n; ++i) {
      const double x = vectors[v][i];
      if (numIsNonFinite(x)) continue;
      const double m = std::fabs(x);
      any = true;
      if (m > largest) largest = m;
      if (m < smallest) smallest = m;
    }
  }
  if (!any) return 84;
  const double M = largest;
  // One value at or near zero is enough for 84, however large the others are.
  if (M >= 1e10 || smallest <= 0.001) return 84;
  if (M >= 1e9) return 0;
  if (M >= 1e8) return 1;
  if (M >= 1e7) return 2;
  if (M >= 1e6) return 3;
  if (M >= 10) return 4;
  if (M >= 0.1) return 5;
  if (M >= 0.01) return 6;
  if (M >= 0.001) return 7;
  return 84;
}

void etabSeriesResultsAttach(OutputSession* s, double level, int32_t n, const double* time, const int32_t* season,
                             const double* actual, const double* predicted, const double* stdError,
                             const double* lower, const double* upper, const double* error, int32_t firstRow) {
  if (!active(s)) return;
  const uint8_t* p = s->print;
  const uint8_t* g = s->plot;
  // The performance tables read the held-back periods from these ranges too.
  bool wanted = p[kPrForecasts] || p[kPrSummary] || p[kPrFitStats] || p[kPrBias] || p[kPrCandidates] ||
                p[kPrPerformance] || p[kPrPerfSummary] || p[kPrPerfOverall];
  for (int32_t f : {kPlModels, kPlErrors, kPlCorr, kPlAcf, kPlPacf, kPlIacf, kPlWn, kPlPeriodogram, kPlSpectrum,
                    kPlModelForecasts, kPlForecasts, kPlCycles, kPlForecastsOnly, kPlComponents})
    wanted = wanted || g[f];
  // Nothing is stored when no output reads the ranges: those of an earlier series stay as they
  // were.
  if (!wanted) return;
  s->level = level;
  etabConfidencePercent(level, s->confidence);
  if (n < 0) n = 0;
  const int32_t F = s->fitCount < 0 ? 0 : s->fitCount;
  // A lead beyond the points would start the lead range before the first point.
  int32_t L = s->seriesLead < 0 ? 0 : s->seriesLead;
  if (L > n) L = n;
  // A null array stays null instead of becoming an offset from null, so readers can still test for
  // it.
  auto advance = [](const double* v, int32_t k) { return v ? v + k : nullptr; };
  auto fill = [&](ResultRange& r, int32_t count, int32_t start, int32_t first, int32_t skip) {
    r.count = count;
    r.start = start;
    r.firstRow = first;
    r.time = advance(time, skip);
    r.season = season ? season + skip : nullptr;
    r.actual = advance(actual, skip);
    r.predicted = advance(predicted, skip);
    r.lower = advance(lower, skip);
    r.upper = advance(upper, skip);
    r.error = advance(error, skip);
    r.stdError = advance(stdError, skip);
  };
  const int32_t o = s->obsOffset;
  const int32_t k = firstRow < 0 ? 0 : firstRow;
  // With n = 120, fitCount = 108 and a lead of 12, whole has 120 points, fit the first 108, and
  // after and lead both begin at index 108.
  fill(s->ranges[kRangeWhole], n, o, k, 0);
  fill(s->ranges[kRangeFit], numMinInt(n, F), o, k, 0);
  const int32_t after = numMaxInt(0, n - F);
  // When the fit covers all points the skip is 0, so no pointer is moved past the end of its
  // array.
  fill(s->ranges[kRangeAfter], after, o + F, 0, after > 0 ? F : 0);
  fill(s->ranges[kRangeLead], L, o + n - L, 0, n - L);
}

namespace etab {

// The session must be open, as the object is made by its manager. The label is a message set and
// number.
WybObject* dataCreate(OutputSession* s, void* objectName, int32_t labelSet, int32_t labelNumber) {
  WybAttrs a;
  a.cstr(143, "wyb").cstr(146, "data").object(144, nullptr).i32(148, -1).host(138, objectName).msg(296, labelSet,
                                                                                                  labelNumber);
  wybCall(s->manager, 147, a);
  return a.returned(144);
}

// Data is closed before its output is delivered. Both pointers are references and end up null, so
// a repeated call does nothing.
void closeAndDeliver(OutputSession* s, WybObject*& data, WybObject*& output) {
  if (data) wybCall(data, 299);
  if (output) {
    WybAttrs d;
    d.object(0, output);
    wybCall(s->manager, 428, d);
  }
  data = nullptr;
  output = nullptr;
}

}  // namespace etab
}  // namespace qtx
