// The demand tables of an intermittent-demand model and their graphs.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/output/eng_demand.h"
#include "engine/output/eng_print_calls.h"
#include "host/util/lookup.h"
#include "numeric/basics.h"
#include "spec/esm_spec.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// Writes the demand tables and draws their graphs. Each table binds its columns to local
// variables, declares its dynamic values through the session's manager, then refills those
// variables and sends one row at a time before the table is delivered. Fitted models and
// combinations are reduced to the same private Demands and Stocking writers. Those two leave a
// graph object in the session, which the plot functions draw from and then clear, so a graph call
// needs a fresh table call before it.
bool finite(double v) { return !numIsNonFinite(v); }

// Entry i of a vector of n entries; missing past its end or without it.
double at(const double* v, int32_t n, int32_t i) { return v && i >= 0 && i < n ? v[i] : kMissing; }

struct Confidence {
  // The percentage as a number, for example 95 for a level of 0.05; missing when the level is not
  // finite.
  double percent;
  char label[257];
  int32_t length;
};

// Besides filling c this sets the session's level and confidence text, which the Stocking column
// labels read later, so it must run before the columns are declared. A level of 0.05 gives (1 -
// 0.05) * 100 = 95. A failed message lookup leaves a label of length 0, and the length is capped
// at 256, one below the buffer's size.
void confidenceOf(OutputSession* s, double level, Confidence* c) {
  s->level = level;
  etabConfidencePercent(level, s->confidence);
  c->percent = finite(level) ? (1 - level) * 100 : kMissing;
  const char conf[3] = {s->confidence[0], s->confidence[1], 0};
  const int32_t n = hostMessageTextGet(c->label, sizeof c->label, MSG773_CONFIDENCE_LIMITS, conf);
  c->length = n < 0 ? 0 : numMinInt(n, 256);
}

// The column keeps the address of buffer, and the caller changes the value behind it before each
// row; the variable must therefore stay in place until the last row is sent. With decimals set,
// the format argument is ignored.
void column(WybObject* data, const char* name, int32_t labelSet, int32_t label, void* buffer, int32_t kind,
            int32_t width, int32_t format, bool decimals = false) {
  WybAttrs a;
  a.str(138, name).msg(296, labelSet, label).buffer(285, buffer).i32(103, kind).i32(272, width);
  if (decimals)
    a.i32(337, 1);
  else
    a.i32(270, format);
  wybCall(data, 338, a);
}

bool plotsWanted(const OutputSession* s) {
  return s->plot[kPlModels] || s->plot[kPlComponents] || s->plot[kPlErrors] || s->plot[kPlModelForecasts] ||
         s->plot[kPlForecasts] || s->plot[kPlForecastsOnly];
}

// The plot options belong in this test because etabStockingPlots builds its object through the
// same writer: without them a plot request with no printed forecasts would stop there.
bool stockingWanted(const OutputSession* s) {
  return s->print[kPrForecasts] || s->plot[kPlForecasts] || s->plot[kPlBasic];
}

// The object name of a table or its internal data object; the template is the table's in both.
void namedObject(OutputSession* s, const char* name, int32_t internal, void** objectName, void** path) {
  // Each call yields a name and a path but only one of them is wanted: the name from the first,
  // which follows internal, and the path from the second, which uses 0. The other result lands
  // here.
  void* unused = nullptr;
  etabObjectPathBuild(s, name, 1, internal, objectName, &unused);
  etabObjectPathBuild(s, name, 1, 0, &unused, path);
}

// The title is the message that follows the label, so 7410 takes its title from 7411, with the
// series' name inserted. A new graph needs two consecutive message numbers.
void render(OutputSession* s, const char* name, int32_t label) {
  graphRender(s, name, label, [&](WybAttrs& a) {
    a.str(311, "Title").host(287, hostStringFromMessageArg(kSet, label + 1, s->varName.length, s->varName.text));
  });
}

}  // namespace

int32_t etabColumnWidth(int32_t v) {
  int32_t w = 4;
  // Each pass appends a 9 to the limit: 123456 exceeds 9999 and 99999 but not 999999, giving width
  // 6. The limit has 64 bits because it reaches 9999999999 at width 10, beyond a 32-bit integer.
  // Negative values keep the minimum of 4.
  for (int64_t limit = 9999; v > limit && w < 10; limit = limit * 10 + 9) ++w;
  return w;
}

int32_t etabAbsRange(int32_t first, int32_t end, const double* a, const double* b, const double* c, const double* d) {
  // The seeds are the smallest normal and the largest finite double, so ordinary magnitudes
  // replace both at once. A zero cannot raise largest, but it does bring smallest down to 0.
  double largest = 2.2250738585072014e-308, smallest = 1.7976931348623157e+308;
  bool any = false;
  const double* vectors[4] = {a, b, c, d};
  for (int32_t i = first; i < end; ++i)
    for (const double* v : vectors) {
      // Entries are read without a length check, so each vector that is not null must hold at
      // least end values.
      if (!v || !finite(v[i])) continue;
      const double m = std::fabs(v[i]);
      if (m > largest) largest = m;
      if (m < smallest) smallest = m;
      any = true;
    }
  // A single zero among the values is enough for the general form, since smallest is then 0.
  // Otherwise the largest magnitude decides, and larger values get lower options: values from 2.5
  // to 340 give 4, a largest value of 5e8 gives 1 and one of 0.05 gives 6. The tests run from high
  // to low, so their order matters.
  if (!any || largest >= 1e10 || smallest <= 0.001) return 84;
  if (largest >= 1e9) return 0;
  if (largest >= 1e8) return 1;
  if (largest >= 1e7) return 2;
  if (largest >= 1e6) return 3;
  if (largest >= 10) return 4;
  if (largest >= 0.1) return 5;
  if (largest >= 0.01) return 6;
  return 7;
}

// One forward pass pairs periods with demands, which relies on demandPositions being in ascending
// order. With a base of 1, demands at positions 2 and 5 and values 1.5 and 0.8, periods 0 to 2 get
// 2.5, periods 3 to 5 get 1.8 and later periods stay missing.
StockLevelStatus etabStockLevelSeries(const ExtIdmDemandData* data, double* out) {
  if (!data) return StockLevelStatus::kBadArgument;
  const int32_t n = data->length;
  if (!out) return StockLevelStatus::kBadArgument;
  // Filling comes before the test for demands, so a kNoDemands result still leaves a fully defined
  // series. etabStockingWrite depends on this, as it ignores the status.
  for (int32_t p = 0; p < n; ++p) out[p] = kMissing;
  const int32_t N = data->demandCount;
  if (N < 1 || !data->demandPositions) return StockLevelStatus::kNoDemands;
  const double* v = data->blocks[2].values;
  int32_t j = 0;
  for (int32_t p = 0; p < n; ++p) {
    while (j < N && data->demandPositions[j] < p) ++j;
    // Past the last demand nothing is left to assign; the remaining periods already hold missing.
    if (j >= N) break;
    const double level = v ? v[j] : kMissing;
    out[p] = finite(level) ? data->base + level : kMissing;
  }
  return StockLevelStatus::kDone;
}

void etabDemandSummaryWrite(OutputSession* s, const ExtIdmDemandData* data) {
  if (!active(s) || !data || !s->print[kPrForecasts]) return;
  EtabText256 labels[3];
  // The labels are fetched before the table is made because the Component column needs the longest
  // length when it is declared. Starting from 1 keeps that width above zero.
  int32_t longest = 1;
  static constexpr MessageRef kComponents[3] = {{MSG743_DEMAND_INTERVAL}, {MSG743_DEMAND_SIZE}, {MSG743_AVERAGE_DEMAND}};
  for (int32_t k = 0; k < 3; ++k) {
    labels[k].length = static_cast<int16_t>(messageText(labels[k].text, kComponents[k]));
    longest = numMaxInt(longest, labels[k].length);
  }
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "DemandSummary", 1, 0, &objectName, &path);
  WybObject* table = dataCreate(s, objectName, MSG743_DEMAND_SUMMARY);
  char component[256];
  double values[6];
  {
    WybAttrs a;
    a.str(138, "Component").msg(296, MSG743_COMPONENT).buffer(285, component).i32(289, longest).i32(103, 6);
    wybCall(table, 338, a);
  }
  static constexpr const char* kNames[6] = {"Total", "Minimum", "Maximum", "Average", "StdDev", "Range"};
  static constexpr MessageRef kLabels[6] = {{MSG743_TOTAL}, {MSG743_MINIMUM}, {MSG743_MAXIMUM},
                                            {MSG743_AVERAGE}, {MSG743_STD_DEV}, {MSG743_RANGE}};
  for (int32_t k = 0; k < 6; ++k) column(table, kNames[k], kLabels[k].set, kLabels[k].number, &values[k], 5, 10, 84);
  wybCall(table, 298);
  char base[40];
  // The base goes out twice, as a number and as text inside a message. The %g form needs far fewer
  // than 40 characters, and a formatting error gives an empty text.
  const int bn = std::snprintf(base, sizeof base, "%g", data->base);
  WybAttrs b;
  b.object(0, nullptr).object(504, table).host(339, path);
  b.dyn("Variable", s->varName.text, s->varName.length).dynReal("Base", data->base);
  b.host(378, hostStringFromMessageArg(MSG743_BASE_VALUE, bn > 0 ? bn : 0, base));
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  for (int32_t k = 0; k < 3; ++k) {
    // The buffer is blanked for each row, since the column shows a fixed width and a shorter label
    // would otherwise keep the end of the one before it.
    std::memset(component, ' ', sizeof component);
    std::memcpy(component, labels[k].text, static_cast<size_t>(labels[k].length));
    const ExtIdmDemandBlock& d = data->blocks[k];
    // The order must match kNames, because the columns are bound to values by position. The
    // numbers are copied into that array, as its addresses are the ones the table knows.
    const double row[6] = {d.total, d.minimum, d.maximum, d.average, d.standardDeviation, d.range};
    std::memcpy(values, row, sizeof values);
    wybCall(table, 329);
  }
  closeAndDeliver(s, table, output);
}

namespace {

// The bound values of one Demands row.
struct DemandsRow {
  // comp[0] holds the interval and comp[1] the size, each as predicted, standard error, lower,
  // upper and error. dem holds the seven values per period in the order of kDemand. The columns
  // are bound by these positions, so reordering one side means reordering the other.
  double demandTime, interval, actualSize, comp[2][5], dem[7];
};

// What a Demands table is made of: a fitted model's demands or a combination's rows.
struct DemandsSource {
  double level, base;
  // number is the value announced as Number, while rows is how many lines are written; for a
  // fitted model they differ by one. width serves both the index and the actual interval. The
  // formats fI, fS and fD belong to the interval, size and per-period columns.
  int32_t number, rows, width, fI, fS, fD;
  // Adds the ten interval and size forecast columns; without it the table shows only actuals and
  // per-period values.
  bool croston;
  // Writes row i, counted from 0, into the bound variables. The functions stored here capture
  // their writer's locals by reference, so a source must not outlive the call that made it.
  std::function<void(int32_t, DemandsRow&)> fill;
};

void demandsTable(OutputSession* s, const DemandsSource& src, int32_t internal) {
  Confidence conf;
  confidenceOf(s, src.level, &conf);
  const bool timed = s->idName.length > 0;
  const ResultRange& whole = s->ranges[kRangeWhole];
  // With an ID variable the ends are the first and last times of the whole range, missing if it
  // has none; otherwise they are observation numbers.
  const double first = timed ? at(whole.time, whole.count, 0) : s->obsOffset + 1;
  const double last = timed ? at(whole.time, whole.count, whole.count - 1) : whole.count;
  void* objectName = nullptr;
  void* templateName = nullptr;
  namedObject(s, "Demands", internal, &objectName, &templateName);
  WybObject* table = dataCreate(s, objectName, MSG743_DEMANDS);
  int32_t index = 0;
  // The columns point into this one row, so it must stay in scope until the table is delivered. It
  // starts zeroed because a combination's fill leaves comp alone, and then no column reads comp.
  DemandsRow row{};
  column(table, "Index", kModelSet, 5702, &index, 4, src.width, 0);
  if (timed) {
    WybAttrs a;
    a.str(138, "DemandTime").msg(296, MSG743_DEMAND_TIME).buffer(285, &row.demandTime).i32(103, 5)
        .i32(272, s->idFormatWidth).str(340, s->idFormatName.text, s->idFormatName.length);
    wybCall(table, 338, a);
  }
  // A missing interval shows as missing: the column holds the truncated value as a number.
  column(table, "ActualInterval", kModelSet, 5710, &row.interval, 5, src.width, 0);
  static constexpr const char* kInterval[5] = {"PredictedInterval", "StdInterval", "LowerInterval",
                                               "UpperInterval", "ErrorInterval"};
  static constexpr const char* kSize[5] = {"PredictedSize", "StdSize", "LowerSize", "UpperSize", "ErrorSize"};
  static constexpr MessageRef kIntervalLabels[5] = {{MSG743_PREDICTED_INTERVAL}, {MSG743_STD_ERROR_INTERVAL},
                                                    {MSG743_LOWER_INTERVAL}, {MSG743_UPPER_INTERVAL},
                                                    {MSG743_INTERVAL_ERROR}};
  static constexpr MessageRef kSizeLabels[5] = {{MSG743_PREDICTED_SIZE}, {MSG743_STD_ERROR_SIZE}, {MSG743_LOWER_SIZE},
                                                {MSG743_UPPER_SIZE}, {MSG743_SIZE_ERROR}};
  if (src.croston)
    for (int32_t k = 0; k < 5; ++k)
      column(table, kInterval[k], kIntervalLabels[k].set, kIntervalLabels[k].number, &row.comp[0][k], 5, 9, src.fI);
  column(table, "ActualSize", kModelSet, 5720, &row.actualSize, 5, 9, src.fS);
  if (src.croston)
    for (int32_t k = 0; k < 5; ++k)
      column(table, kSize[k], kSizeLabels[k].set, kSizeLabels[k].number, &row.comp[1][k], 5, 9, src.fS);
  static constexpr const char* kDemand[7] = {"Actual", "Predict", "Std", "Lower", "Upper", "Error", "Stock"};
  static constexpr MessageRef kDemandLabels[7] = {
      {MSG743_ACTUAL_DEMAND_PER_PERIOD}, {MSG743_PREDICTED_DEMAND_PER_PERIOD}, {MSG743_STD_ERROR_DEMAND},
      {MSG743_LOWER_DEMAND}, {MSG743_UPPER_DEMAND}, {MSG743_DEMAND_ERROR}, {MSG743_STOCK}};
  // Error and Stock, the entries from 5 on, use the decimals setting instead of fD, because fD is
  // derived from the actual, predicted and limit values only.
  for (int32_t k = 0; k < 7; ++k)
    column(table, kDemand[k], kDemandLabels[k].set, kDemandLabels[k].number, &row.dem[k], 5, 9, src.fD, k >= 5);
  wybCall(table, 298);

  WybObject* graphData = nullptr;
  WybAttrs b;
  b.object(0, nullptr).object(504, table).boolean(2640, internal == 1 && !s->print[kPrRange3])
      .host(339, templateName);
  b.dyn("ID", s->idName.text, s->idName.length).dyn("IDFORMAT", s->idFormatName.text, s->idFormatName.length);
  b.dyn("IDTYPE", timed ? "TIME" : "LINEAR").dyn("IntegerTime", timed ? "FALSE" : "TRUE");
  b.dyn("Variable", s->varName.text, s->varName.length).dynReal("Base", src.base);
  b.dynCount("Number", src.number).dynReal("Confidence", conf.percent).dyn("ConfidenceLabel", conf.label, conf.length);
  b.dynReal("First", first).dynReal("Last", last);
  b.place(784, &graphData);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  for (int32_t i = 0; i < src.rows; ++i) {
    index = i + 1;
    src.fill(i, row);
    wybCall(table, 329);
  }
  closeAndDeliver(s, table, output);
  // Stored for both values of internal. The graph functions take the object from the session, and
  // the writers clear this field on entry so that an early return cannot leave another series'
  // object behind.
  s->graphData = graphData;
}

}  // namespace

void etabDemandsWrite(OutputSession* s, const ExtIdmResults* r, int32_t internal) {
  // The object handed back by an earlier Demands table belongs to that series.
  if (s) s->graphData = nullptr;
  if (!active(s) || !r || r->vectorCount < 0) return;
  const ExtIdmDemandData* dd = r->demandData;
  // The number of demands, not of rows: the vectors in demands are read up to N + 1 entries, the
  // last being the forecast.
  const int32_t N = r->vectorCount;
  const ExtIdmComponentResult& I = r->components[0];
  const ExtIdmComponentResult& S = r->components[1];
  DemandsSource src;
  src.level = r->alpha;
  src.base = dd ? dd->base : kMissing;
  src.number = N;
  // The forecast row follows the demands, so a model without any demand still writes one row.
  src.rows = N + 1;
  // Based on the series length because the column width also has to fit an interval between
  // demands, which can be longer than the number of demands.
  src.width = etabColumnWidth(dd ? dd->length : N + 1);
  src.fI = etabAbsRange(0, I.count, I.actual, I.predicted, I.lower, I.upper);
  src.fS = etabAbsRange(0, S.count, S.actual, S.predicted, S.lower, S.upper);
  // Position 2, the standard error, is left out, and the range ends before the forecast row, so
  // neither affects the format.
  src.fD = etabAbsRange(0, N, r->demands[0], r->demands[1], r->demands[3], r->demands[4]);
  src.croston = r->chosenMethod == kExtIdmCroston;
  src.fill = [&](int32_t i, DemandsRow& row) {
    // This vector is indexed without a bound, the forecast row included, so when present it must
    // hold N + 1 entries.
    row.demandTime = dd && dd->demandDates ? dd->demandDates[i] : kMissing;
    // Without a fitted component (the average-demand method) the demand data has the actuals.
    const double iv = I.actual && I.count > 0 ? at(I.actual, I.count, i)
                      : dd                    ? at(dd->blocks[0].values, dd->demandCount, i)
                                              : kMissing;
    row.interval = finite(iv) ? std::trunc(iv) : kMissing;
    row.actualSize = S.actual && S.count > 0 ? at(S.actual, S.count, i)
                     : dd                    ? at(dd->blocks[1].values, dd->demandCount, i)
                                             : kMissing;
    const ExtIdmComponentResult* cs[2] = {&I, &S};
    for (int32_t c = 0; c < 2; ++c) {
      const ExtIdmComponentResult& x = *cs[c];
      const double* v[5] = {x.predicted, x.standardError, x.lower, x.upper, x.error};
      // Null vectors and rows past the component's count come out as missing. The values are set
      // for the average-demand method too, where no column is bound to them.
      for (int32_t k = 0; k < 5; ++k) row.comp[c][k] = at(v[k], x.count, i);
    }
    for (int32_t k = 0; k < 7; ++k) row.dem[k] = at(r->demands[k], N + 1, i);
  };
  demandsTable(s, src, internal);
}

void etabDemandsWriteCombined(OutputSession* s, const EtabCombinedDemandRows* c, int32_t internal) {
  if (s) s->graphData = nullptr;
  if (!active(s) || !c || c->rows < 0) return;
  const int32_t R = c->rows;
  DemandsSource src;
  src.level = c->level;
  src.base = c->base;
  src.number = R;
  src.rows = R;
  src.width = etabColumnWidth(R);
  // Not used here: the interval forecast columns exist only when croston is set.
  src.fI = 0;
  // The actual size shares the format of the per-period columns. All R rows count, so here the
  // forecast row does influence the choice.
  src.fS = src.fD = etabAbsRange(0, R, c->actual, c->predicted, c->lower, c->upper);
  src.croston = false;
  src.fill = [&](int32_t i, DemandsRow& row) {
    row.demandTime = at(c->dates, R, i);
    const double iv = at(c->actualInterval, R, i);
    row.interval = finite(iv) ? std::trunc(iv) : kMissing;
    row.actualSize = at(c->actualSize, R, i);
    // The same order as kDemand, with null vectors giving missing values.
    const double* v[7] = {c->actual, c->predicted, c->stdError, c->lower, c->upper, c->error, c->stock};
    for (int32_t k = 0; k < 7; ++k) row.dem[k] = at(v[k], R, i);
  };
  demandsTable(s, src, internal);
}

namespace {

// The Stocking rows over the demand results: B and D the base and its tolerance, levels the
// actual average demand of the first length periods.
void stockingTable(OutputSession* s, const EtabDemandResults* d, double level, double B, double D, int32_t number,
                   const double* levels, int32_t length, int32_t internal) {
  Confidence conf;
  confidenceOf(s, level, &conf);
  const int32_t c = d->count;
  // back is the number of observations at the end of the series that are held back, so n - back is
  // the position where the forecasts start.
  const int32_t n = s->observations, back = s->back;
  // Unlike the Demands table, this one also needs the times themselves; with an ID name but no
  // time vector it falls back to observation numbers.
  const bool timed = d->time && s->idName.length > 0;
  const double first = timed ? at(d->time, c, 0) : s->obsOffset + 1;
  const double last = timed ? at(d->time, c, c - 1) : c;
  // Both forms name the first period after the observations in use. With 100 observations and 12
  // held back, the time is read at position 88, counted from 0, and the observation number is 89,
  // counted from 1. The time is missing if the results end before that position.
  const double horizon = timed ? at(d->time, c, n - back) : n - back + 1;
  const int32_t w = etabColumnWidth(c);
  // One format for all eleven value columns.
  const int32_t f = etabAbsRange(0, c, d->actual, d->predicted, d->error, d->stock);

  void* objectName = nullptr;
  void* path = nullptr;
  namedObject(s, "Stocking", internal, &objectName, &path);
  WybObject* table = dataCreate(s, objectName, MSG743_STOCKING);
  int32_t obs = 0;
  double time = 0, v[12];
  column(table, "Obs", kModelSet, 7511, &obs, 4, w, 0);
  if (timed) {
    WybAttrs a;
    a.str(138, "Time").str(296, s->idName.text, s->idName.length).buffer(285, &time).i32(103, 5)
        .i32(272, s->idFormatWidth).str(340, s->idFormatName.text, s->idFormatName.length);
    wybCall(table, 338, a);
  }
  static constexpr const char* kNames[12] = {"Actual", "StockingPredict", "StockingLower", "StockingUpper",
                                             "StockingError", "StockingLevel", "AverageActual", "AveragePredict",
                                             "AverageLower", "AverageUpper", "AverageError", nullptr};
  static constexpr int32_t kLabels[11] = {0, 7521, 7522, 7523, 7524, 7525, 7530, 7531, 7532, 7533, 7534};
  for (int32_t k = 0; k < 11; ++k) {
    WybAttrs a;
    a.str(138, kNames[k]);
    // The first column is labelled with the series' name, which is why its entry in kLabels is 0.
    // Entries 2, 3, 8 and 9 are the limits, whose labels take the two confidence characters that
    // confidenceOf stored in the session.
    if (k == 0)
      a.str(296, s->varName.text, s->varName.length);
    else if (k == 2 || k == 3 || k == 8 || k == 9)
      a.msgArg(296, kModelSet, kLabels[k], s->confidence, 2);
    else
      a.msg(296, kModelSet, kLabels[k]);
    a.buffer(285, &v[k]).i32(103, 5).i32(272, 11).i32(270, f);
    wybCall(table, 338, a);
  }
  wybCall(table, 298);
  WybObject* graphData = nullptr;
  WybAttrs b;
  b.object(0, nullptr).object(504, table).host(339, path).boolean(2640, internal == 1 && !s->print[kPrRange3]);
  b.dyn("ID", s->idName.text, s->idName.length).dyn("IDFORMAT", s->idFormatText.text, s->idFormatText.length);
  b.dyn("IDTYPE", timed ? "TIME" : "LINEAR").dyn("IntegerTime", timed ? "FALSE" : "TRUE");
  b.dyn("Variable", s->varName.text, s->varName.length).dyn("Time", timed ? "Time" : "Obs");
  b.dynReal("Base", B).dynCount("Number", number);
  b.dynReal("Confidence", conf.percent).dyn("ConfidenceLabel", conf.label, conf.length);
  b.dynInt("Lead", s->seriesLead).dynReal("First", first).dynReal("Last", last).dynReal("Horizon", horizon);
  b.place(784, &graphData);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  // The sums carry over from row to row. SP, SL and SU restart after each demand; SE runs through
  // the whole table.
  double SP = 0, SL = 0, SU = 0, SE = 0;
  for (int32_t i = 0; i < c; ++i) {
    double A = at(d->actual, c, i);
    // An actual within the tolerance of the base counts as a period without demand and is shown as
    // missing. With B = 0 and D = 0.5 an actual of 0.3 disappears and one of 4 stays. This must
    // come before the running sums, which use a finite A as the sign that stock is consumed.
    if (finite(A) && std::fabs(A - B) <= D) A = kMissing;
    // The levels may be shorter than the results, in which case the periods after them, such as
    // forecasts, show missing.
    const double L = levels && i < length ? levels[i] : kMissing;
    const double p = at(d->predicted, c, i);
    // Adds up what the forecast puts aside above the base since the last demand. The demand period
    // itself is still included before the sum restarts: with B = 0, a forecast of 2 per period and
    // a demand in the third, the rows show 2, 4, 6 and then 2 again. A missing value returns early
    // and leaves the sum as it is, even in a demand period.
    auto running = [&](double value, double& sum) {
      if (!finite(value)) return kMissing;
      sum += value - B;
      const double shown = B + sum;
      if (finite(A)) sum = 0;
      return shown;
    };
    v[0] = A;
    v[1] = running(p, SP);
    v[2] = running(at(d->lower, c, i), SL);
    v[3] = running(at(d->upper, c, i), SU);
    // Only demand periods have a stocking error, and it accumulates over them. With B = 0, a stock
    // of 6 against a demand of 5 shows 1; a later stock of 6 against a demand of 4 adds 2 and
    // shows 3.
    if (finite(v[1]) && finite(A)) {
      SE += v[1] - A;
      v[4] = B + SE;
    } else {
      v[4] = kMissing;
    }
    // Without a stock-level series of the model's own, the stock on hand: what was put aside
    // since the last demand (the predicted stock) less the demand served from it, so that at
    // each demand it equals the Demands table's Stock.
    if (d->stock)
      v[5] = at(d->stock, c, i);
    else
      v[5] = !finite(v[1]) ? kMissing : finite(A) ? v[1] - (A - B) : v[1];
    v[6] = L;
    // The average columns show the forecast and its limits per period, before any accumulation.
    v[7] = p;
    v[8] = at(d->lower, c, i);
    v[9] = at(d->upper, c, i);
    // Actual less predicted, the opposite direction to the stocking error, which is stock less
    // actual.
    v[10] = finite(L) && finite(p) ? L - p : kMissing;
    obs = i + 1;
    time = at(d->time, c, i);
    wybCall(table, 329);
  }
  closeAndDeliver(s, table, output);
  s->graphData = graphData;
}

}  // namespace

void etabStockingWrite(OutputSession* s, const ExtIdmResults* r, const EtabDemandResults* d, int32_t internal) {
  if (s) s->graphData = nullptr;
  if (!active(s) || !r || !d || !stockingWanted(s)) return;
  // The cast is needed because the stock levels are written into a vector inside results the
  // caller passed as const. They are recomputed on each call, for the table as well as for its
  // graph object.
  ExtIdmDemandData* dd = const_cast<ExtIdmDemandData*>(r->demandData);
  if (dd && dd->stockLevels) (void)etabStockLevelSeries(dd, dd->stockLevels);  // left missing without demands
  // Without demand data the base and tolerance are both 0, so only an actual of exactly 0 counts
  // as a period without demand, and the actual average column stays missing.
  stockingTable(s, d, r->alpha, dd ? dd->base : 0, dd ? dd->tolerance : 0, r->vectorCount,
                dd ? dd->stockLevels : nullptr, dd ? dd->length : 0, internal);
}

void etabStockingWriteCombined(OutputSession* s, const EtabDemandResults* d, int32_t length, const double* levels,
                               double level, double base, double tolerance, int32_t internal) {
  if (s) s->graphData = nullptr;
  if (!active(s) || !d || !stockingWanted(s)) return;
  // length is passed twice: once as the Number value and once as the bound for reading levels.
  stockingTable(s, d, level, base, tolerance, length, levels, length, internal);
}

namespace {

// The text of a candidate: a transform prefix (none for kind 0) and the smoothing model's name.
int32_t memberStatusText(int32_t kind, int32_t model, char (&out)[256]) {
  // Blanks first, so the callers can copy the whole buffer into a bound column without clearing
  // it. The text has no terminating zero; its length is the result.
  std::memset(out, ' ', sizeof out);
  int32_t n = 0;
  // Kinds 1 to 4 map to messages 5561 to 5564 and kind 10 to 5565; other kinds have no prefix.
  const int32_t prefix = kind >= 1 && kind <= 4 ? 5560 + kind : kind == 10 ? 5565 : 0;
  if (prefix) {
    char text[128];
    const int32_t m = messageText(text, kModelSet, prefix);
    std::memcpy(out, text, static_cast<size_t>(m));
    // Skips one position, already blank, to separate the prefix from the model name. An empty
    // prefix adds no gap.
    n = m + (m > 0 ? 1 : 0);
  }
  const int32_t name = model >= kEsmSimple && model <= kEsmDouble ? 5550 + model : model == kEsmBestN ? 5559 : 0;
  if (name) {
    char text[128];
    const int32_t m = messageText(text, kModelSet, name);
    // The name is cut to what the prefix left of the 256 characters.
    const int32_t room = numMinInt(m, 256 - n);
    std::memcpy(out + n, text, static_cast<size_t>(room));
    n += room;
  }
  return n;
}

struct Keyword {
  KeywordText keyword;
  LabelText label;
  int32_t kl, ll;
};

void keywordOf(int32_t criterion, Keyword* k) {
  *k = Keyword{};
  fitStatKeyword(criterion, &k->keyword, &k->label);
  // The lengths are limited here because the writers pass them on together with the text.
  k->kl = k->keyword.length > 32 ? 32 : k->keyword.length;
  k->ll = k->label.length > 256 ? 256 : k->label.length;
}

// Writes one ModelSelection table for a component, listing the candidates that were compared. List
// 0 holds the candidates without a transform and list 1 those with one, each with four slots.
void componentSelectionWrite(OutputSession* s, const ExtIdmComponentResult& c) {
  const int32_t t = c.spec ? c.spec->transform : 0;
  struct Row {
    char text[256];
    int32_t length, list, model;
    double statistic;
  };
  // Two lists of four slots give at most eight rows.
  Row rows[8];
  int32_t count = 0, width = 1;
  for (int32_t list = 0; list < 2; ++list) {
    // Transform 0 shows only the first list, 10 shows both, and other values show only the second.
    if (list == 0 && !(t == 0 || t == 10)) continue;
    if (list == 1 && t == 0) continue;
    // Picks the prefix for the row texts. Under transform 10 the second list is labelled as kind
    // 1, so the same model reads differently in the two lists.
    const int32_t kind = list == 0 ? 0 : (t == 1 || t == 10 ? 1 : t);
    for (int32_t k = 0; k < 4; ++k) {
      // A slot without a positive model code is empty and gets no row.
      if (c.candidates[list][k] <= 0) continue;
      Row& r = rows[count++];
      r.length = memberStatusText(kind, c.candidates[list][k], r.text);
      r.list = list;
      r.model = c.candidates[list][k];
      r.statistic = c.criterionValues[list][k];
      width = numMaxInt(width, r.length);
    }
  }
  // A single candidate means nothing was selected, so there is no table. This and the component
  // test below come before any object is created, which leaves nothing to undo.
  if (count < 2) return;
  // The block tells which component this is and so picks the title and name; without a block no
  // table is written.
  const int32_t component = c.block ? c.block->component : -1;
  static constexpr const char* kNames[3] = {"Interval", "Size", "Average"};
  if (component < 0 || component > 2) return;
  static constexpr MessageRef kSelectionTitles[3] = {{MSG743_DEMAND_INTERVAL_MODEL_SELECTION},
                                                     {MSG743_DEMAND_SIZE_MODEL_SELECTION},
                                                     {MSG743_AVERAGE_DEMAND_MODEL_SELECTION}};
  char marks[2][32];
  int32_t markLengths[2];
  for (int32_t i = 0; i < 2; ++i) markLengths[i] = messageText(marks[i], kMarkLabels[i]);
  Keyword k;
  keywordOf(c.spec ? c.spec->selectionCode : 0, &k);
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "ModelSelection", 1, 0, &objectName, &path);
  WybAttrs cr;
  cr.cstr(143, "wyb").cstr(146, "data").object(144, nullptr).i32(148, -1).host(138, objectName)
      .msgArg(296, kSelectionTitles[component].set, kSelectionTitles[component].number, k.keyword.text, k.kl).i32(333, count);
  wybCall(s->manager, 147, cr);
  WybObject* table = cr.returned(144);
  char model[256], mark[32];
  double statistic = 0;
  {
    WybAttrs a;
    a.str(138, "Model").msg(296, MSG773_MODEL_1410).buffer(285, model).i32(289, width).i32(103, 6);
    wybCall(table, 338, a);
  }
  column(table, "Statistic", kSet, 1411, &statistic, 5, 10, 0, true);
  {
    WybAttrs a;
    a.str(138, "Selected").msg(296, MSG773_SELECTED).buffer(285, mark).i32(289, 5).i32(103, 6);
    wybCall(table, 338, a);
  }
  wybCall(table, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, table).host(339, path).dyn("Variable", s->varName.text, s->varName.length);
  b.dyn("ComponentName", kNames[component]).dyn("Select", k.keyword.text, k.kl).dyn("SelectLabel", k.label.text, k.ll);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  for (int32_t i = 0; i < count; ++i) {
    // The row texts are blank-padded to full size, so the copy also wipes the text of the previous
    // row.
    std::memcpy(model, rows[i].text, sizeof model);
    statistic = rows[i].statistic;
    std::memset(mark, ' ', sizeof mark);
    // The model code alone is not enough, since with both lists shown it can occur in each. A
    // scale of 0 points to the first list and other scales to the second.
    const bool chosen = rows[i].model == c.model && rows[i].list == (c.scale == 0 ? 0 : 1);
    // The column is five wide, so a longer mark is cut.
    if (chosen) std::memcpy(mark, marks[0], static_cast<size_t>(numMinInt(markLengths[0], 5)));
    wybCall(table, 329);
  }
  closeAndDeliver(s, table, output);
}

}  // namespace

// Writes up to three component tables first, then one table comparing the methods. A request for
// the best method gives all of them; a request for a single method lists only its own components
// and a comparison of one row.
void etabDemandSelectionWrite(OutputSession* s, const ExtIdmResults* r) {
  if (!active(s) || !r || !s->print[kPrSelect]) return;
  const int32_t method = r->requestedMethod;
  if (method == kExtIdmCroston || method == kExtIdmBest) {
    componentSelectionWrite(s, r->components[0]);
    componentSelectionWrite(s, r->components[1]);
  }
  if (method == kExtIdmAdem || method == kExtIdmBest) componentSelectionWrite(s, r->components[2]);
  char marks[2][32];
  int32_t markLengths[2];
  for (int32_t i = 0; i < 2; ++i) markLengths[i] = messageText(marks[i], kMarkLabels[i]);
  Keyword k;
  keywordOf(r->criterion, &k);
  int32_t kinds[2], count = 0;
  // The order of these two tests is the row order of the comparison.
  if (method == kExtIdmCroston || method == kExtIdmBest) kinds[count++] = kExtIdmCroston;
  if (method == kExtIdmAdem || method == kExtIdmBest) kinds[count++] = kExtIdmAdem;
  char texts[2][256];
  int32_t lengths[2], width = 0;
  for (int32_t i = 0; i < count; ++i) {
    lengths[i] = messageText(texts[i], kinds[i] == kExtIdmCroston ? MessageRef{MSG743_CROSTON_METHOD_5531}
                                                                  : MessageRef{MSG743_AVERAGE_DEMAND_METHOD_5532});
    width = numMaxInt(width, lengths[i]);
  }
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "ModelSelection", 1, 0, &objectName, &path);
  WybAttrs cr;
  cr.cstr(143, "wyb").cstr(146, "data").object(144, nullptr).i32(148, -1).host(138, objectName)
      .msgArg(296, MSG773_MODEL_SELECTION_BASED, k.keyword.text, k.kl).i32(333, count);
  wybCall(s->manager, 147, cr);
  WybObject* table = cr.returned(144);
  char model[256], mark[32], label[256];
  double statistic = 0;
  {
    WybAttrs a;
    // Keeps the column at least one wide when there are no methods to list.
    a.str(138, "Model").msg(296, MSG773_MODEL_1410).buffer(285, model).i32(289, numMaxInt(width, 1)).i32(103, 6);
    wybCall(table, 338, a);
  }
  column(table, "Statistic", kSet, 1411, &statistic, 5, 10, 0, true);
  {
    WybAttrs a;
    a.str(138, "Selected").msg(296, MSG743_SELECTED).buffer(285, mark).i32(289, 3).i32(103, 6);
    wybCall(table, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "Label").msg(296, MSG773_LABEL_1413).buffer(285, label).i32(289, numMaxInt(width, 1)).i32(103, 6);
    wybCall(table, 338, a);
  }
  wybCall(table, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, table).host(339, path).dyn("Variable", s->varName.text, s->varName.length);
  b.dyn("Select", k.keyword.text, k.kl).dyn("SelectLabel", k.label.text, k.ll);
  // The methods are compared over other periods than the candidates of the list (from the
  // period after a demand to the last demand): said under the title, since both tables are
  // titled by the same statistic.
  bool scored = false;
  // Method codes start at 1 and the statistics at 0, hence the subtraction. The footnote is added
  // only if at least one listed method has a value to compare.
  for (int32_t i = 0; i < count; ++i) scored = scored || !numIsNonFinite(r->statistics[kinds[i] - 1]);
  if (scored) {
    const int32_t foot = r->extraCount > 0 ? 9541 : 9540;
    b.str(311, "FootMessage").msg(287, kSet, foot).msg(378, kSet, foot);
  }
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  for (int32_t i = 0; i < count; ++i) {
    std::memcpy(model, texts[i], sizeof model);
    std::memcpy(label, texts[i], sizeof label);
    statistic = r->statistics[kinds[i] - 1];
    std::memset(mark, ' ', sizeof mark);
    // Marks the method that was chosen, which under a request for the best one can be either row;
    // the mark is cut to the column's width of three.
    if (kinds[i] == r->chosenMethod) std::memcpy(mark, marks[0], static_cast<size_t>(numMinInt(markLengths[0], 3)));
    wybCall(table, 329);
  }
  closeAndDeliver(s, table, output);
}

// Writes three rows, for the start value, the start of the fit and its end, with one level column
// per component and a trend column where the model has a trend.
void etabDemandStatesWrite(OutputSession* s, const ExtIdmResults* r) {
  if (!active(s) || !s->print[kPrStates] || !r) return;
  EtabText32 states[3];
  int32_t longest = 1;
  static constexpr MessageRef kStates[3] = {{MSG743_START_VALUE}, {MSG743_START_FIT}, {MSG743_END_FIT}};
  for (int32_t k = 0; k < 3; ++k) {
    states[k].length = static_cast<int16_t>(messageText(states[k].text, kStates[k]));
    longest = numMaxInt(longest, states[k].length);
  }
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "DemandStates", 1, 0, &objectName, &path);
  WybObject* table = dataCreate(s, objectName, MSG743_DEMAND_STATES);
  char state[32];
  {
    WybAttrs a;
    a.str(138, "State").msg(296, MSG743_STATE).buffer(285, state).i32(289, longest).i32(103, 6);
    wybCall(table, 338, a);
  }
  // Croston's method shows its interval and size components, the average-demand method its own.
  const bool croston = r->chosenMethod == kExtIdmCroston;
  struct Shown {
    const ExtIdmComponentResult* c;
    bool trend;
    double level, slope;
  } shown[2];
  int32_t count = 0;
  static constexpr const char* kNames[3][2] = {
      {"IntervalLevel", "IntervalTrend"}, {"SizeLevel", "SizeTrend"}, {"AverageLevel", "AverageTrend"}};
  static constexpr int32_t kLabels[3] = {6161, 6171, 6181};
  // Croston's method takes components 0 and 1, the other method component 2 alone, so shown never
  // needs more than two entries.
  for (int32_t k = croston ? 0 : 2; k < (croston ? 2 : 3); ++k) {
    Shown& x = shown[count++];
    x.c = &r->components[k];
    // Models 2 to 4 carry a trend. The others get no trend column, though their slope is still
    // computed below.
    x.trend = x.c->model >= 2 && x.c->model <= 4;
    // Bound to fields of the fixed array shown, whose addresses do not change between this call
    // and the rows.
    column(table, kNames[k][0], kModelSet, kLabels[k], &x.level, 5, 11, 0, true);
    if (x.trend) column(table, kNames[k][1], kModelSet, kLabels[k] + 1, &x.slope, 5, 11, 0, true);
  }
  wybCall(table, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, table).host(339, path).dyn("Variable", s->varName.text, s->varName.length);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  for (int32_t row = 0; row < 3; ++row) {
    std::memset(state, ' ', sizeof state);
    std::memcpy(state, states[row].text, static_cast<size_t>(states[row].length));
    for (int32_t k = 0; k < count; ++k) {
      // The row number is also the index of the state. For the trend in the first row, subtracting
      // from 0 instead of flipping the sign keeps a zero trend from becoming negative zero.
      shown[k].level = shown[k].c->levelStates[row];
      // The first row shows the start trend negated.
      shown[k].slope = row == 0 ? 0 - shown[k].c->trendStates[0] : shown[k].c->trendStates[row];
    }
    wybCall(table, 329);
  }
  closeAndDeliver(s, table, output);
}

namespace {

void demandGraphs(OutputSession* s) {
  if (s->plot[kPlModels]) {
    render(s, "DemandIntervalPlot", 7410);
    render(s, "DemandIntervalHistogram", 7460);
    render(s, "DemandSizePlot", 7420);
    render(s, "DemandSizeHistogram", 7470);
  }
  if (s->plot[kPlErrors]) render(s, "DemandErrorsPlot", 7440);
  if (s->plot[kPlForecasts] || s->plot[kPlModelForecasts] || s->plot[kPlForecastsOnly])
    render(s, "DemandForecastsPlot", 7450);
  // The object is used up here, so another set of graphs needs a new Demands call first.
  s->graphData = nullptr;
}

void stockingGraphs(OutputSession* s) {
  // Drawn without a test of its own: both callers have already checked that forecasts or basic
  // plots are wanted.
  render(s, "StockingLevelPlot", 7502);
  if (s->plot[kPlForecasts]) render(s, "StockingAveragePlot", 7504);
  s->graphData = nullptr;
}

bool stockingPlotsWanted(const OutputSession* s) {
  return !s->plot[kPlNothing] && (s->plot[kPlForecasts] || s->plot[kPlBasic]);
}

}  // namespace

void etabDemandPlots(OutputSession* s, const ExtIdmResults* r) {
  if (!active(s) || s->plot[kPlNothing] || !plotsWanted(s)) return;
  // Builds the object for the graphs, separate from any printed table, and leaves it in the
  // session for the next call.
  etabDemandsWrite(s, r, 1);
  demandGraphs(s);
}

void etabStockingPlots(OutputSession* s, const ExtIdmResults* r, const EtabDemandResults* d) {
  if (!active(s) || !stockingPlotsWanted(s)) return;
  // The writer repeats its own check, which accepts the same two plot options, so a request that
  // gets this far is not turned away there for lack of printed forecasts.
  etabStockingWrite(s, r, d, 1);
  stockingGraphs(s);
}

// Builds nothing itself: etabDemandsWriteCombined must have run just before for the same series,
// as its object is what the graphs use.
void etabDemandPlotsCombined(OutputSession* s) {
  if (!active(s) || s->plot[kPlNothing] || !plotsWanted(s)) return;
  demandGraphs(s);
}

// The same order applies here, with etabStockingWriteCombined called first. The Demands graphs
// must already be drawn by then, because that writer replaces the object in the session.
void etabStockingPlotsCombined(OutputSession* s) {
  if (!active(s) || !stockingPlotsWanted(s)) return;
  stockingGraphs(s);
}

}  // namespace qtx
