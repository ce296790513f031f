// Stacked components: how the members of a combined forecast add up over time.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "engine/output/eng_print_calls.h"
#include "host/context.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// Stacks the member forecasts of a combined model into bands, one set of rows per component, and
// draws them. Creation zeroes a running sum per time point and binds the columns to the fields of
// the shared row buffer, so each later row call sends whatever those fields hold. Each component
// call draws its band from the running sum and moves the sum on. Closing adds a last band for the
// combined forecast itself, then frees the sums and delivers the table. The plot comes after that,
// since it needs the graph data and the number of row sets.
int32_t widthOf(int32_t m) {
  int32_t w = 4;
  // 12000 passes 9999 but not 99999, so its width is 5. The limit is 64 bits wide because ten
  // nines do not fit in 32.
  for (int64_t limit = 9999; m > limit && w < 10; limit = limit * 10 + 9) ++w;
  return w;
}

void freeSums(OutputSession* s) {
  auto& t = s->stacked;
  if (t.sums && t.pool) hostPoolFree(t.pool, t.sums);
  t.sums = nullptr;
  // A zero count makes the row loops run no times once the sums are gone.
  t.sumCount = 0;
}

}  // namespace

void etabStackedComponentsCreate(OutputSession* s, int32_t internal, HostPool* pool, int32_t nameLength) {
  if (!active(s) || !(s->print[kPrComponents] || s->plot[kPlComponents])) return;
  auto& t = s->stacked;
  // Must come before the memset, which would wipe the pointer to the old sums.
  freeSums(s);
  std::memset(&t, 0, sizeof t);
  t.idLength = numMinInt(32, numMaxInt(1, numMaxInt(s->varName.length, nameLength)));
  const ResultRange& r = s->ranges[kRangeWhole];
  const int32_t n = r.count;
  // Leaving here keeps data null, which turns the later row, close and plot calls into no-ops.
  if (n < 1 || !pool) return;
  t.sums = static_cast<double*>(hostPoolAlloc(pool, static_cast<int64_t>(n) * 8, kPoolFlagsZero));
  if (!t.sums) {
    hostConditionReport(hostConditionPending());
    return;
  }
  std::memset(t.sums, 0, static_cast<size_t>(n) * 8);
  t.pool = pool;
  t.sumCount = n;
  // A time axis needs both the values and an ID name; otherwise points are numbered from 1.
  const bool timed = r.time && s->idName.length > 0;
  const int32_t F = s->fitCount;
  const double first = timed ? r.time[0] : 1;
  const double last = timed ? r.time[n - 1] : n;
  // The horizon is the first point after the fit: with 120 points and 108 fitted it is time[108].
  // If the fit covers all points, the last time is used.
  const double horizon = timed ? (F >= 0 && F < n ? r.time[F] : r.time[n - 1]) : s->observations + 1;
  const double* predicted[1] = {r.predicted};
  const int32_t option = r.predicted ? etabFormatOption(predicted, 1, n) : 84;

  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "StackedComponents", 1, internal, &objectName, &path);
  t.data = dataCreate(s, objectName, MSG773_COMPONENT_ESTIMATES);
  {
    WybAttrs a;
    a.str(138, "Obs").msg(296, MSG773_OBS_1710).buffer(285, &t.row.obs).i32(103, 4).i32(272, widthOf(n)).i32(270, 0);
    wybCall(t.data, 338, a);
  }
  if (timed) {
    WybAttrs a;
    a.str(138, "Time").str(296, s->idName.text, s->idName.length).buffer(285, &t.row.time).i32(103, 5)
        .i32(272, s->idFormatWidth).str(340, s->idFormatName.text, s->idFormatName.length);
    wybCall(t.data, 338, a);
  }
  for (auto [name, buffer] : {std::pair<const char*, double*>{"Y_lo", &t.row.low}, {"Y_hi", &t.row.high}}) {
    WybAttrs a;
    a.str(138, name).str(296, name).buffer(285, buffer).i32(103, 5).i32(272, 11).i32(270, option);
    wybCall(t.data, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "CompID").str(296, "Component ID").buffer(285, t.row.id).i32(103, 6).i32(289, t.idLength);
    wybCall(t.data, 338, a);
  }
  wybCall(t.data, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, t.data).boolean(2640, internal != 0 && !s->print[kPrRange3]).host(339, path);
  b.dyn("ID", s->idName.text, s->idName.length).dyn("IDLABEL", s->idLabel.text, s->idLabel.length);
  b.dyn("IDFORMAT", s->idFormatText.text, s->idFormatText.length).dyn("IDTYPE", timed ? "TIME" : "LINEAR");
  b.dyn("IntegerTime", timed ? "FALSE" : "TRUE");
  b.dyn("Variable", s->varName.text, s->varName.length).dyn("VariableLabel", s->varLabel.text, s->varLabel.length);
  b.dyn("Time", timed ? "Time" : "Obs").dynReal("First", first).dynReal("Last", last).dynReal("Horizon", horizon);
  // Hands over the address of graphData. The memset above made it null, so the plot is skipped
  // unless this call fills it.
  b.place(784, &t.graphData);
  wybCall(s->manager, 422, b);
  t.output = b.returned(0);
}

void etabStackedComponentsRow(OutputSession* s) {
  if (!active(s)) return;
  auto& t = s->stacked;
  const auto& c = s->component;
  // A component without points adds no rows and is not counted in rowSets.
  if (!t.data || !t.output || c.count < 1) return;
  int16_t length = 0;
  setText(length, t.row.id, c.name.text, c.name.length);
  // Raised before each row, so the first row carries start + 1.
  t.row.obs = c.start;
  // A component longer than the stack is cut to it.
  const int32_t n = numMinInt(c.count, t.sumCount);
  for (int32_t i = 0; i < n; ++i) {
    ++t.row.obs;
    t.row.time = c.time ? c.time[i] : kMissing;
    t.row.low = t.row.high = kMissing;
    if (c.estimate) {
      const double p = t.sums[i], e = c.estimate[i];
      if (numIsNonFinite(e)) {
        // A missing estimate draws a band of no height at the current sum and leaves the sum
        // alone, so later components stack as if it were zero.
        t.row.low = t.row.high = p;
      } else {
        const double sum = p + e;
        // With a sum of 10, an estimate of -3 gives a band from 7 to 10, and 7 is carried on. The
        // first component runs from its zero sum to its estimate.
        if (t.rowSets == 0 || sum > p) {
          t.row.low = p;
          t.row.high = sum;
        } else {
          t.row.low = sum;
          t.row.high = p;
        }
        t.sums[i] = sum;
      }
    }
    wybCall(t.data, 329);
  }
  ++t.rowSets;
}

void etabStackedComponentsClose(OutputSession* s) {
  if (!active(s)) return;
  auto& t = s->stacked;
  if (!t.data || !t.output) return;
  const ResultRange& r = s->ranges[kRangeWhole];
  int16_t length = 0;
  setText(length, t.row.id, s->varName.text, s->varName.length);
  t.row.obs = r.start;
  const int32_t n = numMinInt(r.count, t.sumCount);
  for (int32_t i = 0; i < n; ++i) {
    ++t.row.obs;
    t.row.time = r.time ? r.time[i] : kMissing;
    t.row.low = t.row.high = kMissing;
    if (r.predicted && !numIsNonFinite(r.predicted[i])) {
      const double v = r.predicted[i];
      t.row.high = v;
      // The band closes the gap up to the forecast: a forecast of 100 over a sum of 96 gives 96 to
      // 100. With a forecast of 90 both ends are 90.
      t.row.low = v > t.sums[i] ? t.sums[i] : v;
    }
    wybCall(t.data, 329);
  }
  ++t.rowSets;
  freeSums(s);
  closeAndDeliver(s, t.data, t.output);
}

void etabStackedComponentPlot(OutputSession* s) {
  if (!active(s) || s->plot[kPlNothing] || !s->plot[kPlComponents] || !s->stacked.graphData) return;
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "StackedComponentPlot", 2, 0, &objectName, &path);
  WybObject* list[2] = {s->stacked.graphData, s->variableFacts};
  char axis[40];
  const int32_t nameLength = numMinInt(s->varName.length, 32);
  std::memcpy(axis, s->varName.text, static_cast<size_t>(nameLength));
  // At most 32 + 7 = 39 characters are written, without a closing zero; the length is passed
  // along, cut to 32.
  std::memcpy(axis + nameLength, "(_ALL_)", 7);
  WybAttrs a;
  a.host(138, objectName).str(296, "StackedComponents").host(339, path).list(2829, list, s->variableFacts ? 2 : 1);
  a.str(311, "Title").msgArg(287, MSG773_COMPONENTS, s->varName.text, nameLength);
  a.dyn("yAxisLabel", axis, numMinInt(nameLength + 7, 32)).dynInt("NCompID", s->stacked.rowSets);
  wybCall(s->manager, 2826, a);
  // Cleared so that the same graph data is drawn once.
  s->stacked.graphData = nullptr;
}

}  // namespace qtx
