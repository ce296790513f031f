/*
 * Draws a delivered graph as one SVG text. renderGraphSvg guards the floating-point state and
 * calls drawGraph, which picks a builder by the graph's name; the builder reads columns and
 * dynamics through Source and fills a Chart with bands, bars, needles and lines in data units.
 * drawChart then settles the ranges, chooses ticks, maps the data to pixels and writes the
 * elements, which svgOf or panel wraps into a document. Missing values travel through all these
 * steps as non-finite numbers and show up as gaps. Apart from the floating-point environment,
 * nothing is shared between two calls.
 */
#include "platform/output/graphs.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <map>

#include "numeric/basics.h"
#include "platform/formats/dates.h"
#include "platform/formats/formats.h"
#include "platform/output/stats.h"

namespace qtx::platform::output {

std::string xmlEscape(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size() + 8);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': case '\n': case '\r': out += static_cast<char>(c); break;
        default:
          if (c < 0x20 || c == 0x7f) out += kReplacement;
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence of a character XML allows is kept; anything else is replaced.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok) {
      // The smallest code point per length refuses overlong forms: the bytes C0 AF would decode to
      // 0x2F, below the 0x80 that two bytes must reach. Surrogates and the two noncharacters are
      // outside what XML allows. The index is 2, 3 or 4 here, since ok already implies a known
      // length.
      const uint32_t mins[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= mins[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
    }
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += kReplacement;
      // Only the first byte of a bad sequence is skipped, so a valid character that starts right
      // after it is still kept.
      ++i;
    }
  }
  return out;
}

namespace {

constexpr double kPi = 3.141592653589793;

// Coordinates to a tenth of a pixel, "640" for 640.0: a report of thousands of graphs is
// mostly these numbers.
std::string num(double v) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string out(buf, static_cast<size_t>(std::max(n, 0)));
  // The length is tested so that only a real ".0" ending goes. A value such as -0.04 prints as
  // "-0.0", is cut to "-0" and then loses its sign, so equal positions have equal text.
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  if (out == "-0") out = "0";
  return out;
}

// False for infinities as well as for missing values; the rest of the drawing relies on this one
// test to leave a point out.
bool finite(double v) { return !numIsNonFinite(v); }

// Path data with each point after the first of a stretch relative to the one before, in tenths
// of a pixel: the long lines of a report are half as many bytes. The steps are taken between
// rounded points, so that rounding never adds up along a line.
class PathData {
 public:
  // Starts a stretch at an absolute position. It has to come before the first line and again after
  // close: close takes the SVG pen back to the start of the shape, while at_ still holds the last
  // point drawn.
  void move(double x, double y) {
    at_ = {tenths(x), tenths(y)};
    d_ += "M" + text(at_[0]) + " " + text(at_[1]);
    drawing_ = false;
  }
  void line(double x, double y) {
    const long long nx = tenths(x), ny = tenths(y);
    // The command letter is written once per stretch; further pairs of numbers after an "l"
    // continue it in SVG path syntax.
    if (!drawing_) d_ += "l";
    // Steps are differences of whole tenths. From 10.04 to 10.08 the points are 100 and 101
    // tenths, so the step is written as "0.1"; rounding the raw difference of 0.04 would give 0
    // and lose the movement.
    add(text(nx - at_[0]), !drawing_);
    add(text(ny - at_[1]), false);
    at_ = {nx, ny};
    drawing_ = true;
  }
  void close() {
    d_ += "Z";
    drawing_ = false;
  }
  const std::string& str() const { return d_; }
  bool empty() const { return d_.empty(); }

 private:
  static long long tenths(double v) { return std::llround(v * 10); }
  static std::string text(long long t) {
    // The sign is written apart from the digits because whole division loses it: -5 tenths divide
    // to 0, yet the text has to be "-0.5".
    std::string out = t < 0 ? "-" : "";
    const long long a = t < 0 ? -t : t;
    out += std::to_string(a / 10);
    if (a % 10) out += "." + std::to_string(a % 10);
    return out;
  }
  // A minus sign parts two numbers by itself.
  void add(const std::string& number, bool first) {
    if (!first && number[0] != '-') d_ += ' ';
    d_ += number;
  }
  std::string d_;
  std::array<long long, 2> at_{};
  bool drawing_ = false;
};

// A curve, or dots when markers is set. Both vectors run in parallel: y is read at the indexes of
// x, so it has to be at least as long. Builders fill these structs by position, so the order of
// the fields matters.
struct Line {
  std::vector<double> x, y;
  std::string color = "#1f5fa8";
  bool markers = false;
  bool dashed = false;
  double widthPx = 1.6;
};
// The area between lo and hi over x, with the three vectors in parallel. A point missing in one of
// them splits the area into separate shapes.
struct Band {
  std::vector<double> x, lo, hi;
  std::string color = "#9cc3e6";
};
// One upright stroke per point, from base to y, for values that are read one by one rather than as
// a curve.
struct Needles {
  std::vector<double> x, y;
  double base = 0;
  std::string color = "#1f5fa8";
};
// Upright bars between x0 and x1 that stand on zero, or hang from it when y is negative; y sets
// the number of bars.
struct Bars {
  std::vector<double> x0, x1, y;
  std::string color = "#9cc3e6";
};

// The hand-over between the builders and drawChart, in data units throughout. What is drawn later
// covers what came before: bands, bars, reference lines, needles, lines, then the note. hrefs are
// levels on the y axis and vrefs are positions on the x axis. The fixed limits count only when
// their flag is set; otherwise the data and the reference lines decide the range.
struct Chart {
  std::string title, xLabel, yLabel, note;
  std::vector<Band> bands;
  std::vector<Bars> bars;
  std::vector<Needles> needles;
  std::vector<Line> lines;
  std::vector<double> hrefs, vrefs;
  std::vector<stats::AxisTick> xTicks, topTicks;  // given ticks; empty: chosen here
  CellFormat xFormat;                            // labels of chosen x ticks
  std::vector<double> xPoints;                   // time values of the rows: ticks fall on them
  bool fixY = false;
  double yMin = 0, yMax = 1;
  bool fixX = false;
  double xMin = 0, xMax = 1;
};

// Ticks of a date (days) or datetime (seconds) axis on round calendar periods: the first
// of the days, weeks, months, quarters or years that give at most `target` ticks over
// [lo, hi]. Empty when the span is under two days or the values are not dates. Week ticks fall
// on Mondays, or for weekly data on the weekday of its periods (`first`, a day of the data).
std::vector<double> calendarTicks(double lo, double hi, bool seconds, int target, double spacing, double first) {
  std::vector<double> out;
  if (!finite(lo) || !finite(hi) || !(hi > lo)) return out;
  const double scale = seconds ? static_cast<double>(dates::kSecondsPerDay) : 1.0;
  // All the work below is in whole days; a datetime is divided by the seconds of a day here, and
  // its ticks are multiplied back at the end.
  const double dlo = std::floor(lo / scale), dhi = std::floor(hi / scale);
  if (dlo < dates::kFirstDay || dhi > dates::kLastDay || dhi - dlo < 2) return out;
  const auto start = static_cast<int64_t>(dlo), last = static_cast<int64_t>(dhi);
  // Day 0 (1 January 1960) was a Friday: Mondays are day 3 of the week counted from it.
  int64_t weekday = 3;
  // The remainder is made positive because days before 1960 are negative: day -3 gives -3, then 4,
  // the same weekday as day 4. The size limit keeps the conversion to an integer within range.
  if (spacing >= 7 && finite(first) && std::fabs(first) < 1e9) weekday = ((static_cast<int64_t>(std::floor(first)) % 7) + 7) % 7;
  struct Step {
    int days, months;
  };
  // Ordered from fine to coarse, since the first step that fits is taken. Each entry uses either
  // days or months, never both, because months differ in length.
  static constexpr Step kSteps[] = {{1, 0},  {2, 0},  {7, 0},   {14, 0},  {0, 1},   {0, 2},   {0, 3},
                                    {0, 6},  {0, 12}, {0, 24},  {0, 60},  {0, 120}, {0, 240}, {0, 600},
                                    {0, 1200}};
  // Quarterly data whose shortest step is 90 days have a limit of 81: two months count as 56 days
  // and are passed over, three count as 84 and are tried. From 1 January 2020 to 31 December 2021
  // with a target of 8, single months give 24 ticks, pairs 12 and quarters 8, so monthly data get
  // quarters.
  for (const Step& st : kSteps) {
    // No finer than the periods of the data themselves.
    if ((st.days > 0 ? st.days : st.months * 28.0) < spacing * 0.9) continue;
    std::vector<double> t;
    if (st.days > 0) {
      // Week ticks on the data's own weekday, so that each falls under a period, not a day beside it.
      int64_t d = start;
      if (st.days >= 7)
        while (((d % 7) + 7) % 7 != weekday) ++d;
      // Stops at one tick over the target, which is enough for the test below to reject the step
      // without filling a list for a span of centuries.
      for (; d <= last && static_cast<int>(t.size()) <= target; d += st.days) t.push_back(static_cast<double>(d));
    } else {
      const dates::Ymd y = dates::civilFromDays(start);
      // Months are counted in one running number so that steps cross years freely. 15 March 2020
      // gives 2020 * 12 + 2 = 24242; as it is not the first of the month, the count moves on to
      // 24243, April, which is already a quarter start because 3 divides it.
      int64_t m = y.year * 12 + (y.month - 1);
      if (y.day != 1) ++m;
      // Align to the step: quarters on January, April, ...; decades on years ending in 0.
      while (((m % st.months) + st.months) % st.months != 0) ++m;
      for (; static_cast<int>(t.size()) <= target; m += st.months) {
        const int64_t d = dates::daysFromCivil(m / 12, static_cast<int>(m % 12) + 1, 1);
        if (d > last) break;
        t.push_back(static_cast<double>(d));
      }
    }
    // A single tick gives no sense of scale, so two are required. When no step qualifies, the
    // empty list sends the caller on to its other ways of choosing ticks.
    if (static_cast<int>(t.size()) <= target && t.size() >= 2) {
      for (double& v : t) v *= scale;
      return t;
    }
  }
  return out;
}

// A value that is missing or infinite leaves the range as it was, so callers may pass raw column
// values.
void extend(double v, double* lo, double* hi) {
  if (!finite(v)) return;
  *lo = std::min(*lo, v);
  *hi = std::max(*hi, v);
}

// Round steps of 1, 2, 5 or 10 times a power of ten. For 0 to 100 with target 6 the raw step is
// 16.7, the power 10 and the ratio 1.67, so the step is 20 and the ticks are 0, 20, up to 100. The
// target is a guide rather than a limit. A range without extent gives its low end alone.
std::vector<double> niceTicks(double lo, double hi, int target) {
  std::vector<double> t;
  double range = hi - lo;
  if (!(range > 0) || !finite(range)) return {lo};
  double raw = range / std::max(target, 1);
  double p10 = std::pow(10.0, std::floor(std::log10(raw)));
  double f = raw / p10;
  double step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * p10;
  // The small allowance keeps a tick that rounding has pushed just past lo; the matching one in
  // the loop does the same at hi.
  double start = std::ceil(lo / step - 1e-9) * step;
  for (int i = 0; i < 100; ++i) {
    // Each tick is computed from the start instead of by repeated addition, so errors do not build
    // up. A residue such as 1e-17 at zero is set to 0, or it would be printed as the label.
    double v = start + i * step;
    if (v > hi + step * 1e-9) break;
    t.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  }
  return t;
}

// Without a format name the general form with six significant digits is used: 0.25 stays "0.25"
// and 1234567 becomes "1.23457e+06".
std::string tickText(double v, const CellFormat& format) {
  if (!format.name.empty()) return formatCell(v, format);
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%g", v);
  return std::string(buf, static_cast<size_t>(std::max(n, 0)));
}

// The chart's drawing inside the box (ox, oy, w, h) as SVG elements.
std::string drawChart(const Chart& c, double ox, double oy, double w, double h) {
  // The limits start inverted, so the first value sets both of them, and an axis that met no value
  // can still be told by low being above high.
  double xlo = 1e300, xhi = -1e300, ylo = 1e300, yhi = -1e300;
  for (const Band& b : c.bands)
    for (size_t i = 0; i < b.x.size(); ++i) {
      extend(b.x[i], &xlo, &xhi);
      if (finite(b.lo[i]) && finite(b.hi[i])) { extend(b.lo[i], &ylo, &yhi); extend(b.hi[i], &ylo, &yhi); }
    }
  // Zero is counted into the y range along with each bar, because bars start there; without it
  // bars of 50 to 60 would have their foot outside the plot.
  for (const Bars& b : c.bars)
    for (size_t i = 0; i < b.y.size(); ++i) { extend(b.x0[i], &xlo, &xhi); extend(b.x1[i], &xlo, &xhi); extend(b.y[i], &ylo, &yhi); extend(0, &ylo, &yhi); }
  for (const Needles& nd : c.needles)
    for (size_t i = 0; i < nd.x.size(); ++i) { extend(nd.x[i], &xlo, &xhi); extend(nd.y[i], &ylo, &yhi); extend(nd.base, &ylo, &yhi); }
  // The x of a point counts only when its y is present, so periods without a value at either end
  // do not stretch the axis for this line.
  for (const Line& l : c.lines)
    for (size_t i = 0; i < l.x.size(); ++i)
      if (finite(l.y[i])) { extend(l.x[i], &xlo, &xhi); extend(l.y[i], &ylo, &yhi); }
  for (double v : c.hrefs) extend(v, &ylo, &yhi);
  for (double v : c.vrefs) extend(v, &xlo, &xhi);
  // Fixed limits replace what the data gave, so values may now lie outside the range; the drawing
  // below clamps or skips them.
  if (c.fixY) { ylo = c.yMin; yhi = c.yMax; }
  if (c.fixX) { xlo = c.xMin; xhi = c.xMax; }
  // An axis without values gets 0 to 1, so that a chart with only a title and a note still has a
  // frame. This has to come before the widening, which would take inverted limits for a flat axis.
  if (xlo > xhi) { xlo = 0; xhi = 1; }
  if (ylo > yhi) { ylo = 0; yhi = 1; }
  // A flat axis is widened by a share of its value: one unit is lost at or above 2^53.
  auto widen = [](double& lo, double& hi) {
    if (hi > lo) return;
    const double d = std::max(1.0, std::fabs(lo) * 0.01);
    lo -= d;
    hi += d;
  };
  // Both divisions by the range in X and Y depend on this step. A single value of 5 becomes 4 to
  // 6, and one of 1000 becomes 990 to 1010.
  widen(xlo, xhi);
  widen(ylo, yhi);
  // Room is added so that extreme points do not lie on the frame. Fixed axes are left exact: a
  // correlation axis ends at -1 and 1.
  if (!c.fixY) {
    double pad = (yhi - ylo) * 0.05;
    ylo -= pad;
    yhi += pad;
  }
  if (!c.fixX) {
    double pad = (xhi - xlo) * 0.02;
    xlo -= pad;
    xhi += pad;
  }
  // Values whose span is beyond what doubles hold (near the largest ones) cannot be placed.
  for (double v : {xlo, xhi, ylo, yhi, xhi - xlo, yhi - ylo})
    if (!finite(v))
      return "<g><text x=\"" + num(ox + w / 2) + "\" y=\"" + num(oy + h / 2) +
             "\" text-anchor=\"middle\" font-size=\"13\">" + xmlEscape(c.title) +
             ": the values are too large to be drawn.</text></g>";
  // The margins hold the texts written outside the frame: tick labels and the turned axis label on
  // the left, the title above, tick labels and the axis label below. Ticks along the top take 18
  // pixels more for their own labels.
  const double left = ox + 62, right = ox + w - 16, top = oy + 34 + (c.topTicks.empty() ? 0 : 18), bottom = oy + h - 46;
  // X limits its argument to the range itself.
  auto X = [&](double v) { return left + (std::clamp(v, xlo, xhi) - xlo) / (xhi - xlo) * (right - left); };
  // SVG counts y downwards, so larger values are taken away from bottom. Unlike X, it does not
  // limit its argument: data values go through clampY first, while ticks and reference lines are
  // inside the range already.
  auto Y = [&](double v) { return bottom - (v - ylo) / (yhi - ylo) * (bottom - top); };
  auto clampY = [&](double v) { return std::clamp(v, ylo, yhi); };
  std::string s;
  s += "<g>";
  s += "<text x=\"" + num(ox + w / 2) + "\" y=\"" + num(oy + 18) + "\" text-anchor=\"middle\" font-size=\"14\" font-weight=\"bold\">" +
       xmlEscape(c.title) + "</text>";
  s += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(right - left) + "\" height=\"" + num(bottom - top) +
       "\" fill=\"#fbfbfb\" stroke=\"#999\"/>";
  // Axes and ticks.
  // Lines of one kind are one path: a page of many graphs lays out far fewer elements.
  std::string grid;
  for (double t : niceTicks(ylo, yhi, 6)) {
    grid += "M" + num(left) + " " + num(Y(t)) + "H" + num(right);
    s += "<text x=\"" + num(left - 6) + "\" y=\"" + num(Y(t) + 4) + "\" text-anchor=\"end\" font-size=\"11\">" + xmlEscape(tickText(t, {})) + "</text>";
  }
  if (!grid.empty()) s += "<path d=\"" + grid + "\" stroke=\"#e3e3e3\"/>";
  // Four sources of ticks are tried in turn, each only when the list is still empty: ticks given
  // with the chart, calendar periods, the data's own positions, and round numbers.
  std::vector<stats::AxisTick> xt = c.xTicks;
  if (xt.empty() && !c.xPoints.empty()) {
    // Dates tick on round periods of the calendar (months, quarters, years).
    const formats::Category category = formats::categoryOf(c.xFormat.name);
    if (category == formats::Category::Date || category == formats::Category::Datetime) {
      const bool seconds = category == formats::Category::Datetime;
      std::vector<double> pts;
      for (double v : c.xPoints)
        if (finite(v)) pts.push_back(seconds ? v / dates::kSecondsPerDay : v);
      std::sort(pts.begin(), pts.end());
      // Repeated times are ignored, since a step of zero says nothing about the period. Datetimes
      // were turned into days above, so the result is in the unit calendarTicks expects.
      double spacing = 0;  // the shortest step between the data's periods, in days
      for (size_t i = 1; i < pts.size(); ++i)
        if (pts[i] > pts[i - 1] && (spacing == 0 || pts[i] - pts[i - 1] < spacing)) spacing = pts[i] - pts[i - 1];
      const double first = pts.empty() ? kMissing : pts.front();
      for (double t : calendarTicks(xlo, xhi, seconds, 8, spacing, first)) xt.push_back({t, tickText(t, c.xFormat)});
    }
  }
  if (xt.empty() && !c.xPoints.empty()) {
    // Time axes tick on the periods themselves, every k-th of them with k a round count.
    std::vector<double> pts;
    for (double v : c.xPoints)
      if (finite(v)) pts.push_back(v);
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    // Takes the smallest listed step that leaves about seven labels. With 30 positions, 4 * 7 = 28
    // is too few and 6 * 7 = 42 is enough, so every sixth one is labelled, five in all. Beyond the
    // longest listed step the count is doubled until it is enough.
    size_t k = 1;
    for (size_t step : {1, 2, 3, 4, 6, 12, 24, 36, 48, 60, 120, 240, 360, 480, 600, 1200})
      if ((k = step) * 7 >= pts.size()) break;
    while (k * 7 < pts.size()) k *= 2;
    for (size_t i = 0; i < pts.size(); i += k) xt.push_back({pts[i], tickText(pts[i], c.xFormat)});
  }
  if (xt.empty())
    for (double t : niceTicks(xlo, xhi, 7)) xt.push_back({t, tickText(t, c.xFormat)});
  // Given tick positions are rounded ("3.142" for pi): a little beyond the range still counts.
  const double slack = (xhi - xlo) * 1e-3;
  // Ticks that were handed over may lie outside a fixed range; they are left out, since X would
  // otherwise pile them up at the edge.
  auto onAxis = [&](double v) { return finite(v) && v >= xlo - slack && v <= xhi + slack; };
  // A label centred on a tick near either end of the axis would reach past the graph's edge
  // ("JAN1980" at the last month): it moves inward, at about 7 pixels a character.
  auto labelX = [&](double at, const std::string& label) {
    // "JAN1980" has seven characters, so half its width is taken as 24.5 pixels. In a box 640 wide
    // its centre may lie at most at 640 - 2 - 24.5 = 613.5, though the plot reaches 624. Only the
    // text moves; the tick mark stays on its value.
    const double half = 3.5 * static_cast<double>(label.size());
    return std::max(ox + 2 + half, std::min(at, ox + w - 2 - half));
  };
  std::string marks;
  for (const auto& t : xt) {
    if (!onAxis(t.value)) continue;
    marks += "M" + num(X(t.value)) + " " + num(bottom) + "v5";
    s += "<text x=\"" + num(labelX(X(t.value), t.label)) + "\" y=\"" + num(bottom + 17) + "\" text-anchor=\"middle\" font-size=\"11\">" + xmlEscape(t.label) + "</text>";
  }
  for (const auto& t : c.topTicks) {
    if (!onAxis(t.value)) continue;
    marks += "M" + num(X(t.value)) + " " + num(top) + "v-5";
    s += "<text x=\"" + num(labelX(X(t.value), t.label)) + "\" y=\"" + num(top - 8) + "\" text-anchor=\"middle\" font-size=\"11\">" + xmlEscape(t.label) + "</text>";
  }
  if (!marks.empty()) s += "<path d=\"" + marks + "\" stroke=\"#555\"/>";
  s += "<text x=\"" + num((left + right) / 2) + "\" y=\"" + num(oy + h - 10) + "\" text-anchor=\"middle\" font-size=\"12\">" + xmlEscape(c.xLabel) + "</text>";
  s += "<text transform=\"translate(" + num(ox + 14) + "," + num((top + bottom) / 2) + ") rotate(-90)\" text-anchor=\"middle\" font-size=\"12\">" +
       xmlEscape(c.yLabel) + "</text>";
  // Bands: one closed shape per stretch where both limits are present, all of a band in one path.
  for (const Band& b : c.bands) {
    // The outer loop first skips points where something is missing, then takes the longest run
    // that is complete. An incomplete point therefore leaves a hole, and the path is never carried
    // across it.
    PathData d;
    size_t i = 0;
    while (i < b.x.size()) {
      while (i < b.x.size() && !(finite(b.x[i]) && finite(b.lo[i]) && finite(b.hi[i]))) ++i;
      size_t j = i;
      while (j < b.x.size() && finite(b.x[j]) && finite(b.lo[j]) && finite(b.hi[j])) ++j;
      if (j > i) {
        // The outline runs along the upper limit from left to right and returns along the lower
        // one, so the closed shape does not cross itself.
        d.move(X(b.x[i]), Y(clampY(b.hi[i])));
        for (size_t k = i + 1; k < j; ++k) d.line(X(b.x[k]), Y(clampY(b.hi[k])));
        for (size_t k = j; k > i; --k) d.line(X(b.x[k - 1]), Y(clampY(b.lo[k - 1])));
        d.close();
      }
      i = j;
    }
    if (!d.empty()) s += "<path d=\"" + d.str() + "\" fill=\"" + b.color + "\" fill-opacity=\"0.55\" stroke=\"none\"/>";
  }
  for (const Bars& b : c.bars) {
    std::string d;
    for (size_t i = 0; i < b.y.size(); ++i) {
      if (!finite(b.y[i])) continue;
      // For a positive value y0 is the top of the bar and y1 the zero level; for a negative one y0
      // is the zero level and y1 the bottom. The height is therefore y1 - y0 in both cases.
      double y0 = Y(clampY(std::max(b.y[i], 0.0))), y1 = Y(clampY(std::min(b.y[i], 0.0)));
      // A bar is at least half a pixel wide, so that very narrow intervals remain visible.
      const std::string width = num(std::max(X(b.x1[i]) - X(b.x0[i]), 0.5));
      d += "M" + num(X(b.x0[i])) + " " + num(y0) + "h" + width + "v" + num(std::max(y1 - y0, 0.0)) + "h-" + width + "Z";
    }
    if (!d.empty()) s += "<path d=\"" + d + "\" fill=\"" + b.color + "\" stroke=\"#567\"/>";
  }
  // Only a fixed axis can leave a reference line outside, as the other ranges were stretched to
  // hold it. Such a line is dropped rather than moved to the edge, where it would show a wrong
  // level.
  for (double v : c.hrefs)
    if (finite(v) && v >= ylo && v <= yhi)
      s += "<line x1=\"" + num(left) + "\" x2=\"" + num(right) + "\" y1=\"" + num(Y(v)) + "\" y2=\"" + num(Y(v)) + "\" stroke=\"#b22\" stroke-dasharray=\"4 3\"/>";
  for (double v : c.vrefs)
    if (finite(v) && v >= xlo && v <= xhi)
      s += "<line x1=\"" + num(X(v)) + "\" x2=\"" + num(X(v)) + "\" y1=\"" + num(top) + "\" y2=\"" + num(bottom) + "\" stroke=\"#555\" stroke-dasharray=\"6 4\"/>";
  // A needle needs both x and y; its ends are limited to the range separately, so a value beyond a
  // fixed axis is drawn up to the frame.
  for (const Needles& nd : c.needles) {
    std::string d;
    for (size_t i = 0; i < nd.x.size(); ++i)
      if (finite(nd.x[i]) && finite(nd.y[i])) d += "M" + num(X(nd.x[i])) + " " + num(Y(clampY(nd.base))) + "V" + num(Y(clampY(nd.y[i])));
    if (!d.empty()) s += "<path d=\"" + d + "\" stroke=\"" + nd.color + "\" stroke-width=\"2\" fill=\"none\"/>";
  }
  for (const Line& l : c.lines) {
    PathData d;
    // A missing point lifts the pen and the next present one starts a new stretch, so a gap in the
    // data is not bridged by a straight line.
    bool pen = false;
    for (size_t i = 0; i < l.x.size(); ++i) {
      if (!finite(l.x[i]) || !finite(l.y[i])) { pen = false; continue; }
      if (pen) d.line(X(l.x[i]), Y(clampY(l.y[i])));
      else d.move(X(l.x[i]), Y(clampY(l.y[i])));
      pen = true;
    }
    if (!d.empty() && !l.markers)
      s += "<path d=\"" + d.str() + "\" stroke=\"" + l.color + "\" stroke-width=\"" + num(l.widthPx) + "\" fill=\"none\"" +
           (l.dashed ? " stroke-dasharray=\"5 3\"" : "") + "/>";
    // Markers are dots: round caps of empty strokes, all of a line in one path.
    if (l.markers) {
      // With markers the points are not joined; each one is a stroke without length whose round
      // cap makes the dot, which also shows single values between gaps.
      std::string dots;
      for (size_t i = 0; i < l.x.size(); ++i)
        if (finite(l.x[i]) && finite(l.y[i])) dots += "M" + num(X(l.x[i])) + " " + num(Y(clampY(l.y[i]))) + "h0";
      if (!dots.empty())
        s += "<path d=\"" + dots + "\" stroke=\"" + l.color + "\" stroke-width=\"4.4\" stroke-linecap=\"round\" fill=\"none\"/>";
    }
  }
  if (!c.note.empty())
    s += "<text x=\"" + num(right - 4) + "\" y=\"" + num(top + 14) + "\" text-anchor=\"end\" font-size=\"11\" fill=\"#444\">" + xmlEscape(c.note) + "</text>";
  s += "</g>";
  return s;
}

// The label is escaped here, but body is inserted as it is and must already be finished SVG with
// its texts escaped. The title element names the picture for tooltips and screen readers.
std::string svgOf(const std::string& label, const std::string& body, double w, double h) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(w) + "\" height=\"" + num(h) + "\" viewBox=\"0 0 " + num(w) + " " + num(h) +
         "\" font-family=\"sans-serif\" role=\"img\"><title>" + xmlEscape(label) + "</title>" + body + "</svg>";
}

// --- reading the data handed over ------------------------------------------------------------

struct Source {
  const BoundTable* bound = nullptr;
  const Table* table = nullptr;
  std::string dyn(const std::string& name) const {
    const Value* v = bound ? bound->dynamic(name) : nullptr;
    return v && v->isText() ? v->text : std::string();
  }
  double dynNumber(const std::string& name) const {
    const Value* v = bound ? bound->dynamic(name) : nullptr;
    return v && v->isNumber() ? v->number : kMissing;
  }
  bool has(const std::string& col) const { return table && table->columnIndex(col) >= 0; }
  // Gives one value for each row even when the column is absent or holds text; such a column comes
  // back filled with missing values. Builders rely on this when they index several columns by the
  // same row.
  std::vector<double> col(const std::string& name) const {
    if (!table) return {};
    std::vector<double> v = table->numbers(name);
    if (v.empty()) v.assign(table->rows.size(), kMissing);
    return v;
  }
  size_t rows() const { return table ? table->rows.size() : 0; }
  // A column's label, else its name.
  std::string label(const std::string& col) const {
    const int c = table ? table->columnIndex(col) : -1;
    if (c < 0) return col;
    const std::string& l = table->columns[static_cast<size_t>(c)].label;
    return l.empty() ? col : l;
  }
};

// Occurrences count from 0 among the dynamics of that name, so 1 asks for the second one. The
// counter is lowered only when a name matches, because the comparison stands first in the
// condition.
const Value* graphDynamic(const Graph& g, const std::string& name, int occurrence = 0) {
  for (const Dynamic& d : g.dynamics)
    if (equalsIgnoreCase(d.name, name) && occurrence-- == 0) return &d.value;
  return nullptr;
}
std::string gText(const Graph& g, const std::string& name, int occurrence = 0) {
  const Value* v = graphDynamic(g, name, occurrence);
  return v && v->isText() ? v->text : std::string();
}
// The fallback also replaces a text value and a missing or infinite number, so callers get a
// usable number whenever their fallback is one.
double gNumber(const Graph& g, const std::string& name, double fallback) {
  const Value* v = graphDynamic(g, name);
  if (!v || !v->isNumber() || !finite(v->number)) return fallback;
  return v->number;
}

// The x axis of a time table: the time column when there is one, else the observation numbers.
struct Axis {
  std::vector<double> x;
  std::string label;
  CellFormat format;
};
// x has one entry per row whichever source is used, which the builders need because they pair it
// with other columns. The IDFORMAT dynamic is consulted only when the time column brings no format
// of its own; the other two sources leave the format empty.
Axis timeAxis(const Source& src, const char* timeColumn = "Time", const char* obsColumn = "Obs") {
  Axis a;
  int ti = src.table ? src.table->columnIndex(timeColumn) : -1;
  if (ti >= 0) {
    const Column& c = src.table->columns[static_cast<size_t>(ti)];
    a.x = src.col(timeColumn);
    a.label = c.label.empty() ? c.name : c.label;
    a.format = c.format;
    std::string idFormat = src.dyn("IDFORMAT");
    if (a.format.name.empty() && !idFormat.empty()) a.format.name = idFormat;
    return a;
  }
  if (src.has(obsColumn)) {
    a.x = src.col(obsColumn);
    a.label = obsColumn;
    return a;
  }
  for (size_t i = 0; i < src.rows(); ++i) a.x.push_back(static_cast<double>(i + 1));
  a.label = "Obs";
  return a;
}

// The Title dynamic comes first, then the graph's label, then its name, so a chart goes untitled
// only when all three are empty.
std::string titleOf(const Graph& g) {
  std::string t = gText(g, "Title");
  return t.empty() ? (g.label.empty() ? g.name : g.label) : t;
}

// Forecast-type graphs: actual values as points, predictions as a line, limits as a band, a
// dashed line where the forecasts start.
Chart forecastChart(const Graph& g, const Source& src, bool limits, bool actual) {
  Chart c;
  c.title = titleOf(g);
  Axis a = timeAxis(src);
  c.xLabel = a.label;
  c.xFormat = a.format;
  // The row positions are passed on only when the axis has a format. Plain observation numbers
  // leave xPoints empty and so get round-number ticks.
  if (!a.format.name.empty()) c.xPoints = a.x;
  c.yLabel = src.dyn("Variable");
  if (limits && src.has("Lower") && src.has("Upper")) c.bands.push_back({a.x, src.col("Lower"), src.col("Upper")});
  if (src.has("Predict")) c.lines.push_back({a.x, src.col("Predict"), "#1f5fa8"});
  // Added after the prediction so that the dots of the actual values lie on top of its line.
  if (actual && src.has("Actual")) c.lines.push_back({a.x, src.col("Actual"), "#222", true});
  double horizon = src.dynNumber("Horizon");
  if (finite(horizon)) c.vrefs.push_back(horizon);
  return c;
}

Chart errorChart(const Graph& g, const Source& src, const std::string& column) {
  Chart c;
  c.title = titleOf(g);
  Axis a = timeAxis(src);
  c.xLabel = a.label;
  c.xFormat = a.format;
  if (!a.format.name.empty()) c.xPoints = a.x;
  c.yLabel = column;
  c.needles.push_back({a.x, src.col(column)});
  // The zero line also brings zero into the y range, so the sign of an error can be read at a
  // glance.
  c.hrefs.push_back(0);
  return c;
}

Chart histogramChart(const std::string& title, const std::vector<double>& values, const std::string& label) {
  Chart c;
  c.title = title;
  c.xLabel = label;
  c.yLabel = "Percent";
  stats::Histogram h = stats::histogram(values);
  if (h.n == 0) {
    c.note = "no values";
    return c;
  }
  // Edges that overflowed cannot be placed on an axis; the chart is returned with a note in place
  // of bars.
  if (std::any_of(h.edges.begin(), h.edges.end(), [](double e) { return !finite(e); })) {
    c.note = "the values are too large to be drawn";
    return c;
  }
  Bars b;
  for (size_t i = 0; i < h.counts.size(); ++i) {
    b.x0.push_back(h.edges[i]);
    b.x1.push_back(h.edges[i + 1]);
    // Heights are percentages of all counted values: 5 of 20 give 25.
    b.y.push_back(100.0 * h.counts[i] / h.n);
  }
  c.bars.push_back(b);
  if (h.sd > 0 && finite(h.sd) && finite(h.mean)) {
    Line curve;
    curve.color = "#b22";
    // The curve runs over at least 3.5 standard deviations on each side of the mean, and further
    // when the bars do, so its tails are visible. A standard deviation of zero has no curve and
    // would divide by zero below.
    double lo = std::min(h.edges.front(), h.mean - 3.5 * h.sd), hi = std::max(h.edges.back(), h.mean + 3.5 * h.sd);
    double width = h.edges[1] - h.edges[0];
    for (int i = 0; i <= 100; ++i) {
      double x = lo + (hi - lo) * i / 100;
      double z = (x - h.mean) / h.sd;
      curve.x.push_back(x);
      // The normal density is multiplied by the bar width and by 100 to be on the scale of the
      // bars. With bars one standard deviation wide the peak is about 39.9 percent. The width of
      // the first bar stands for all of them.
      curve.y.push_back(100.0 * width * std::exp(-0.5 * z * z) / (h.sd * 2.5066282746310002));
    }
    c.lines.push_back(curve);
  }
  return c;
}

// --- diagnostic graphs ----------------------------------------------------------------------

struct Diagnostics {
  std::vector<double> x;     // non-missing values of the analysed column
  std::vector<double> full;  // the column with its missing values in place (the correlations)
  int lags = 0;
  int parms = 0;
  std::string series;
};

Diagnostics diagnosticsOf(const Graph& g, const Source& src) {
  Diagnostics d;
  d.series = gText(g, "Series");
  if (d.series.empty()) d.series = "Error";
  d.full = src.col(d.series);
  d.x = stats::present(d.full);
  int n = static_cast<int>(d.x.size());
  double lags = gNumber(g, "NLags", 0);
  // Without a usable NLags a quarter of the values is taken, at most 24: 40 values give 10 lags
  // and 200 give 24. The upper limit on the dynamic keeps the conversion to int in range, and the
  // next line holds the result between 0 and n - 1.
  int want = lags >= 1 && lags < 1e6 ? static_cast<int>(lags) : std::min(24, n / 4);
  d.lags = std::max(0, std::min(want, n - 1));
  double parms = gNumber(g, "NParms", 0);
  d.parms = parms >= 0 && parms < 1e6 ? static_cast<int>(parms) : 0;
  return d;
}

enum class Corr { Acf, Pacf, Iacf };

Chart correlationChart(const std::string& title, const Diagnostics& d, Corr kind, bool normalised) {
  Chart c;
  c.title = title;
  c.xLabel = "Lag";
  const int n = static_cast<int>(d.x.size());
  // The result is indexed by lag with lag 0 in front, so fewer than two entries mean that there is
  // no lag to show.
  std::vector<double> r = stats::autocorrelations(d.full, d.lags);
  if (r.size() < 2) {
    c.note = "too few values";
    return c;
  }
  const int L = static_cast<int>(r.size()) - 1;
  std::vector<double> values, se;
  int first = 1;
  if (kind == Corr::Acf) {
    values = r;
    se = stats::acfStdErrors(r, n);
    // The plain ACF shows lag 0, which is 1 by definition. The normalised form starts at lag 1,
    // where dividing by a standard error has a meaning.
    first = normalised ? 1 : 0;
    c.yLabel = normalised ? "Normalized ACF" : "ACF";
  } else {
    values = kind == Corr::Pacf ? stats::partialAutocorrelations(r) : stats::inverseAutocorrelations(r, L, L);
    // The same standard error is used at every lag, from the count of present values: 100 values
    // give 0.1, and so a band from -0.2 to 0.2.
    se.assign(values.size(), 1 / std::sqrt(static_cast<double>(n)));
    c.yLabel = kind == Corr::Pacf ? (normalised ? "Normalized PACF" : "PACF") : (normalised ? "Normalized IACF" : "IACF");
  }
  Needles nd;
  Band band;
  band.color = "#d9d9d9";
  for (int k = first; k <= L; ++k) {
    nd.x.push_back(k);
    double v = values[k];
    // A normalised value is the correlation in standard errors, 0.3 over 0.1 giving 3. Where the
    // error is not positive the value is set missing and its needle is left out.
    if (normalised) v = se[k] > 0 ? v / se[k] : kMissing;
    nd.y.push_back(v);
    if (!normalised && k >= 1) {
      band.x.push_back(k);
      band.lo.push_back(-2 * se[k]);
      band.hi.push_back(2 * se[k]);
    }
  }
  // Two standard errors are the yardstick in both forms: fixed lines at -2 and 2 when normalised,
  // otherwise a band that may change from lag to lag, on an axis fixed to the range of a
  // correlation.
  if (normalised) {
    c.hrefs = {-2, 2};
  } else {
    c.bands.push_back(band);
    c.fixY = true;
    c.yMin = -1;
    c.yMax = 1;
  }
  c.hrefs.push_back(0);
  c.needles.push_back(nd);
  return c;
}

Chart whiteNoiseChart(const std::string& title, const Diagnostics& d, bool logScale) {
  Chart c;
  c.title = title;
  c.xLabel = "Lag";
  c.yLabel = logScale ? "White Noise Probability (log10)" : "White Noise Probability";
  std::vector<double> r = stats::autocorrelations(d.full, d.lags);
  stats::WhiteNoise w = stats::ljungBox(r, static_cast<int>(d.x.size()), d.lags, d.parms);
  Bars b;
  for (size_t k = 1; k < w.probability.size(); ++k) {
    double p = w.probability[k];
    // Lags without a probability get no bar; if that holds for all of them, the note explains the
    // empty plot.
    if (!finite(p)) continue;
    double v = p;
    // The logarithm of zero is minus infinity and would drop the bar of the most significant lag,
    // so tiny probabilities are drawn at -300. Bars hang down from zero in this form, and a longer
    // bar means a smaller probability.
    if (logScale) v = p > 1e-300 ? std::log10(p) : -300.0;
    b.x0.push_back(k - 0.4);
    b.x1.push_back(k + 0.4);
    b.y.push_back(v);
  }
  if (b.y.empty()) c.note = "no lag beyond the parameter count";
  c.bars.push_back(b);
  if (logScale) {
    // The levels 0.05 and 0.01 lie at about -1.3 and -2 on this scale. The plain form marks 0.05
    // only and fixes the axis to 0 and 1.
    c.hrefs = {std::log10(0.05), std::log10(0.01)};
  } else {
    c.hrefs = {0.05};
    c.fixY = true;
    c.yMin = 0;
    c.yMax = 1;
  }
  return c;
}

// The frequency axis: fraction-of-pi ticks below, period ticks above.
void frequencyAxis(const Graph& g, Chart* c, int n) {
  double maxFreq = gNumber(g, "MaxFreq", kPi);
  if (!(maxFreq > 0 && maxFreq <= kPi)) maxFreq = kPi;
  std::string freqVals = gText(g, "FreqValList"), freqDisp = gText(g, "FreqDispList");
  std::string tickVals = gText(g, "TickValList"), tickDisp = gText(g, "TickDispList");
  double seasonal = gNumber(g, "SeasFreq", kMissing);
  // Positions and labels belong together in pairs, so if either list is missing both are replaced
  // by computed ones; the same holds for the ticks along the top.
  if (freqVals.empty() || freqDisp.empty()) {
    stats::TickLists t = stats::piTicks(maxFreq);
    freqVals = t.values;
    freqDisp = t.labels;
  }
  if (tickVals.empty() || tickDisp.empty()) {
    stats::TickLists t = stats::frequencyTicks(n, 1, maxFreq);
    tickVals = t.values;
    tickDisp = t.labels;
  }
  c->xTicks = stats::parseTicks(freqVals, freqDisp);
  c->topTicks = stats::parseTicks(tickVals, tickDisp);
  c->fixX = true;
  c->xMin = 0;
  c->xMax = maxFreq;
  c->xLabel = "Frequency (period above)";
  // The seasonal frequency is marked only when it lies on the axis; the missing fallback means no
  // line.
  if (finite(seasonal) && seasonal > 0 && seasonal <= maxFreq) c->vrefs.push_back(seasonal);
}

Chart periodogramChart(const Graph& g, const Diagnostics& d) {
  Chart c;
  c.title = titleOf(g);
  c.yLabel = "Periodogram";
  const int n = static_cast<int>(d.x.size());
  bool centre = gNumber(g, "MeanAdj", 0) != 0;
  std::vector<double> p = stats::periodogram(d.x, centre);
  Needles nd;
  for (size_t k = 0; k < p.size(); ++k) {
    // Ordinate k belongs to the frequency 2 * pi * k / n: with 100 values, k = 25 lies at pi / 2,
    // a period of four steps.
    nd.x.push_back(2 * kPi * static_cast<double>(k) / n);
    nd.y.push_back(p[k]);
  }
  c.needles.push_back(nd);
  frequencyAxis(g, &c, n);
  if (p.empty()) c.note = "too few values";
  return c;
}

Chart spectrumChart(const Graph& g, const Diagnostics& d) {
  Chart c;
  c.title = titleOf(g);
  c.yLabel = "Spectral Density";
  const int n = static_cast<int>(d.x.size());
  double alpha = gNumber(g, "Alpha", 0.5);
  // CENTER=YES (ADJMEAN=YES) removes the errors' mean first.
  stats::Spectrum sp = stats::bartlettSpectrum(d.x, alpha, 0, gNumber(g, "MeanAdj", 0) != 0);
  c.bands.push_back({sp.frequency, sp.lower, sp.upper, "#d9d9d9"});
  c.lines.push_back({sp.frequency, sp.density});
  frequencyAxis(g, &c, n);
  // The name can occur twice among the dynamics. The second text is preferred and the first one
  // serves when there is no second; too few values override either of them.
  std::string conf = gText(g, "ConfLevel", 1);
  if (conf.empty()) conf = gText(g, "ConfLevel");
  if (!conf.empty()) c.note = conf;
  if (sp.density.empty()) c.note = "too few values";
  return c;
}

// Charts in a grid under one title.
std::string panel(const std::string& label, const std::string& title, const std::vector<Chart>& charts, int columns, double cw, double ch) {
  const double head = 30;
  std::string body = "<text x=\"" + num(cw * columns / 2) + "\" y=\"20\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\">" +
                     xmlEscape(title) + "</text>";
  // Rounded up, so that a last row that is only partly filled still gets its height: three charts
  // in two columns need two rows. Charts fill the grid row by row from the left, below the head.
  int rows = (static_cast<int>(charts.size()) + columns - 1) / columns;
  for (size_t i = 0; i < charts.size(); ++i)
    body += drawChart(charts[i], static_cast<double>(i % columns) * cw, head + static_cast<double>(i / columns) * ch, cw, ch);
  return svgOf(label, body, cw * columns, head + ch * rows);
}

// --- components, demand and stocking ------------------------------------------------------------

Chart stackedChart(const Graph& g, const Source& src) {
  Chart c;
  c.title = titleOf(g);
  c.yLabel = gText(g, "yAxisLabel");
  Axis a = timeAxis(src);
  c.xLabel = a.label;
  c.xFormat = a.format;
  if (!a.format.name.empty()) c.xPoints = a.x;
  std::vector<std::string> ids = src.table ? src.table->texts("CompID") : std::vector<std::string>();
  std::vector<double> lo = src.col("Y_lo"), hi = src.col("Y_hi");
  static const char* kColors[] = {"#9cc3e6", "#f4b183", "#a9d18e", "#ffd966", "#c9a0dc", "#8fd3d3"};
  // Each run of neighbouring rows with the same CompID becomes one band, so the rows have to be
  // grouped by component already; an id that comes back later starts another band with the next
  // colour.
  size_t i = 0, set = 0;
  while (i < src.rows()) {
    size_t j = i;
    while (j < src.rows() && j < ids.size() && ids[j] == ids[i]) ++j;
    // Without component ids the inner loop does not advance; taking one row as a set of its own
    // guarantees that the outer loop ends.
    if (j == i) j = i + 1;
    Band b;
    b.x.assign(a.x.begin() + static_cast<long>(i), a.x.begin() + static_cast<long>(j));
    b.lo.assign(lo.begin() + static_cast<long>(i), lo.begin() + static_cast<long>(j));
    b.hi.assign(hi.begin() + static_cast<long>(i), hi.begin() + static_cast<long>(j));
    b.color = kColors[set % 6];
    c.bands.push_back(b);
    i = j;
    ++set;
  }
  // The closing set (the model's prediction) is drawn as a line too.
  if (!c.bands.empty()) {
    // The reference into the bands stays valid because only lines is appended to here. The upper
    // limit of the last set is used as the curve.
    const Band& last = c.bands.back();
    c.lines.push_back({last.x, last.hi, "#1f5fa8"});
  }
  double horizon = src.dynNumber("Horizon");
  if (finite(horizon)) c.vrefs.push_back(horizon);
  return c;
}

// Serves the interval, size, demand and error graphs, which differ only in their column names. A
// null name leaves its part out, and so does a column the table lacks; the limits are drawn only
// when both are present.
Chart demandChart(const Graph& g, const Source& src, const char* actual, const char* predicted, const char* lower, const char* upper) {
  Chart c;
  c.title = titleOf(g);
  Axis a = timeAxis(src, "DemandTime", "Index");
  c.xLabel = a.label;
  c.xFormat = a.format;
  if (!a.format.name.empty()) c.xPoints = a.x;
  c.yLabel = src.label(actual);
  if (lower && upper && src.has(lower) && src.has(upper)) c.bands.push_back({a.x, src.col(lower), src.col(upper)});
  if (predicted && src.has(predicted)) c.lines.push_back({a.x, src.col(predicted)});
  if (src.has(actual)) c.needles.push_back({a.x, src.col(actual), 0, "#222"});
  return c;
}

Chart stockingChart(const Graph& g, const Source& src, bool average) {
  Chart c;
  c.title = titleOf(g);
  Axis a = timeAxis(src);
  c.xLabel = a.label;
  c.xFormat = a.format;
  if (!a.format.name.empty()) c.xPoints = a.x;
  const char* pre = average ? "Average" : "Stocking";
  // The two graphs use the same layout with another prefix, so the column names are put together
  // here: "AveragePredict" or "StockingPredict", and likewise for the limits.
  std::string P = std::string(pre) + "Predict", Lo = std::string(pre) + "Lower", Up = std::string(pre) + "Upper";
  c.yLabel = average ? "Average demand" : "Stock";
  if (src.has(Lo) && src.has(Up)) c.bands.push_back({a.x, src.col(Lo), src.col(Up)});
  if (src.has(P)) c.lines.push_back({a.x, src.col(P)});
  if (average) {
    if (src.has("AverageActual")) c.lines.push_back({a.x, src.col("AverageActual"), "#222", false, true});
  } else {
    if (src.has("StockingLevel")) c.lines.push_back({a.x, src.col("StockingLevel"), "#7a3", false, true});
    if (src.has("Actual")) c.needles.push_back({a.x, src.col("Actual"), 0, "#222"});
  }
  double horizon = src.dynNumber("Horizon");
  if (finite(horizon)) c.vrefs.push_back(horizon);
  return c;
}

Chart seasonalCycleChart(const Graph& g, const Source& src) {
  Chart c;
  c.title = titleOf(g);
  c.xLabel = "Season";
  c.yLabel = src.dyn("Variable");
  std::vector<double> cyc = src.col("Cycle"), sea = src.col("Season"), act = src.col("Actual"), pre = src.col("Predict");
  // One thin grey line per cycle, found by the cycle's value, so its rows need not be adjacent.
  // Rows without a cycle are skipped first, because a NaN as key would break the ordering of the
  // map.
  std::map<double, Line> byCycle;
  for (size_t i = 0; i < src.rows(); ++i) {
    if (!finite(cyc[i])) continue;
    Line& l = byCycle[cyc[i]];
    l.color = "#888";
    l.widthPx = 1;
    l.x.push_back(sea[i]);
    l.y.push_back(act[i]);
  }
  for (auto& [k, l] : byCycle) c.lines.push_back(l);
  // The predictions come last, as dots over the grey cycles.
  c.lines.push_back({sea, pre, "#1f5fa8", true});
  c.xPoints = sea;  // ticks on the seasons themselves, never between them (2.5)
  return c;
}

// A graph this host has no template for: every numeric column over the rows.
Chart genericChart(const Graph& g, const Source& src) {
  Chart c;
  c.title = titleOf(g);
  c.xLabel = "Row";
  static const char* kColors[] = {"#1f5fa8", "#b22", "#3a7", "#a70", "#73a"};
  std::vector<double> x;
  for (size_t i = 0; i < src.rows(); ++i) x.push_back(static_cast<double>(i + 1));
  // The colours start again after the fifth numeric column; text columns use none up.
  size_t k = 0;
  if (src.table)
    for (const Column& col : src.table->columns)
      if (!col.isText()) c.lines.push_back({x, src.col(col.name), kColors[k++ % 5]});
  return c;
}

// Only the first bound table is read; its pointer must not be null, though the list may be empty.
// Names are compared without regard to case, and an unknown one ends at the generic chart, so each
// graph yields a picture.
std::string drawGraph(const Graph& g, const std::vector<const BoundTable*>& data) {
  Source src;
  if (!data.empty()) {
    src.bound = data.front();
    src.table = data.front()->table.get();
  }
  std::string name = g.name;
  size_t dot = g.templatePath.rfind(".Graphics.");
  // The part of the template path behind ".Graphics.", which has ten characters, decides the kind
  // of graph; the graph's own name serves only when the path lacks that part.
  if (dot != std::string::npos) name = g.templatePath.substr(dot + 10);
  const std::string label = g.label.empty() ? g.name : g.label;
  const double W = 640, H = 400;
  auto one = [&](const Chart& c) { return svgOf(label, drawChart(c, 0, 0, W, H), W, H); };
  auto is = [&](const char* n) { return equalsIgnoreCase(name, n); };

  if (is("ModelPlot") || is("CandidateModelPlot") || is("CandidateModelHoldoutPlot") || is("ModelForecastsPlot") || is("ForecastsPlot") ||
      is("ForecastsOnlyPlot"))
    return one(forecastChart(g, src, true, true));
  if (is("ForecastSeasonalCyclePlot")) return one(seasonalCycleChart(g, src));
  if (is("CandidateErrorPlot") || is("CandidateHoldoutErrorPlot") || is("ErrorPlot")) return one(errorChart(g, src, "Error"));
  if (is("ComponentEstimatesPlot")) {
    Chart c = forecastChart(g, src, true, true);
    c.yLabel = gText(g, "yAxisLabel");
    // Put in front of the other lines so that predictions and actual values are drawn over the
    // estimate.
    if (src.has("Estimate")) c.lines.insert(c.lines.begin(), Line{timeAxis(src).x, src.col("Estimate")});
    return one(c);
  }
  if (is("StackedComponentPlot")) return one(stackedChart(g, src));
  if (is("DemandIntervalPlot")) return one(demandChart(g, src, "ActualInterval", "PredictedInterval", "LowerInterval", "UpperInterval"));
  if (is("DemandSizePlot")) return one(demandChart(g, src, "ActualSize", "PredictedSize", "LowerSize", "UpperSize"));
  if (is("DemandForecastsPlot")) return one(demandChart(g, src, "Actual", "Predict", "Lower", "Upper"));
  if (is("DemandErrorsPlot")) {
    Chart c = demandChart(g, src, "Error", nullptr, nullptr, nullptr);
    c.hrefs.push_back(0);
    return one(c);
  }
  if (is("DemandIntervalHistogram")) return one(histogramChart(titleOf(g), src.col("ActualInterval"), src.label("ActualInterval")));
  if (is("DemandSizeHistogram")) return one(histogramChart(titleOf(g), src.col("ActualSize"), src.label("ActualSize")));
  if (is("StockingLevelPlot")) return one(stockingChart(g, src, false));
  if (is("StockingAveragePlot")) return one(stockingChart(g, src, true));

  // The graphs from here on share the prepared error series. Those above have returned already and
  // do not pay for reading it.
  Diagnostics d = diagnosticsOf(g, src);
  const std::string title = titleOf(g);
  if (is("ErrorHistogram")) return one(histogramChart(title, d.x, d.series));
  if (is("ErrorACFPlot")) return one(correlationChart(title, d, Corr::Acf, false));
  if (is("ErrorACFNORMPlot")) return one(correlationChart(title, d, Corr::Acf, true));
  if (is("ErrorPACFPlot")) return one(correlationChart(title, d, Corr::Pacf, false));
  if (is("ErrorPACFNORMPlot")) return one(correlationChart(title, d, Corr::Pacf, true));
  if (is("ErrorIACFPlot")) return one(correlationChart(title, d, Corr::Iacf, false));
  if (is("ErrorIACFNORMPlot")) return one(correlationChart(title, d, Corr::Iacf, true));
  if (is("ErrorWhiteNoiseProbPlot")) return one(whiteNoiseChart(title, d, false));
  if (is("ErrorWhiteNoiseLogProbPlot")) return one(whiteNoiseChart(title, d, true));
  if (is("ErrorPeriodogram")) return one(periodogramChart(g, d));
  if (is("ErrorSpectralDensityPlot")) return one(spectrumChart(g, d));
  if (is("ErrorCorrelationPlots")) {
    // The four charts use the same lags and parameter count, so they can be compared lag by lag.
    // Two columns of 420 and two rows of 300 under a head of 30 make a picture of 840 by 630.
    std::vector<Chart> charts = {correlationChart("ACF", d, Corr::Acf, false), correlationChart("PACF", d, Corr::Pacf, false),
                                 correlationChart("IACF", d, Corr::Iacf, false), whiteNoiseChart("White Noise", d, true)};
    return panel(label, title, charts, 2, 420, 300);
  }
  return one(genericChart(g, src));
}

}  // namespace

// Bound tables are only read, and the graph itself is left unchanged; storing the returned text is
// up to the caller.
std::string renderGraphSvg(const Graph& g, const std::vector<const BoundTable*>& data, const FactList*) {
  // A graph is drawn with the step's floating-point traps held: no value in it may stop the step.
  std::fenv_t env;
  // Saves the caller's floating-point environment, clears the flags and switches to non-stop mode.
  // Each way out has to restore it, or the step would go on without its traps.
  std::feholdexcept(&env);
  try {
    std::string svg = drawGraph(g, data);
    // fesetenv puts the saved state back without raising what happened in between, so an overflow
    // during drawing does not trap afterwards. The text is complete before this point.
    std::fesetenv(&env);
    return svg;
  } catch (...) {
    // An exception such as a failed allocation passes on to the caller, but only after the
    // environment is back in place.
    std::fesetenv(&env);
    throw;
  }
}

}  // namespace qtx::platform::output
