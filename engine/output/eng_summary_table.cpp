// The ForecastSummary table of a BY group: one block of rows per FORECAST variable with its
// forecasts by lead.
#include <cstdio>
#include <cstring>

#include "engine/output/eng_print_calls.h"
#include "host/context.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// Builds a forecast table with one column per lead and up to six rows per variable. Creation
// fetches the row labels, allocates one double per lead and binds each column to its own slot; a
// row call fills the slots and sends them. A variable without forecasts gets a row of missing
// values instead. Closing binds the template, delivers the table and frees the block. The calls
// that create and fill do nothing unless the summary is printed and the lead is positive.
bool gate(const OutputSession* s) { return active(s) && s->print[kPrSummary] && s->lead > 0; }

void freeBlock(OutputSession* s) {
  if (s->summary.values && s->pool) hostPoolFree(s->pool, s->summary.values);
  // Clearing the pointer lets creation and closing both call this without freeing the block twice.
  s->summary.values = nullptr;
  s->summary.lead = 0;
}

// Label of horizon column i: the time ID of the lead point, else "Lead i".
void* horizonLabel(const OutputSession* s, int32_t i) {
  const ResultRange& r = s->ranges[kRangeLead];
  // i counts from 1, hence time[i - 1]. Columns past the attached points, or with a missing time,
  // fall through to the numbered label.
  if (s->idName.length > 0 && r.time && i <= r.count && !numIsNonFinite(r.time[i - 1]))
    return timeLabel(s, r.time[i - 1]);
  char number[16];
  const int n = std::snprintf(number, sizeof number, "%d", i);
  return hostStringFromMessageArg(MSG773_LEAD_3020, n, number);
}

}  // namespace

namespace etab {

void* timeLabel(const OutputSession* s, double value) {
  char buffer[72];
  if (s->idFormatId > 0) {
    // A width outside 1 to 64 is replaced by 16, which keeps the formatted text inside the 72
    // characters.
    const int32_t width = s->idFormatWidth > 0 && s->idFormatWidth <= 64 ? s->idFormatWidth : 16;
    std::memset(buffer, ' ', sizeof buffer);
    hostFormatApply(value, -width, s->idFormatId, buffer);
    int32_t from = 0, n = width;
    while (from < n && buffer[from] == ' ') ++from;
    while (n > from && buffer[n - 1] == ' ') --n;
    // A format that yields only blanks falls through to the plain number, so the label is not
    // empty.
    if (n > from) return hostStringFromText(buffer + from, n - from);
  }
  // snprintf returns the full length even when it cuts the text, so the length is capped at the 71
  // characters present.
  const int n = std::snprintf(buffer, sizeof buffer, "%.*f", s->timeDecimals, value);
  return hostStringFromText(buffer, n > 0 ? (n < 72 ? n : 71) : 0);
}

}  // namespace etab

void etabForecastSummaryCreate(OutputSession* s, int32_t variableLength) {
  if (!gate(s)) return;
  auto& t = s->summary;
  // A table still open is delivered first, as its columns are bound to the block freed below.
  if (t.data) etabForecastSummaryClose(s);
  int32_t valueWidth = 1;
  static constexpr MessageRef kLabels[6] = {{MSG773_ACTUAL_3030}, {MSG773_FORECAST_3031},
                                            {MSG773_STANDARD_ERROR_3032}, {MSG773_LOWER_CONFIDENCE_LIMIT},
                                            {MSG773_UPPER_CONFIDENCE_LIMIT}, {MSG773_ERROR_3035}};
  for (int32_t i = 0; i < 6; ++i) {
    t.labels[i].length = static_cast<int16_t>(messageText(t.labels[i].text, kLabels[i]));
    // The value column must be as wide as the longest of the six labels.
    valueWidth = numMaxInt(valueWidth, t.labels[i].length);
  }
  // The horizon block belongs to this table: a later group with a longer lead gets its own.
  freeBlock(s);
  // Without a pool or a block no data object is made, and the row calls then return early.
  if (!s->pool) return;
  t.values = static_cast<double*>(hostPoolAlloc(s->pool, static_cast<int64_t>(s->lead) * 8, kPoolFlagsZero));
  if (!t.values) return;
  t.lead = s->lead;
  void* objectName = nullptr;
  etabObjectPathBuild(s, "ForecastSummary", 1, 0, &objectName, &t.path);
  WybAttrs c;
  c.cstr(143, "wyb").cstr(146, "data").object(144, nullptr).i32(148, -1).i32(336, 1).host(138, objectName)
      .msg(296, MSG773_FORECAST_SUMMARY);
  wybCall(s->manager, 147, c);
  t.data = c.returned(144);
  {
    WybAttrs a;
    a.str(138, "Variable").msg(296, MSG773_VARIABLE_3010).buffer(285, t.variable)
        .i32(289, numMaxInt(1, numMinInt(variableLength, 32))).i32(103, 6);
    wybCall(t.data, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "Value").msg(296, MSG773_VALUE_3011).buffer(285, t.value).i32(289, valueWidth).i32(103, 6);
    wybCall(t.data, 338, a);
  }
  for (int32_t i = 1; i <= t.lead; ++i) {
    char name[24];
    const int n = std::snprintf(name, sizeof name, "Horizon%d", i);
    // With a lead of 1 both tests hold, and first and last are both Horizon1.
    if (i == 1) setText(t.first.length, t.first.text, name, n);
    if (i == t.lead) setText(t.last.length, t.last.text, name, n);
    WybAttrs a;
    a.str(339, "Horizon").str(138, name, n).host(296, horizonLabel(s, i)).i32(103, 5).i32(272, 8).i32(270, 84)
        .buffer(285, &t.values[i - 1]);
    // The column keeps this address, so the block must stay in place until the table is closed.
    wybCall(t.data, 338, a);
  }
  wybCall(t.data, 298);
}

void etabForecastSummaryRow(OutputSession* s) {
  if (!gate(s) || !s->summary.data) return;
  auto& t = s->summary;
  const ResultRange& r = s->ranges[kRangeLead];
  if (!r.time) return;
  int16_t n = 0;
  setText(n, t.variable, s->varName.text, s->varName.length);
  // Takes the last points when there are more than columns: 15 points and 12 columns start at
  // index 3. With 8 points it starts at 0 and columns 9 to 12 are missing.
  const int32_t from = numMaxInt(0, r.count - t.lead);
  const double* vectors[6] = {r.actual, r.predicted, r.stdError, r.lower, r.upper, r.error};
  for (int32_t row = 0; row < 6; ++row) {
    // Without kPrDetail only the forecast row is sent. Vectors that were not attached give no row.
    if (!vectors[row] || (row != 1 && !s->print[kPrDetail])) continue;
    setText(n, t.value, t.labels[row].text, t.labels[row].length);
    // Uses the lead the table was made with, not the session's present lead, which may have
    // changed since.
    for (int32_t i = 0; i < t.lead; ++i) t.values[i] = from + i < r.count ? vectors[row][from + i] : kMissing;
    wybCall(t.data, 329);
  }
}

// Sends a single row under the forecast label, so the variable still appears in the table.
void etabForecastSummaryMissingRow(OutputSession* s, const char* name, int32_t length) {
  if (!gate(s) || !s->summary.data) return;
  auto& t = s->summary;
  int16_t n = 0;
  setText(n, t.variable, name, length);
  setText(n, t.value, t.labels[1].text, t.labels[1].length);
  for (int32_t i = 0; i < t.lead; ++i) t.values[i] = kMissing;
  wybCall(t.data, 329);
}

void etabForecastSummaryClose(OutputSession* s) {
  // Tests active and not gate, so an open table is still delivered after the lead has dropped to
  // zero.
  if (!active(s) || !s->summary.data) return;
  auto& t = s->summary;
  WybAttrs b;
  b.object(0, nullptr).object(504, t.data).host(339, t.path);
  b.dyn("First", t.first.text, t.first.length).dyn("Last", t.last.text, t.last.length).dynInt("Lead", t.lead);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  // Closed before the block is freed, because the columns point into it.
  closeAndDeliver(s, t.data, output);
  freeBlock(s);
}

}  // namespace qtx
