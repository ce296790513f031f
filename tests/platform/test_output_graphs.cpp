// Every graph template the procedures name draws a well-formed SVG from the columns its
// table writer builds, with missing values, hostile texts and degenerate data.
#include <gtest/gtest.h>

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

// Graphs are drawn inside a procedure step, whose floating-point state traps invalid
// operations, division by zero and overflow: every case runs there.
class OutputGraphs : public test::SessionTest {};

TEST_F(OutputGraphs, EveryTemplateDrawsWellFormedSvg) {
  ASSERT_EQ(host.runAsStep([] { everyTemplate(); }), 0) << host.log();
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
  for (const BoundTable* data : {empty.get(), constant.get(), missing.get()})
    for (const char* name : {"ErrorACFPlot", "ErrorPeriodogram", "ErrorSpectralDensityPlot", "ErrorHistogram", "ErrorWhiteNoiseLogProbPlot", "ForecastsPlot"}) {
      Graph g;
      g.name = name;
      std::string svg = renderGraphSvg(g, {data}, nullptr);
      test::XmlCheck x = test::parseXml(svg);
      EXPECT_TRUE(x.ok) << name << ": " << x.error;
    }
}

}  // namespace
}  // namespace qtx
