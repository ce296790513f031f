// The estimates of one model component over time: the ComponentEstimates table and its plot.
#include <cstring>

#include "engine/output/eng_print_calls.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// Digits needed for m, at least 4: 9999 gives 4 and 10000 gives 5. Ten digits hold the largest
// 32-bit value, and the 64-bit limit can grow past it without overflow.
int32_t widthOf(int32_t m) {
  int32_t w = 4;
  for (int64_t limit = 9999; m > limit && w < 10; limit = limit * 10 + 9) ++w;
  return w;
}

}  // namespace

// Keeps the data for etabComponentEstimatesWrite and etabComponentPlot. The six vectors are stored
// as pointers, so the caller must keep them alive until both have run. Vectors that are present
// must hold count values.
void etabComponentAttach(OutputSession* s, const char* name, int32_t nameLength, const char* label,
                         int32_t labelLength, const char* axis, int32_t axisLength, double level, int32_t count,
                         const double* time, const double* actual, const double* estimate, const double* stdError,
                         const double* lower, const double* upper) {
  if (!active(s) || !(s->print[kPrComponents] || s->plot[kPlComponents])) return;
  auto& c = s->component;
  std::memset(&c, 0, sizeof c);
  setText(c.name.length, c.name.text, name, name ? nameLength : 0);
  // A component without a label shows its name instead, in the table as well as in the plot title.
  if (label && labelLength > 0)
    setText(c.label.length, c.label.text, label, labelLength);
  else
    setText(c.label.length, c.label.text, c.name.text, c.name.length);
  setText(c.axis.length, c.axis.text, axis, axis ? axisLength : 0);
  s->level = level;
  etabConfidencePercent(level, s->confidence);
  c.count = count;
  c.start = s->obsOffset;
  c.time = time;
  c.actual = actual;
  c.estimate = estimate;
  c.stdError = stdError;
  c.lower = lower;
  c.upper = upper;
}

void etabComponentEstimatesWrite(OutputSession* s, int32_t internal) {
  if (!active(s) || !(s->print[kPrComponents] || s->plot[kPlComponents])) return;
  // Cleared before the count is tested, so that with no rows etabComponentPlot finds null and does
  // not draw data from an earlier component.
  s->graphData = nullptr;
  const auto& c = s->component;
  const int32_t n = c.count;
  if (n < 1) return;
  // A level of 0.05 gives 95; a non-finite level gives a missing percentage.
  const double confidence = numIsNonFinite(s->level) ? kMissing : (1 - s->level) * 100;
  // A time axis needs both the time vector and an ID name. Otherwise the rows are numbered and the
  // axis runs from 1 to n.
  const bool timed = c.time && s->idName.length > 0;
  const int32_t F = s->fitCount;
  const double first = timed ? c.time[0] : 1;
  const double last = timed ? c.time[n - 1] : n;
  // The index fitCount is the first period after the fitted ones: with 100 fitted of 112,
  // time[100] is the 101st. If it falls outside the vector, the last time is used. Without times,
  // it is the observation after the last one.
  const double horizon = timed ? (F >= 0 && F < n ? c.time[F] : c.time[n - 1]) : s->observations + 1;
  const char conf[3] = {s->confidence[0], s->confidence[1], 0};
  char confidenceLabel[257];
  int32_t confidenceLength = hostMessageTextGet(confidenceLabel, sizeof confidenceLabel, MSG773_CONFIDENCE_LIMITS, conf);
  // A negative length is treated as no text, and the upper bound keeps it within the buffer.
  confidenceLength = confidenceLength < 0 ? 0 : numMinInt(confidenceLength, 256);
  const double* scanned[4] = {c.actual, c.estimate, c.lower, c.upper};
  // One display option, worked out from these four vectors, is shared by the value columns. The
  // standard error uses it too but does not influence it.
  const int32_t option = etabFormatOption(scanned, 4, n);

  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "ComponentEstimates", 1, internal, &objectName, &path);
  WybObject* data = dataCreate(s, objectName, MSG773_COMPONENT_ESTIMATES);
  // The columns are bound to the addresses of these variables, so they must stay in scope until
  // the last row is sent.
  int32_t obs = 0;
  double time = 0, values[5];  // Estimate, Std, Lower, Upper, Actual
  {
    WybAttrs a;
    // The widest number to show is that of the last row, n plus the starting offset.
    a.str(138, "Obs").msg(296, MSG773_OBS_1710).buffer(285, &obs).i32(103, 4).i32(272, widthOf(n + c.start)).i32(270, 0);
    wybCall(data, 338, a);
  }
  if (timed) {
    WybAttrs a;
    a.str(138, "Time").str(296, s->idName.text, s->idName.length).buffer(285, &time).i32(103, 5)
        .i32(272, s->idFormatWidth).str(340, s->idFormatName.text, s->idFormatName.length);
    wybCall(data, 338, a);
  }
  const double* vectors[5] = {c.estimate, c.stdError, c.lower, c.upper, c.actual};
  static constexpr const char* kNames[5] = {"Estimate", "Std", "Lower", "Upper", "Actual"};
  static constexpr int32_t kWidths[5] = {11, 9, 11, 11, 11};
  // The estimate's label is the component's own.
  static constexpr MessageRef kLabels[5] = {{}, {MSG773_STANDARD_ERROR_1721}, {MSG773_LOWER_LIMIT_1722},
                                            {MSG773_UPPER_LIMIT_1723}, {MSG773_ACTUAL_1724}};
  for (int32_t k = 0; k < 5; ++k) {
    // A missing vector gets no column at all. The arrays of names, widths, labels and values share
    // the index k, so their order must stay the same.
    if (!vectors[k]) continue;
    WybAttrs a;
    a.str(138, kNames[k]);
    if (k == 0)
      a.str(296, c.label.text, c.label.length);
    else if (k == 2 || k == 3)
      a.msgArg(296, kLabels[k].set, kLabels[k].number, conf, 2);
    else
      a.msg(296, kLabels[k].set, kLabels[k].number);
    a.buffer(285, &values[k]).i32(103, 5).i32(272, kWidths[k]).i32(270, option);
    wybCall(data, 338, a);
  }
  wybCall(data, 298);
  WybObject* graphData = nullptr;
  WybAttrs b;
  b.object(0, nullptr).object(504, data).boolean(2640, internal == 1 && !s->print[kPrRange3]).host(339, path);
  b.dyn("ID", s->idName.text, s->idName.length).dyn("IDLABEL", s->idLabel.text, s->idLabel.length);
  b.dyn("IDFORMAT", s->idFormatText.text, s->idFormatText.length).dyn("IDTYPE", timed ? "TIME" : "LINEAR");
  b.dyn("IntegerTime", timed ? "FALSE" : "TRUE");
  b.dyn("Variable", s->varName.text, s->varName.length).dyn("VariableLabel", s->varLabel.text, s->varLabel.length);
  // Names the column that holds the horizontal axis. It has to follow the same test as the columns
  // above, since Time is defined only when timed is true.
  b.dyn("Time", timed ? "Time" : "Obs").dynReal("Confidence", confidence);
  b.dyn("ConfidenceLabel", confidenceLabel, confidenceLength).dynInt("Lead", s->seriesLead);
  b.dynReal("First", first).dynReal("Last", last).dynReal("Horizon", horizon);
  b.dyn("Component", c.name.text, c.name.length);
  b.place(784, &graphData);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  for (int32_t i = 0; i < n; ++i) {
    // Row numbers continue from the offset: with a start of 24 the first row is 25.
    obs = c.start + i + 1;
    time = c.time ? c.time[i] : kMissing;
    // Filling the bound variables comes first, then the call that sends the row, which carries no
    // values of its own.
    for (int32_t k = 0; k < 5; ++k) values[k] = vectors[k] ? vectors[k][i] : kMissing;
    wybCall(data, 329);
  }
  closeAndDeliver(s, data, output);
  s->graphData = graphData;
}

void etabComponentPlot(OutputSession* s) {
  if (!active(s) || s->plot[kPlNothing] || !s->plot[kPlComponents]) return;
  // Builds the data object first, with internal set to 1, and picks it up from graphData.
  etabComponentEstimatesWrite(s, 1);
  if (!s->graphData) return;
  const auto& c = s->component;
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "ComponentEstimatesPlot", 2, 0, &objectName, &path);
  // The facts object is optional, so the list is passed with a length of 2 or 1.
  WybObject* list[2] = {s->graphData, s->variableFacts};
  WybAttrs a;
  a.host(138, objectName).str(296, c.label.text, c.label.length).host(339, path)
      .list(2829, list, s->variableFacts ? 2 : 1);
  a.dyn("Title", c.label.text, c.label.length).dyn("yAxisLabel", c.axis.text, c.axis.length);
  wybCall(s->manager, 2826, a);
  // The data object serves this one plot; clearing the pointer keeps a later plot from using it
  // again.
  s->graphData = nullptr;
}

}  // namespace qtx
