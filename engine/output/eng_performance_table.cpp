// The performance tables: forecast errors of a series at its held-back points (Performance),
// and their summaries over a BY group (PerformanceSummary) and the run (PerformanceOverall).
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/eng_errorstats.h"
#include "engine/output/eng_print_calls.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// Kind codes handed to fitErrorStatsQuery, indexed by the same block number k that keeps() takes:
// three error measures, then the coverage.
constexpr int32_t kKinds[4] = {5, 9, 11, 13};

// Whether the accumulator keeps block k (0 to 2 the error measures, 3 the coverage).
bool keeps(const ErrorStatsAccumulator* a, int32_t k) {
  // Blocks 0 to 3 read option flags 6 to 9, so block 2 depends on flags[8] and the coverage on
  // flags[9].
  const int32_t n = k < 3 ? 6 + k : 9;
  // Without given options the flags are not consulted and every block counts as kept.
  if (!a->options.given) return true;
  return a->options.flags[n] != 0;
}

// The horizon columns "Back1".."BackB", labelled by the time of each held-back point.
void horizonColumns(OutputSession* s, WybObject* data, double* values, int32_t back, EtabText32& first,
                    EtabText32& last) {
  // The labels come from the held-back range attached to the session, which may be empty; the
  // columns are still made, with numbers for labels.
  const ResultRange& r = s->ranges[kRangeAfter];
  for (int32_t i = 1; i <= back; ++i) {
    char name[24];
    const int n = std::snprintf(name, sizeof name, "Back%d", i);
    // With a single held-back point both tests hold, and first and last are each "Back1".
    if (i == 1) setText(first.length, first.text, name, n);
    if (i == back) setText(last.length, last.text, name, n);
    void* label;
    // A time label needs a time ID and a finite time within the range's count. Any other column
    // falls back to its position, so the third one is labelled "3".
    if (s->idName.length > 0 && r.time && i <= r.count && !numIsNonFinite(r.time[i - 1])) {
      label = timeLabel(s, r.time[i - 1]);
    } else {
      char number[16];
      const int k = std::snprintf(number, sizeof number, "%d", i);
      label = hostStringFromMessageArg(MSG773_BACK_2101, k, number);
    }
    WybAttrs a;
    // Every error kind is a ratio: shown as a percent, as the summary columns show it.
    a.str(339, "Horizon").str(138, name, n).host(296, label).i32(103, 5).cstr(340, "PERCENT8.3")
        .buffer(285, &values[i - 1]);
    // Each column stays bound to its own element of values. The caller must size the array
    // beforehand and not let it reallocate while rows are being written.
    wybCall(data, 338, a);
  }
}

// Binds one percent column to a double that the caller refills before each row, so the buffer has
// to outlive the data object's last row.
void percentColumn(WybObject* data, const char* name, int32_t label, double* buffer) {
  WybAttrs a;
  a.str(138, name).msg(296, kModelSet, label).buffer(285, buffer).cstr(340, "PERCENT8.3").i32(103, 5);
  wybCall(data, 338, a);
}

}  // namespace

void etabPerformanceWrite(OutputSession* s, const ErrorStatsAccumulator* a) {
  if (!active(s) || !a || !s->print[kPrPerformance] || s->back < 1) return;
  // The session's back count only decides whether there is a table; the number of columns is the
  // accumulator's own point count.
  const int32_t back = a->points;
  if (back < 1) return;
  // The bound block belongs to this table: a later series with more held-back points gets its own.
  std::vector<double> values(static_cast<size_t>(back), kMissing);
  char types[3][32];
  int32_t typeLengths[3], longest = 1;
  static constexpr MessageRef kTypes[3] = {{MSG743_PERCENT_ERROR}, {MSG743_SYMMETRIC_PERCENT_ERROR},
                                           {MSG743_RELATIVE_ERROR}};
  // Fills the texts and their lengths while finding the widest. Starting from 1 keeps the column
  // width positive even if every message comes back empty.
  for (int32_t k = 0; k < 3; ++k) longest = numMaxInt(longest, typeLengths[k] = messageText(types[k], kTypes[k]));
  char type[32];
  double stats[6];
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "Performance", 1, 0, &objectName, &path);
  WybObject* data = dataCreate(s, objectName, MSG743_PERFORMANCE_FORECASTS);
  {
    WybAttrs c;
    c.str(138, "ErrorType").msg(296, MSG743_ERROR_TYPE).buffer(285, type).i32(289, longest).i32(103, 6);
    wybCall(data, 338, c);
  }
  EtabText32 first{}, last{};
  horizonColumns(s, data, values.data(), back, first, last);
  static constexpr const char* kNames[6] = {"Minimum", "Maximum", "Mean", "MeanAbsolute", "MedianAbsolute",
                                            "GeometricMeanAbsolute"};
  // Column i takes message 7020 + i and stats[i], so kNames, the message numbers and the array v
  // filled for each row must keep one order.
  for (int32_t i = 0; i < 6; ++i) percentColumn(data, kNames[i], 7020 + i, &stats[i]);
  wybCall(data, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, data).host(339, path);
  b.dyn("Variable", s->varName.text, s->varName.length).dyn("VariableLabel", s->varLabel.text, s->varLabel.length);
  // The number of horizon columns varies, so the template is told their span: three points give
  // First "Back1", Last "Back3" and Back 3.
  b.dyn("First", first.text, first.length).dyn("Last", last.text, last.length).dynInt("Back", back);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  for (int32_t k = 0; k < 3; ++k) {
    if (!keeps(a, k)) continue;
    int16_t n = 0;
    // The text goes into the bound buffer, blank padded, so a shorter name leaves no tail of the
    // previous row's. The length in n is not used further.
    setText(n, type, types[k], typeLengths[k]);
    // A series may have fewer points than there are columns: with 3 points and back 5, Back4 and
    // Back5 are missing in its rows.
    const int32_t points = numMinInt(a->seriesPoints, back);
    for (int32_t i = 0; i < back; ++i)
      values[static_cast<size_t>(i)] = a->errors[k] && i < points ? a->errors[k][i] : kMissing;
    const ErrorStatsBlock& blk = a->series.blocks[k];
    const double v[6] = {blk.minimum, blk.maximum, blk.mean, blk.meanAbsolute, blk.medianAbsolute, blk.geometricMean};
    // Copied into stats because the columns are bound to its addresses; v itself is not bound to
    // anything.
    std::memcpy(stats, v, sizeof stats);
    // Writes one row from whatever the bound buffers hold now, so type, values and stats must all
    // be set before it.
    wybCall(data, 329);
  }
  closeAndDeliver(s, data, output);
}

void etabPerformanceSummaryWrite(OutputSession* s, const ErrorStatsAccumulator* a, int32_t mode) {
  if (!active(s) || !a || s->back < 1 || (mode != 1 && mode != 2)) return;
  // The general performance flag is enough for either mode; otherwise the mode's own flag must be
  // set.
  if (!s->print[kPrPerformance] && !(mode == 1 ? s->print[kPrPerfSummary] : s->print[kPrPerfOverall])) return;
  // Mode 1 reads the horizon rows and mode 2 the cumulative ones; without them no table is
  // started.
  const ErrorStatsRow* rows = mode == 1 ? a->horizonRows : a->cumulativeRows;
  const int32_t back = a->points;
  if (!rows || back < 1) return;
  // One element more than the horizons: with back 3, elements 0 to 2 feed Back1 to Back3 and
  // element 3 feeds Cumulative.
  std::vector<double> values(static_cast<size_t>(back) + 1, kMissing);
  char types[4][32], statistics[8][32];
  int32_t typeLengths[4], statLengths[8], typeWidth = 1, statWidth = 1;
  static constexpr MessageRef kTypes[4] = {{MSG743_PERCENT_ERROR_7150}, {MSG743_SYMMETRIC_PERCENT_ERROR_7151},
                                           {MSG743_RELATIVE_ERROR_7152}, {MSG743_COVERAGE}};
  static constexpr MessageRef kStatistics[8] = {
      {MSG743_MINIMUM_7120}, {MSG743_MAXIMUM_7121}, {MSG743_MEAN_7122}, {MSG743_MEAN_ABSOLUTE_7123},
      {MSG743_GEOMETRIC_MEAN_ABSOLUTE_7124}, {MSG743_BELOW_LOWER_LIMIT}, {MSG743_ABOVE_UPPER_LIMIT},
      {MSG743_OUTSIDE_LIMITS}};
  for (int32_t k = 0; k < 4; ++k) typeWidth = numMaxInt(typeWidth, typeLengths[k] = messageText(types[k], kTypes[k]));
  for (int32_t k = 0; k < 8; ++k)
    statWidth = numMaxInt(statWidth, statLengths[k] = messageText(statistics[k], kStatistics[k]));
  char type[32], statistic[32];
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, mode == 1 ? "PerformanceSummary" : "PerformanceOverall", 1, 0, &objectName, nullptr);
  // Both modes share the PerformanceSummary template path; only the object name differs, hence two
  // calls that each ask for one output.
  etabObjectPathBuild(s, "PerformanceSummary", 1, 0, nullptr, &path);
  WybObject* data = dataCreate(s, objectName, kModelSet, mode == 1 ? 7100 : 7101);
  {
    WybAttrs c;
    c.str(138, "ErrorType").msg(296, MSG743_ERROR_TYPE_7110).buffer(285, type).i32(289, typeWidth).i32(103, 6);
    wybCall(data, 338, c);
  }
  {
    WybAttrs c;
    c.str(138, "Statistic").msg(296, MSG743_STATISTIC).buffer(285, statistic).i32(289, statWidth).i32(103, 6);
    wybCall(data, 338, c);
  }
  EtabText32 first{}, last{};
  horizonColumns(s, data, values.data(), back, first, last);
  percentColumn(data, "Cumulative", 7116, &values[static_cast<size_t>(back)]);
  wybCall(data, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, data).host(339, path);
  b.dyn("First", first.text, first.length).dyn("Last", last.text, last.length).dynInt("Back", back);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  // Statistics 1, 2, 4, 5, 7 of each error measure; 8 to 10 of the coverage.
  static constexpr int32_t kMeasureStats[5] = {1, 2, 4, 5, 7};
  // Positions in kStatistics matching kMeasureStats entry by entry: statistic 4 takes text 3 and
  // statistic 7 takes text 4. Change the two arrays together.
  static constexpr int32_t kMeasureTexts[5] = {0, 1, 2, 3, 4};
  for (int32_t k = 0; k < 4; ++k) {
    if (!keeps(a, k)) continue;
    const int32_t count = k < 3 ? 5 : 3;
    for (int32_t j = 0; j < count; ++j) {
      // Coverage statistics run on from 8 and their texts from 5, so j = 2 gives statistic 10 with
      // text 7, the last one.
      const int32_t stat = k < 3 ? kMeasureStats[j] : 8 + j;
      const int32_t text = k < 3 ? kMeasureTexts[j] : 5 + j;
      int16_t n = 0;
      setText(n, type, types[k], typeLengths[k]);
      setText(n, statistic, statistics[text], statLengths[text]);
      // Reset in place, keeping the bound addresses, so that no value of the previous statistic
      // can show in this row.
      for (double& v : values) v = kMissing;
      // The query covers the horizons and the cumulative element together. A statistic it cannot
      // deliver gets no row, and the loop goes on with the next.
      if (fitErrorStatsQuery(rows, back + 1, kKinds[k], stat, values.data()) != ErrorStatsStatus::kDone) continue;
      wybCall(data, 329);
    }
  }
  // Reached even when no row was written, so the table is still closed and delivered.
  closeAndDeliver(s, data, output);
}

}  // namespace qtx
