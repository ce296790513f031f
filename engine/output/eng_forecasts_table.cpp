// The Forecasts table of a series and the data objects of its forecast, model and error plots.
#include <cmath>
#include <cstring>

#include "engine/output/eng_print_calls.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// The digits of m, but never under 4: 120 gives 4, 10000 gives 5, and the largest int32_t gives
// 10.
int32_t widthOf(int32_t m) {
  if (m <= 9999) return 4;
  if (m <= 99999) return 5;
  if (m <= 999999) return 6;
  if (m <= 9999999) return 7;
  if (m <= 99999999) return 8;
  if (m <= 999999999) return 9;
  return 10;
}

// The rows' bound buffers.
struct Row {
  // The columns are bound to the addresses of these fields. The Row must therefore stay in place
  // until the table is closed, and a row is sent by changing the fields and making call 329.
  int32_t obs, cycle, season;
  double time, actual, predict, lower, upper, error, std;
};

// A negative option replaces attribute 270 by attribute 337; the Error column asks for that with
// -1. The buffer's address is bound, not its present value.
void numericColumn(WybObject* data, const char* name, void* label, double* buffer, int32_t width, int32_t option) {
  WybAttrs a;
  a.str(138, name).host(296, label).buffer(285, buffer).i32(103, 5).i32(272, width);
  if (option >= 0)
    a.i32(270, option);
  else
    a.i32(337, 1);
  wybCall(data, 338, a);
}
void countColumn(WybObject* data, const char* name, void* label, int32_t* buffer, int32_t width) {
  WybAttrs a;
  a.str(138, name).host(296, label).buffer(285, buffer).i32(103, 4).i32(272, width).i32(270, 0);
  wybCall(data, 338, a);
}

}  // namespace

// The mode chooses the range, the columns and the periods whose values are blanked. Columns are
// bound first, then the plot variables are handed over with call 422, and only then does the row
// loop run. The plot's data object is left in the session for the caller.
void etabForecastsWrite(OutputSession* s, int32_t mode, int32_t internal) {
  if (!active(s)) return;
  bool showActual = true;
  if (mode == 3 && s->seasonLength < 2) return;
  if (mode == 6) {
    if (!s->print[kPrForecasts]) return;
    showActual = s->print[kPrDetail] != 0;
    // Mode 6 is not a range of its own: with detail on and kPrRange2 off it becomes mode 1, the
    // whole range, else mode 5, the lead range. Actual values and errors are shown only with
    // detail on.
    mode = s->print[kPrDetail] && !s->print[kPrRange2] ? 1 : 5;
  }
  if (mode < 0 || mode > 7) return;
  // Indexed by the mode, which the test above has limited to 0 to 7; a new mode needs an entry
  // here.
  static constexpr int32_t kRangeOf[8] = {kRangeFit, kRangeWhole, kRangeWhole, kRangeWhole, kRangeAfter, kRangeLead,
                                          kRangeWhole, kRangeCandidate};
  // Cleared before the return for an empty range, so that the plot data of an earlier table is not
  // taken for this one.
  s->graphData = nullptr;
  const ResultRange& r = s->ranges[kRangeOf[mode]];
  const int32_t c = r.count;
  if (c < 1) return;
  const int32_t k = r.firstRow < 0 ? 0 : (r.firstRow > c ? c : r.firstRow);
  const int32_t L = mode == 7 ? s->candidateHoldout : s->seriesLead;
  const int32_t F = s->fitCount, B = s->back;
  // The level is the share outside the limits: 0.05 gives 95.
  const double confidence = numIsNonFinite(s->level) ? kMissing : (1 - s->level) * 100;

  // The axis: the rows written, by time or by observation number. An index outside the
  // range gives a missing horizon.
  const bool timed = r.time && s->idName.length >= 1;
  // For candidates the horizon lies before the hold-out and the held-back periods: 120 rows,
  // hold-out 12 and back 6 give index 102. Otherwise it is the last fitted row, F - 1, or the
  // first row written when the fit is longer than the range.
  const int32_t horizonIndex = mode == 7 ? c - L - B : (F <= c ? F - 1 : k);
  double first, last, horizon;
  if (timed) {
    first = r.time[k];
    last = r.time[c - 1];
    horizon = horizonIndex >= 0 && horizonIndex < c ? r.time[horizonIndex] : kMissing;
  } else {
    // Observation numbers count from 1 and carry the range's start: start 100, k 0 and 24 rows
    // give 101 to 124.
    first = r.start + k + 1;
    last = r.start + c;
    horizon = horizonIndex >= 0 && horizonIndex < c ? r.start + horizonIndex + 1 : kMissing;
  }
  const char* axis = timed ? "Time" : "Obs";
  const char* idType = timed ? "TIME" : "LINEAR";
  const char* integerTime = timed ? "FALSE" : "TRUE";

  const char conf[3] = {s->confidence[0], s->confidence[1], 0};
  char confidenceLabel[256];
  int32_t confidenceLabelLength = 0;
  {
    // The returned length is limited to 0 to 256 before the copy, so a failed lookup gives an
    // empty label.
    char buffer[257];
    confidenceLabelLength = hostMessageTextGet(buffer, sizeof buffer, MSG773_CONFIDENCE_LIMITS, conf);
    if (confidenceLabelLength < 0) confidenceLabelLength = 0;
    if (confidenceLabelLength > 256) confidenceLabelLength = 256;
    std::memcpy(confidenceLabel, buffer, static_cast<size_t>(confidenceLabelLength));
  }

  // The largest observation number decides the width, so every row fits the same column.
  const int32_t obsWidth = widthOf(c + r.start);
  const int32_t seasonWidth = widthOf(s->seasonLength);
  const double* scanned[4] = {r.actual, r.predicted, r.lower, r.upper};
  // One format option is found over the actual values, predictions and limits together, so that
  // these columns are shown alike.
  const int32_t option = etabFormatOption(scanned, 4, c);

  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, mode == 3 ? "ForecastSeasonalCycles" : "Forecasts", 1, internal, &objectName, &path);
  WybObject* data = dataCreate(s, objectName, MSG773_FORECASTS);

  Row row{};
  countColumn(data, "Obs", hostStringFromMessage(MSG773_OBS), &row.obs, obsWidth);
  if (timed) {
    WybAttrs a;
    a.str(138, "Time").str(296, s->idName.text, s->idName.length).buffer(285, &row.time).i32(103, 5)
        .i32(272, s->idFormatWidth).str(340, s->idFormatName.text, s->idFormatName.length);
    wybCall(data, 338, a);
  }
  if (r.season && mode == 3) {
    countColumn(data, "Cycle", hostStringFromMessage(MSG773_CYCLE), &row.cycle, obsWidth);
    countColumn(data, "Season", hostStringFromMessage(MSG773_SEASON), &row.season, seasonWidth);
  }
  if (r.predicted)
    numericColumn(data, "Predict", hostStringFromMessage(kSet, internal ? 1626 : 1620), &row.predict, 11, option);
  if (r.stdError && mode != 3) numericColumn(data, "Std", hostStringFromMessage(MSG773_STANDARD_ERROR_1621), &row.std, 9, option);
  if (r.lower && mode != 3)
    numericColumn(data, "Lower", hostStringFromMessageArg(MSG773_LOWER_LIMIT, 2, conf), &row.lower, 11, option);
  if (r.upper && mode != 3)
    numericColumn(data, "Upper", hostStringFromMessageArg(MSG773_UPPER_LIMIT, 2, conf), &row.upper, 11, option);
  if (r.actual && showActual) numericColumn(data, "Actual", hostStringFromMessage(MSG773_ACTUAL), &row.actual, 11, option);
  if (r.error && showActual && mode != 3)
    numericColumn(data, "Error", hostStringFromMessage(MSG773_ERROR), &row.error, 11, -1);
  wybCall(data, 298);

  WybObject* graphData = nullptr;
  WybAttrs b;
  b.object(0, nullptr).object(504, data).boolean(2640, internal == 1 && !s->print[kPrRange3]).host(339, path);
  b.dyn("ID", s->idName.text, s->idName.length).dyn("IDLABEL", s->idLabel.text, s->idLabel.length);
  b.dyn("IDFORMAT", s->idFormatText.text, s->idFormatText.length).dyn("IDTYPE", idType);
  b.dyn("Variable", s->varName.text, s->varName.length).dyn("VariableLabel", s->varLabel.text, s->varLabel.length);
  b.dyn("IntegerTime", integerTime).dynInt("Seasonality", s->seasonLength).dyn("Time", axis);
  b.dyn("Cycle", "Cycle").dyn("Season", "Season").dynReal("Confidence", confidence);
  b.dyn("ConfidenceLabel", confidenceLabel, confidenceLabelLength).dynCount("Lead", L);
  b.dynReal("First", first).dynReal("Last", last).dynReal("Horizon", horizon);
  b.place(784, &graphData);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);

  // One below the first number, because the loop adds 1 before it writes.
  row.obs = r.start + k;
  row.season = -1;
  row.cycle = 0;
  for (int32_t i = k; i < c; ++i) {
    ++row.obs;
    row.time = r.time ? r.time[i] : kMissing;
    row.actual = r.actual ? r.actual[i] : kMissing;
    if (r.season) {
      const int32_t v = r.season[i];
      // A cycle begins at season index 0 and also at the range's very first row, which may lie in
      // mid-season. Indexes 2, 3, 0, 1 from row 0 give cycles 1, 1, 2, 2 and seasons 3, 4, 1, 2.
      if (v == 0 || i == 0) ++row.cycle;
      row.season = v + 1;
    }
    const double p = r.predicted ? r.predicted[i] : kMissing;
    // Mode 2 keeps the limits for the lead and the one row before it. With 60 rows and lead 12,
    // rows 0 to 46 have none and row 47 is the first with them.
    if (mode == 2 && i < c - L - 1) {
      row.predict = p;
      row.lower = row.upper = kMissing;
    } else if (mode == 3 && i < c - L) {
      // In mode 3 the predictions are blanked too, so only the last L rows carry any.
      row.predict = row.lower = row.upper = kMissing;
    } else {
      row.predict = p;
      row.lower = r.lower ? r.lower[i] : kMissing;
      row.upper = r.upper ? r.upper[i] : kMissing;
    }
    row.error = r.error ? r.error[i] : kMissing;
    row.std = r.stdError ? r.stdError[i] : kMissing;
    wybCall(data, 329);
  }
  closeAndDeliver(s, data, output);
  // Set once the table is closed; call 422 filled graphData through its address.
  s->graphData = graphData;
}

}  // namespace qtx
