// Every graph template the procedures name draws a well-formed SVG from the columns its
// table writer builds, with missing values, hostile texts and degenerate data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "numeric/basics.h"
#include "platform/output/graphs.h"
#include "tests/platform/test_output_xml.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using namespace platform::output;

const char kHostile[] = "<b>&\"x\"</b> (*ESC*){unicode pi}";

// A data object with numeric columns filled by f(column, row) and an optional text column.
std::shared_ptr<BoundTable> table(const std::vector<std::string>& columns, int rows, double (*f)(const std::string&, int),
                                  const std::string& textColumn = {}, std::string (*text)(int) = nullptr) {
  auto t = std::make_shared<Table>();
  for (const std::string& c : columns) t->columns.push_back({c, "", c, kKindNumeric, 0, {}});
  if (!textColumn.empty()) t->columns.push_back({textColumn, "", textColumn, kKindChar, 32, {}});
  for (int r = 0; r < rows; ++r) {
    Row row;
    for (const std::string& c : columns) {
      row.numbers.push_back(f(c, r));
      row.texts.emplace_back();
    }
    if (!textColumn.empty()) {
      row.numbers.push_back(kMissing);
      row.texts.push_back(text(r));
    }
    t->rows.push_back(row);
  }
  auto b = std::make_shared<BoundTable>();
  b->table = t;
  b->dynamics.push_back({"Horizon", {Value::Kind::Real, "", rows * 0.75}});
  b->dynamics.push_back({"Variable", {Value::Kind::Text, kHostile, 0}});
  return b;
}

double series(const std::string& c, int r) {
  double level = 50 + r + 8 * std::sin(r * 0.5236) + ((r * 7919) % 11 - 5);
  if (c == "Obs" || c == "Index" || c == "Time" || c == "DemandTime") return r + 1;
  if (r % 9 == 4) return kMissing;  // gaps in every value column
  if (c == "Lower" || c == "LowerInterval" || c == "LowerSize" || c == "StockingLower" || c == "AverageLower") return level - 5;
  if (c == "Upper" || c == "UpperInterval" || c == "UpperSize" || c == "StockingUpper" || c == "AverageUpper") return level + 5;
  if (c == "Error") return ((r * 7919) % 11 - 5) + 0.1 * r;
  if (c == "Cycle") return 1 + r / 12;
  if (c == "Season") return 1 + r % 12;
  if (c == "Y_lo") return r % 40 < 20 ? 0 : level / 2;
  if (c == "Y_hi") return r % 40 < 20 ? level / 2 : level;
  if (c == "ActualInterval") return 1 + r % 4;
  return level;
}
std::string compId(int r) { return r < 20 ? "LEVEL" : kHostile; }

void everyTemplate();
void degenerateData();
void calendarTicks();

// Graphs are drawn inside a procedure step, whose floating-point state traps invalid
// operations, division by zero and overflow: every case runs there.
class OutputGraphs : public test::SessionTest {};

TEST_F(OutputGraphs, EveryTemplateDrawsWellFormedSvg) {
  ASSERT_EQ(host.runAsStep([] { everyTemplate(); }), 0) << host.log();
}

TEST_F(OutputGraphs, DateAxesTickOnRoundPeriodsOfTheData) {
  ASSERT_EQ(host.runAsStep([] { calendarTicks(); }), 0) << host.log();
}

TEST_F(OutputGraphs, DegenerateDataStillDrawsAFrame) {
  ASSERT_EQ(host.runAsStep([] { degenerateData(); }), 0) << host.log();
  // Broken UTF-8 and control codes never reach the document.
  EXPECT_EQ(xmlEscape(std::string("a\x01z\xC3(\xE2\x88\x9E", 8)), "a\xEF\xBF\xBDz\xEF\xBF\xBD(\xE2\x88\x9E");
}

void everyTemplate() {
  const std::vector<std::string> forecastColumns = {"Obs", "Time", "Predict", "Std", "Lower", "Upper", "Actual", "Error", "Cycle", "Season", "Estimate"};
  auto forecasts = table(forecastColumns, 40, series);
  auto stacked = table({"Obs", "Time", "Y_lo", "Y_hi"}, 40, series, "CompID", compId);
  auto demands = table({"Index", "DemandTime", "ActualInterval", "PredictedInterval", "LowerInterval", "UpperInterval", "ActualSize",
                        "PredictedSize", "Actual", "Predict", "Lower", "Upper", "Error", "Stock"},
                       12, series);
  auto stocking = table({"Obs", "Time", "Actual", "StockingPredict", "StockingLower", "StockingUpper", "StockingLevel", "AverageActual",
                         "AveragePredict", "AverageLower", "AverageUpper"},
                        30, series);
  struct Case {
    const char* name;
    const BoundTable* data;
  } cases[] = {
      {"CandidateModelPlot", forecasts.get()},     {"CandidateModelHoldoutPlot", forecasts.get()}, {"CandidateErrorPlot", forecasts.get()},
      {"CandidateHoldoutErrorPlot", forecasts.get()}, {"ModelForecastsPlot", forecasts.get()},     {"ForecastsPlot", forecasts.get()},
      {"ForecastSeasonalCyclePlot", forecasts.get()}, {"ForecastsOnlyPlot", forecasts.get()},      {"ComponentEstimatesPlot", forecasts.get()},
      {"StackedComponentPlot", stacked.get()},     {"ModelPlot", forecasts.get()},                 {"ErrorPlot", forecasts.get()},
      {"ErrorHistogram", forecasts.get()},         {"ErrorCorrelationPlots", forecasts.get()},     {"ErrorACFPlot", forecasts.get()},
      {"ErrorACFNORMPlot", forecasts.get()},       {"ErrorPACFPlot", forecasts.get()},             {"ErrorPACFNORMPlot", forecasts.get()},
      {"ErrorIACFPlot", forecasts.get()},          {"ErrorIACFNORMPlot", forecasts.get()},         {"ErrorWhiteNoiseProbPlot", forecasts.get()},
      {"ErrorWhiteNoiseLogProbPlot", forecasts.get()}, {"ErrorPeriodogram", forecasts.get()},      {"ErrorSpectralDensityPlot", forecasts.get()},
      {"DemandIntervalPlot", demands.get()},       {"DemandIntervalHistogram", demands.get()},     {"DemandSizePlot", demands.get()},
      {"DemandSizeHistogram", demands.get()},      {"DemandErrorsPlot", demands.get()},            {"DemandForecastsPlot", demands.get()},
      {"StockingLevelPlot", stocking.get()},       {"StockingAveragePlot", stocking.get()},        {"SomeFutureGraph", forecasts.get()},
  };
  for (const Case& c : cases) {
    Graph g;
    g.name = c.name;
    g.label = kHostile;
    g.templatePath = std::string("QTX.RARUZERIR.Graphics.") + c.name;
    g.dynamics = {{"Title", {Value::Kind::Text, std::string("Title ") + kHostile, 0}},
                  {"Series", {Value::Kind::Text, "Error", 0}},
                  {"NLags", {Value::Kind::Int, "", 10}},
                  {"NParms", {Value::Kind::Int, "", 1}},
                  {"SeasFreq", {Value::Kind::Real, "", 0.5235987755982988}},
                  {"yAxisLabel", {Value::Kind::Text, kHostile, 0}}};
    std::string svg = renderGraphSvg(g, {c.data}, nullptr);
    test::XmlCheck x = test::parseXml(svg);
    ASSERT_TRUE(x.ok) << c.name << ": " << x.error;
    EXPECT_EQ(x.elements["svg"], 1) << c.name;
    EXPECT_EQ(x.elements["b"], 0) << c.name;  // markup in texts stays text
    EXPECT_GE(x.elements["path"] + x.elements["rect"] + x.elements["polygon"] + x.elements["circle"], 2) << c.name;
    EXPECT_NE(x.text.find(std::string("Title ") + kHostile), std::string::npos) << c.name;
  }
}

void degenerateData() {
  auto empty = table({"Obs", "Error"}, 0, series);
  auto constant = table({"Obs", "Error"}, 5, [](const std::string& c, int r) { return c == "Obs" ? r + 1.0 : 3.0; });
  auto missing = table({"Obs", "Error"}, 6, [](const std::string& c, int r) { return c == "Obs" ? r + 1.0 : kMissing; });
  // Flat axes where one unit is lost (at and above 2^53), and a span beyond the doubles.
  auto large = table({"Obs", "Error"}, 5, [](const std::string& c, int r) { return c == "Obs" ? r + 1.0 : 1e17; });
  auto farX = table({"Obs", "Error"}, 5, [](const std::string& c, int r) { return c == "Obs" ? 1e100 : r + 1.0; });
  auto span = table({"Obs", "Error"}, 5, [](const std::string& c, int r) { return c == "Obs" ? r + 1.0 : r % 2 ? 1.7e308 : -1.7e308; });
  for (const BoundTable* data : {empty.get(), constant.get(), missing.get(), large.get(), farX.get(), span.get()})
    for (const char* name : {"ErrorACFPlot", "ErrorPeriodogram", "ErrorSpectralDensityPlot", "ErrorHistogram", "ErrorWhiteNoiseLogProbPlot", "ForecastsPlot"}) {
      Graph g;
      g.name = name;
      std::string svg = renderGraphSvg(g, {data}, nullptr);
      test::XmlCheck x = test::parseXml(svg);
      EXPECT_TRUE(x.ok) << name << ": " << x.error;
      EXPECT_EQ(svg.find("nan"), std::string::npos) << name << ": " << svg;
    }
}

// The texts of the x-axis ticks of a forecasts graph over dated rows (DATE9. labels).
std::vector<std::string> dateTicks(const std::vector<double>& days) {
  auto t = std::make_shared<Table>();
  t->columns.push_back({"Obs", "", "Obs", kKindNumeric, 0, {}});
  t->columns.push_back({"Time", "", "date", kKindNumeric, 0, {"DATE9.", 9, -1}});
  t->columns.push_back({"Predict", "", "Predict", kKindNumeric, 0, {}});
  for (size_t i = 0; i < days.size(); ++i) {
    Row row;
    row.numbers = {static_cast<double>(i + 1), days[i], 100.0 + static_cast<double>(i % 17)};
    row.texts.assign(3, "");
    t->rows.push_back(row);
  }
  BoundTable b;
  b.table = t;
  Graph g;
  g.name = "ForecastsPlot";
  const std::string svg = renderGraphSvg(g, {&b}, nullptr);
  std::vector<std::string> ticks;
  for (size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
    const size_t open = svg.find('>', at), close = svg.find('<', open);
    const std::string text = svg.substr(open + 1, close - open - 1);
    if (text.size() == 9 && std::isdigit(static_cast<unsigned char>(text[0])) && std::isalpha(static_cast<unsigned char>(text[2])))
      ticks.push_back(text);
  }
  return ticks;
}

void calendarTicks() {
  // Three years of daily values from 15 January 2000 (day 14624): ticks on the first of
  // months, never on the odd days the rows' count would give.
  std::vector<double> daily;
  for (int i = 0; i < 1100; ++i) daily.push_back(14624 + i);
  std::vector<std::string> t = dateTicks(daily);
  ASSERT_GE(t.size(), 3u);
  EXPECT_LE(t.size(), 8u);
  for (const std::string& s : t) EXPECT_EQ(s.substr(0, 2), "01") << s;
  // Four quarters: one tick a quarter at most, none inside a quarter.
  t = dateTicks({1096, 1186, 1277, 1369});  // 1 January, 1 April, 1 July, 1 October 1963
  ASSERT_GE(t.size(), 2u);
  for (size_t i = 1; i < t.size(); ++i) EXPECT_NE(t[i], t[i - 1]);
  for (const std::string& s : t) EXPECT_TRUE(s == "01JAN1963" || s == "01APR1963" || s == "01JUL1963" || s == "01OCT1963") << s;
  // Weeks that begin on Sunday (from 15 January 2023, day 23025): each tick under a week of the
  // data, not on the Monday beside it. Daily data keep their ticks on Mondays.
  struct WeekCase {
    std::vector<double> days;
    std::vector<std::string> allowed;
  } weeks[] = {
      {{23025, 23032, 23039, 23046, 23053}, {"15JAN2023", "22JAN2023", "29JAN2023", "05FEB2023", "12FEB2023"}},
      {{23026, 23033, 23040, 23047, 23054}, {"16JAN2023", "23JAN2023", "30JAN2023", "06FEB2023", "13FEB2023"}},
      {{23025, 23026, 23027, 23028, 23029, 23030, 23031, 23032, 23033, 23034, 23035, 23036, 23037, 23038, 23039, 23040, 23041},
       {"16JAN2023", "23JAN2023", "30JAN2023"}},
  };
  for (const WeekCase& w : weeks) {
    t = dateTicks(w.days);
    ASSERT_GE(t.size(), 2u) << w.allowed[0];
    for (const std::string& s : t) EXPECT_TRUE(std::find(w.allowed.begin(), w.allowed.end(), s) != w.allowed.end()) << s;
  }
}

// The x-axis tick texts of the seasonal cycle graph of two years of quarters, and of monthly.
std::vector<std::string> seasonTicks(int season) {
  auto b = table({"Cycle", "Season", "Actual", "Predict"}, 2 * season, [](const std::string& c, int r) {
    return c == "Cycle" ? 1.0 + r / 4 : c == "Season" ? 1.0 + r % 4 : 10.0 + r;
  });
  if (season == 12)
    for (size_t r = 0; r < b->table->rows.size(); ++r) {
      b->table->rows[r].numbers[0] = 1.0 + static_cast<double>(r / 12);
      b->table->rows[r].numbers[1] = 1.0 + static_cast<double>(r % 12);
    }
  Graph g;
  g.name = "ForecastSeasonalCyclePlot";
  const std::string svg = renderGraphSvg(g, {b.get()}, nullptr);
  std::vector<std::string> ticks;
  const std::string mark = "text-anchor=\"middle\" font-size=\"11\">";
  for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
    const size_t open = at + mark.size();
    ticks.push_back(svg.substr(open, svg.find('<', open) - open));
  }
  return ticks;
}

TEST_F(OutputGraphs, SeasonalCyclesTickOnWholeSeasons) {
  std::vector<std::string> quarters, months;
  ASSERT_EQ(host.runAsStep([&] {
    quarters = seasonTicks(4);
    months = seasonTicks(12);
  }), 0) << host.log();
  EXPECT_EQ(quarters, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(months, (std::vector<std::string>{"1", "3", "5", "7", "9", "11"}));
}

// Prediction errors of a cycle of three whose third value is always missing: the error
// autocorrelation graph shows the errors' own lag 3 (54/64, pairs of like values), not that of
// the values left after dropping the gaps (-5/8). The plain ACF axis runs from -1 at y 354 to 1
// at y 34, so the lag-3 needle ends at 354 - 160 (1 + r).
TEST_F(OutputGraphs, ErrorCorrelationsKeepTheGapsOfTheErrors) {
  std::string svg;
  ASSERT_EQ(host.runAsStep([&] {
    auto b = table({"Obs", "Error"}, 12, [](const std::string& c, int r) {
      if (c == "Obs") return r + 1.0;
      return r % 3 == 2 ? kMissing : r % 3 == 0 ? 1.0 : -1.0;
    });
    Graph g;
    g.name = "ErrorACFPlot";
    g.dynamics = {{"Series", {Value::Kind::Text, "Error", 0}}, {"NLags", {Value::Kind::Int, "", 3}}};
    svg = renderGraphSvg(g, {b.get()}, nullptr);
  }), 0) << host.log();
  // The needles: "M<x> <base>V<end>" for lags 0 to 3, in one path of stroke width 2.
  const size_t width = svg.find("stroke-width=\"2\"");
  ASSERT_NE(width, std::string::npos) << svg;
  const size_t d = svg.rfind("<path d=\"", width);
  ASSERT_NE(d, std::string::npos);
  std::vector<double> ends;
  for (size_t at = svg.find('V', d); at != std::string::npos && at < width; at = svg.find('V', at + 1))
    ends.push_back(std::stod(svg.substr(at + 1)));
  ASSERT_EQ(ends.size(), 4u) << svg.substr(d, width - d);
  EXPECT_NEAR(ends[3], 354 - 160 * (1 + 54.0 / 64), 0.06);
  EXPECT_NEAR(ends[1], 354 - 160 * (1 - 20.0 / 64), 0.06);
}

// Six years of months to December 1979, dated: every x tick label stays inside the graph (the
// axis' margin holds a tick on January 1980, whose centred label reached past the right edge).
TEST_F(OutputGraphs, TickLabelsStayInsideTheGraph) {
  std::string svg;
  ASSERT_EQ(host.runAsStep([&] {
    auto b = table({"Time", "Actual", "Predict", "Lower", "Upper"}, 72, [](const std::string& c, int r) {
      if (c != "Time") return 100.0 + r % 12;
      int year = 1974 + r / 12, month = 1 + r % 12;  // days from 1 January 1960 to the first of the month
      int days = (year - 1960) * 365 + (year - 1957) / 4;
      static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
      return static_cast<double>(days + kBefore[month - 1] + (month > 2 && year % 4 == 0 ? 1 : 0));
    });
    b->dynamics[0].value.number = b->table->rows[66].numbers[0];  // the forecasts start in July 1979
    b->table->columns[0].format.name = "MONYY";
    b->table->columns[0].format.width = 7;
    Graph g;
    g.name = "ForecastsPlot";
    svg = renderGraphSvg(g, {b.get()}, nullptr);
  }), 0) << host.log();
  const size_t widthAt = svg.find("width=\"");
  ASSERT_NE(widthAt, std::string::npos);
  const double width = std::stod(svg.substr(widthAt + 7));
  const std::string mark = "text-anchor=\"middle\" font-size=\"11\">";
  int labels = 0;
  bool last = false;
  for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
    const size_t open = at + mark.size();
    const std::string label = svg.substr(open, svg.find('<', open) - open);
    const size_t x = svg.rfind("<text x=\"", at);
    ASSERT_NE(x, std::string::npos);
    const double centre = std::stod(svg.substr(x + 9));
    // Capitals and digits of 11 pixels are about 6.5 pixels wide.
    EXPECT_LE(centre + 3.25 * static_cast<double>(label.size()), width) << label;
    EXPECT_GE(centre - 3.25 * static_cast<double>(label.size()), 0.0) << label;
    last = last || label == "JAN1980";
    ++labels;
  }
  EXPECT_GE(labels, 4);
  EXPECT_TRUE(last) << svg;
}

}  // namespace
}  // namespace qtx
