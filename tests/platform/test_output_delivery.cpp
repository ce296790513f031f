// The output delivery driven through the method numbers, as a procedure drives it: a
// recorded stream of one table, one fact list, nested groups, a hidden data object and its
// graphs, rendered to the listing and to the HTML report; the status rule; bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/services.h"
#include "host/wyb.h"
#include "host/wyb_attrs.h"
#include "numeric/basics.h"
#include "platform/formats/dates.h"
#include "platform/output/objects.h"
#include "platform/output/report.h"
#include "tests/platform/test_output_xml.h"
#include "tests/support/test_session.h"
#include "message_refs.h"

namespace qtx {
namespace {

using namespace platform::output;
using test::parseXml;
using test::XmlCheck;
namespace fs = std::filesystem;

// Attribute records built the way the procedures build them, texts also as std::string.
class Attrs : public WybAttrList<Attrs> {
 public:
  using WybAttrList<Attrs>::str;
  Attrs& str(uint16_t id, const std::string& s) { return str(id, s.data(), static_cast<int32_t>(s.size())); }
  Attrs& dyn(const std::string& name, const std::string& v) { return str(kAttrDynamicName, name).str(kAttrValue, v); }
  Attrs& dyn(const std::string& name, double v) { return str(kAttrDynamicName, name).real(kAttrValue, v); }
  Attrs& dynInt(const std::string& name, int32_t v) { return str(kAttrDynamicName, name).i32(kAttrValue, v); }
};

HostStatus call(WybObject* o, int32_t method, Attrs a = {}) { return wybMethodCall(o, nullptr, method, a.size(), a.data()); }
HostStatus callKeep(WybObject* o, int32_t method, Attrs& a) { return wybMethodCall(o, nullptr, method, a.size(), a.data()); }

std::string golden(const char* name) { return std::string(test::sourceDir()) + "/tests/platform/data/output/" + name; }

// Compares with a golden file; QTX_UPDATE_GOLDEN=1 writes it instead.
void expectGolden(const std::string& text, const char* name) {
  if (std::getenv("QTX_UPDATE_GOLDEN")) {
    std::ofstream(golden(name), std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, test::fileText(golden(name))) << "golden " << name;
}

class OutputDelivery : public test::SessionTest {
 protected:
  void SetUp() override {
    Delivery::instance().reset();
    Delivery::instance().setListing(&listing);
    Delivery::instance().setGraphics(true);
    Delivery::instance().setKeepDocuments(true);
    Delivery::instance().setRecorder(&record);
  }
  void TearDown() override {
    Delivery::instance().setListing(nullptr);
    Delivery::instance().setRecorder(nullptr);
    Delivery::instance().reset();
  }
  std::ostringstream listing;
  std::ostringstream record;
};

const char kHostile[] = "<script>alert('x')</script> & \"(*ESC*){unicode pi}\"";

// The stream a forecasting step makes for one variable.
void recordedStream() {
  WybObject* loader = nullptr;
  ASSERT_GE(hostOutputLoaderCreate(reinterpret_cast<void**>(&loader), nullptr, nullptr), 0);
  Attrs mc;
  mc.cstr(kAttrLibrary, "wyb").cstr(kAttrClass, "manager").object(kAttrReturned, nullptr).i32(kAttrDomain, 773);
  ASSERT_EQ(callKeep(loader, kObjectCreate, mc), 0);
  WybObject* manager = mc.returned(kAttrReturned);
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(call(manager, kTitleSet, Attrs().i32(kAttrTitleFlag, 1).boolean(kAttrTitleOn, true).i32(kAttrMinusOne, -1).str(kAttrTitle, "The Forecasting Procedure")), 0);
  WybAttribute graphics{};
  graphics.id = kAttrGraphics;
  graphics.type = kWybBoolean;
  ASSERT_EQ(wybAttributesGet(manager, 1, &graphics), 0);
  EXPECT_EQ(graphics.value.boolean.value & 0xff, 1);

  auto group = [&](const char* name, const char* path, const std::string& label) {
    Attrs g;
    g.object(kAttrReturned, nullptr).str(kAttrName, name).str(kAttrPathName, path).boolean(kAttrGroupFlag286, true)
        .boolean(kAttrGroupFlag436, true).boolean(kAttrGroupFlag435, false).str(kAttrLabel, label);
    EXPECT_EQ(callKeep(manager, kGroupOpen, g), 0);
    return g.returned(kAttrReturned);
  };
  WybObject* variable = group("Variable", "_NAME_", "Variable SALES");

  // The Variable fact list, handed back for the graphs.
  Attrs fc;
  fc.cstr(kAttrLibrary, "wyb").cstr(kAttrClass, "factoid").object(kAttrReturned, nullptr).i32(kAttrMinusOne, -1)
      .str(kAttrTemplate, "QTX.RARUZERIR.Variable").str(kAttrName, "Variable").str(kAttrLabel, "Variable Information")
      .str(kAttrSecondLabel, "Variable Information");
  ASSERT_EQ(callKeep(manager, kObjectCreate, fc), 0);
  WybObject* facts = fc.returned(kAttrReturned);
  EXPECT_EQ(call(facts, kFactAdd, Attrs().str(kAttrLabel, "Name").str(kAttrValue, "SALES")), 0);
  EXPECT_EQ(call(facts, kFactAdd, Attrs().str(kAttrLabel, "Label").str(kAttrValue, kHostile)), 0);
  const double jan1949 = static_cast<double>(platform::dates::daysFromCivil(1949, 1, 1));
  EXPECT_EQ(call(facts, kFactAdd, Attrs().str(kAttrLabel, "First").real(kAttrValue, jan1949).cstr(kAttrFormat, "MONYY7.").i32(kAttrWidth, 7)), 0);
  EXPECT_EQ(call(facts, kFactAdd, Attrs().str(kAttrLabel, "Observations").count(kAttrValue, 24)), 0);
  EXPECT_EQ(call(facts, kDynamicSet, Attrs().dyn("Nobs", "Observations")), 0);
  WybObject* variableOutput = nullptr;
  EXPECT_EQ(call(facts, kObjectClose, Attrs().place(kAttrHandBack, &variableOutput)), 0);
  ASSERT_NE(variableOutput, nullptr);

  // Candidates and a candidate model inside it; the table goes into the deepest group.
  WybObject* candidates = group("Candidates", "_CANDIDATES_", "Candidate Models");
  group("CandidateModel", "_CANDIDATEMODEL_", "Candidate Model SIMPLE");
  Attrs dc;
  dc.cstr(kAttrLibrary, "wyb").cstr(kAttrClass, "data").object(kAttrReturned, nullptr).i32(kAttrMinusOne, -1)
      .str(kAttrName, "ParameterEstimates").str(kAttrLabel, "Parameter Estimates");
  ASSERT_EQ(callKeep(manager, kObjectCreate, dc), 0);
  WybObject* data = dc.returned(kAttrReturned);
  char component[12], parameter[256];
  double estimate, stderr_, tvalue, probt;
  int32_t lag;
  auto defineWith = [&](Attrs c) { EXPECT_EQ(callKeep(data, kColumnDefine, c), 0); };
  defineWith(Attrs().str(kAttrName, "Component").str(kAttrLabel, "Component").buffer(kAttrBuffer, component).i32(kAttrKind, 6).i32(kAttrCharLength, 12));
  // A negative length reads the field's magnitude; one beyond any field is cut to 256.
  defineWith(Attrs().str(kAttrName, "Parameter").str(kAttrLabel, "Parameter").buffer(kAttrBuffer, parameter).i32(kAttrKind, 6).i32(kAttrCharLength, INT32_MIN));
  defineWith(Attrs().str(kAttrName, "Estimate").str(kAttrLabel, "Estimate").buffer(kAttrBuffer, &estimate).i32(kAttrKind, 5).i32(kAttrWidth, 10).i32(kAttrNumericFlag, 1).i32(kAttrFormatOption, 4));
  defineWith(Attrs().str(kAttrName, "StdErr").str(kAttrLabel, "Standard Error").buffer(kAttrBuffer, &stderr_).i32(kAttrKind, 5).i32(kAttrWidth, 10).i32(kAttrFormatOption, 84));
  defineWith(Attrs().str(kAttrName, "tValue").str(kAttrLabel, "t Value").buffer(kAttrBuffer, &tvalue).i32(kAttrKind, 5).i32(kAttrWidth, 10).i32(kAttrFormatOption, 2));
  defineWith(Attrs().str(kAttrName, "Probt").str(kAttrLabel, "Pr > |t|").buffer(kAttrBuffer, &probt).i32(kAttrKind, 5).cstr(kAttrFormat, "PVALUE6."));
  defineWith(Attrs().str(kAttrName, "Lag").str(kAttrLabel, "Lag").buffer(kAttrBuffer, &lag).i32(kAttrKind, 3).i32(kAttrWidth, 6));
  EXPECT_EQ(call(data, kColumnsEnd), 0);
  Attrs bind;
  bind.object(kAttrOutput, nullptr).object(kAttrDataObject, data).str(kAttrTemplate, "QTX.RARUZERIR.ParameterEstimates")
      .dyn("Variable", "SALES").dyn("VariableLabel", kHostile);
  ASSERT_EQ(callKeep(manager, kTemplateBind, bind), 0);
  WybObject* output = bind.returned(kAttrOutput);
  struct R { const char* comp; const char* parm; double est, se, t, p; int32_t lag; };
  const R rows[] = {{"LEVEL", "Level Weight", 0.523456, 0.0812, 6.4465, 0.0000012, 0},
                    {"TREND", kHostile, 1.25e-5, numLetterMissing('I'), kMissingUnderscore, 0.2345, INT32_MIN}};
  for (const R& r : rows) {
    std::memset(component, ' ', sizeof component);
    std::memcpy(component, r.comp, std::strlen(r.comp));
    std::memset(parameter, ' ', sizeof parameter);
    std::memcpy(parameter, r.parm, std::strlen(r.parm));
    estimate = r.est, stderr_ = r.se, tvalue = r.t, probt = r.p, lag = r.lag;
    EXPECT_EQ(call(data, kRowAdd), 0);
  }
  EXPECT_EQ(call(data, kObjectClose), 0);
  EXPECT_EQ(call(manager, kDeliver, Attrs().object(kAttrOutput, output)), 0);

  // The engine releases the Candidates level while its CandidateModel group is still open.
  EXPECT_EQ(wybClassOperation(candidates, kWybReleaseObject), 0);

  // Hidden plot data and the graphs drawn from it.
  Attrs hc;
  hc.cstr(kAttrLibrary, "wyb").cstr(kAttrClass, "data").object(kAttrReturned, nullptr).i32(kAttrMinusOne, -1)
      .str(kAttrName, "ForecastsInternal").str(kAttrLabel, "Forecasts");
  ASSERT_EQ(callKeep(manager, kObjectCreate, hc), 0);
  WybObject* plotData = hc.returned(kAttrReturned);
  int32_t obs = 0;
  double time = 0, predict = 0, lower = 0, upper = 0, actual = 0, error = 0;
  auto num = [&](const char* name, double* buf, int width) {
    EXPECT_EQ(call(plotData, kColumnDefine, Attrs().str(kAttrName, name).str(kAttrLabel, name).buffer(kAttrBuffer, buf).i32(kAttrKind, 5).i32(kAttrWidth, width).i32(kAttrFormatOption, 4)), 0);
  };
  EXPECT_EQ(call(plotData, kColumnDefine, Attrs().str(kAttrName, "Obs").str(kAttrLabel, "Obs").buffer(kAttrBuffer, &obs).i32(kAttrKind, 4).i32(kAttrWidth, 4)), 0);
  EXPECT_EQ(call(plotData, kColumnDefine, Attrs().str(kAttrName, "Time").str(kAttrLabel, "DATE").buffer(kAttrBuffer, &time).i32(kAttrKind, 5).i32(kAttrWidth, 7).cstr(kAttrFormat, "MONYY7.")), 0);
  num("Predict", &predict, 11);
  num("Lower", &lower, 11);
  num("Upper", &upper, 11);
  num("Actual", &actual, 11);
  num("Error", &error, 11);
  EXPECT_EQ(call(plotData, kColumnsEnd), 0);
  WybObject* graphData = nullptr;
  Attrs hb;
  hb.object(kAttrOutput, nullptr).object(kAttrDataObject, plotData).boolean(kAttrHidden, true).str(kAttrTemplate, "QTX.RARUZERIR.Forecasts")
      .dyn("Variable", "SALES").dyn("Horizon", static_cast<double>(platform::dates::daysFromCivil(1950, 12, 1)))
      .place(kAttrHandBack, &graphData);
  const int n = 30, lead = 6;
  ASSERT_EQ(callKeep(manager, kTemplateBind, hb), 0);
  ASSERT_NE(graphData, nullptr);
  for (int i = 0; i < n; ++i) {
    obs = i + 1;
    time = static_cast<double>(platform::dates::daysFromCivil(1949 + (i / 12), 1 + i % 12, 1));
    double level = 100 + 2 * i + 10 * std::sin(i * 0.5236);
    actual = i < n - lead ? level + ((i * 7919) % 13 - 6) : kMissing;
    predict = level;
    lower = i >= n - lead - 1 ? level - 8 : kMissing;
    upper = i >= n - lead - 1 ? level + 8 : kMissing;
    error = i < n - lead ? actual - predict : kMissing;
    EXPECT_EQ(call(plotData, kRowAdd), 0);
  }
  EXPECT_EQ(call(plotData, kObjectClose), 0);
  EXPECT_EQ(call(manager, kDeliver, Attrs().object(kAttrOutput, hb.returned(kAttrOutput))), 0);
  WybObject* list[2] = {graphData, variableOutput};
  EXPECT_EQ(call(manager, kGraphRender, Attrs().str(kAttrName, "ForecastsPlot").str(kAttrLabel, "Forecasts Plot")
                                            .str(kAttrTemplate, "QTX.RARUZERIR.Graphics.ForecastsPlot").list(kAttrDataList, list, 2)
                                            .dyn("Title", std::string("Forecasts for ") + kHostile)),
            0);
  EXPECT_EQ(call(manager, kGraphRender, Attrs().str(kAttrName, "ErrorACFPlot").str(kAttrLabel, "Autocorrelations")
                                            .str(kAttrTemplate, "QTX.RARUZERIR.Graphics.ErrorACFPlot").list(kAttrDataList, list, 2)
                                            .dyn("Title", "Prediction Error Autocorrelations for SALES").dyn("Series", "Error").dynInt("NLags", 8)),
            0);
  EXPECT_EQ(wybClassOperation(variable, kWybReleaseObject), 0);
  EXPECT_EQ(wybClassOperation(manager, kWybReleaseObject), 0);
}

TEST_F(OutputDelivery, RecordedStreamRendersListingAndReport) {
  ASSERT_EQ(host.runAsStep([] { recordedStream(); }), 0) << host.log();
  EXPECT_EQ(host.log().find("ERROR"), std::string::npos) << host.log();
  // Hidden objects stay out of the listing; the texts are shown as they are.
  EXPECT_EQ(listing.str().find("Forecasts\n"), std::string::npos);
  expectGolden(listing.str(), "stream.listing");
  // The recorded stream: every call with its records, status, hand-backs and row values.
  expectGolden(record.str(), "stream.record");

  std::ostringstream html;
  writeHtml(html, "Report <of> run", Delivery::instance().documents());
  const std::string doc = html.str();
  XmlCheck x = parseXml(doc);
  ASSERT_TRUE(x.ok) << x.error;
  EXPECT_EQ(x.elements["script"], 0);
  EXPECT_EQ(x.elements["table"], 2);  // the estimates and the fact list; not the hidden data
  EXPECT_EQ(x.elements["svg"], 2);
  EXPECT_GE(x.elements["path"], 2);
  EXPECT_EQ(x.elements["section"], 1 + 3);  // the procedure and three groups
  // User text shows literally: the markup as text, the escape characters uninterpreted.
  EXPECT_NE(x.text.find("<script>alert('x')</script> & \"(*ESC*){unicode pi}\""), std::string::npos);
  // Self-contained: no source fetched, links only inside the page.
  EXPECT_EQ(doc.find("src="), std::string::npos);
  for (size_t h = doc.find("href=\""); h != std::string::npos; h = doc.find("href=\"", h + 1)) EXPECT_EQ(doc[h + 6], '#');
  // Each graph on its own is a well-formed SVG document.
  size_t at = 0;
  int graphs = 0;
  while ((at = doc.find("<svg", at)) != std::string::npos) {
    size_t end = doc.find("</svg>", at);
    ASSERT_NE(end, std::string::npos);
    XmlCheck s = parseXml(doc.substr(at, end + 6 - at));
    EXPECT_TRUE(s.ok) << s.error;
    at = end;
    ++graphs;
  }
  EXPECT_EQ(graphs, 2);
}

TEST_F(OutputDelivery, DebugOptionShowsHiddenObjects) {
  host.session().setOption("DEBUG", "syn Output");
  ASSERT_EQ(host.runAsStep([] { recordedStream(); }), 0) << host.log();
  EXPECT_NE(listing.str().find("\nForecasts\n"), std::string::npos);
  std::ostringstream html;
  writeHtml(html, "Report", Delivery::instance().documents(), Delivery::instance().showHidden());
  EXPECT_EQ(parseXml(html.str()).elements["table"], 3);
}

TEST_F(OutputDelivery, ReportRendersInHeadlessBrowser) {
  ASSERT_EQ(host.runAsStep([] { recordedStream(); }), 0) << host.log();
  const test::BrowserView view = test::viewReportInBrowser("qtx-browser");
  ASSERT_TRUE(view.available) << "chromium is not installed: scripts/setup installs it";
  ASSERT_TRUE(view.why.empty()) << view.why;
  EXPECT_NE(view.dom.find("<table class=\"data\">"), std::string::npos);
  EXPECT_NE(view.dom.find("<path"), std::string::npos);
  EXPECT_NE(view.dom.find("<svg"), std::string::npos);
  EXPECT_EQ(view.dom.find("<script"), std::string::npos);
  EXPECT_NE(view.dom.find("&lt;script&gt;"), std::string::npos);
  EXPECT_TRUE(view.drawn) << view.sizes;
}

TEST_F(OutputDelivery, ByGroupsAreNamedInTheBrowsersReport) {
  // Both procedures through qtx: each BY group's output comes under its by-line, and the
  // report's contents list the groups by it.
  const fs::path dir = fs::temp_directory_path() / ("qtx-bylines-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  fs::copy_file(fs::path(test::sourceDir()) / "tests/programs/data/monthly.csv", dir / "data/monthly.csv");
  std::ofstream(dir / "p.qtx") << "LIBRARY d \"" << (dir / "data").string() << "\";\n"
                                  "PROC QTXDIAGNOSE DATA=d.monthly OUTEST=work.est MODELREPOSITORY=work.models PRINT=SHORT;\n"
                                  "BY series; ID date INTERVAL=MONTH; FORECAST value; RUN;\n"
                                  "PROC RARUZERIR DATA=d.monthly INEST=work.est MODELREPOSITORY=work.models PRINT=SELECT LEAD=2;\n"
                                  "BY series; ID date INTERVAL=MONTH; FORECAST value; RUN;\n";
  const fs::path report = dir / "report.html";
  ASSERT_EQ(test::runQtxInFolder(dir), 0) << test::fileText(dir / "out.txt");
  const test::BrowserView view = test::viewInBrowser(report, dir);
  ASSERT_TRUE(view.available) << "chromium is not installed: scripts/setup installs it";
  ASSERT_TRUE(view.why.empty()) << view.why;
  const std::string& dom = view.dom;
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = dom.find(text); at != std::string::npos; at = dom.find(text, at + 1)) ++n;
    return n;
  };
  for (const char* group : {"series=AirPassengers", "series=USAccDeaths", "series=nottem"}) {
    SCOPED_TRACE(group);
    // A heading in each procedure's section and an entry in the contents for each.
    EXPECT_EQ(count(std::string("<h3>") + group + "</h3>"), 2);
    EXPECT_EQ(count(std::string("\">") + group + "</a>"), 2);
  }
  // The groups' own headings sit inside their BY group, not inside the group before.
  const size_t air = dom.find("<h3>series=AirPassengers</h3>"), usa = dom.find("<h3>series=USAccDeaths</h3>");
  ASSERT_NE(usa, std::string::npos);
  const std::string between = dom.substr(air, usa - air);
  auto inBetween = [&](const std::string& text) {
    int n = 0;
    for (size_t at = between.find(text); at != std::string::npos; at = between.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(inBetween("<h3>"), 1);
  EXPECT_EQ(inBetween("<section"), inBetween("</section>"));
  const std::string listing = test::fileText(dir / "listing.txt");
  EXPECT_NE(listing.find("-- series=nottem --"), std::string::npos);
  if (!std::getenv("QTX_KEEP_BROWSER_FILES")) fs::remove_all(dir);
}

// The report is written as the run goes, a BY group at a time: each step's section holds
// every group's tables with their values (those of the listing, cell by cell), the contents
// fold each group, and the scratch files beside the report are gone.
TEST_F(OutputDelivery, StreamedReportHoldsEveryGroupsTables) {
  const fs::path dir = fs::temp_directory_path() / ("qtx-streamed-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  fs::copy_file(fs::path(test::sourceDir()) / "tests/programs/data/monthly.csv", dir / "data/monthly.csv");
  std::ofstream(dir / "p.qtx") << "LIBRARY d \"" << (dir / "data").string() << "\";\n"
                                  "PROC RARUZERIR DATA=d.monthly PRINT=FORECASTS PLOT=FORECASTS LEAD=3;\n"
                                  "BY series; ID date INTERVAL=MONTH; FORECAST value; RUN;\n"
                                  "PROC RARUZERIR DATA=d.monthly PRINT=FORECASTS LEAD=2;\n"
                                  "BY series; ID date INTERVAL=MONTH; FORECAST value; RUN;\n";
  ASSERT_EQ(test::runQtxInFolder(dir), 0) << test::fileText(dir / "out.txt");
  const std::string doc = test::fileText(dir / "report.html");
  XmlCheck x = parseXml(doc);
  ASSERT_TRUE(x.ok) << x.error;
  EXPECT_EQ(x.elements["section"], 2 + 2 * 3 + 2 * 3);  // two steps, three groups each, a variable group in each
  EXPECT_EQ(x.elements["svg"], 3);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".qtx-"), std::string::npos) << entry.path();

  // The rows of the listing's forecast tables, by step and group, as the report's cells.
  std::map<std::pair<int, std::string>, std::vector<std::string>> rows;
  std::istringstream listingLines(test::fileText(dir / "listing.txt"));
  int step = -1;
  std::string group;
  for (std::string line; std::getline(listingLines, line);) {
    if (line.find("The RARUZERIR Procedure") != std::string::npos) ++step;
    if (const size_t at = line.find(" series="); at != std::string::npos && line.compare(0, 3, "---") == 0)
      group = line.substr(at + 1, line.find(' ', at + 1) - at - 1);
    std::istringstream words(line);
    std::vector<std::string> cells;
    for (std::string w; words >> w;) cells.push_back(w);
    if (cells.size() != 6 || cells[0].find_first_not_of("0123456789") != std::string::npos) continue;
    std::string row = "<tr>";
    for (const std::string& c : cells) row += "<td class=\"num\">" + c + "</td>";
    rows[{step, group}].push_back(row + "</tr>");
  }
  ASSERT_EQ(rows.size(), 6u);
  std::vector<std::string> steps;
  for (size_t at = doc.find("<section class=\"procedure\""); at != std::string::npos;) {
    const size_t next = doc.find("<section class=\"procedure\"", at + 1);
    steps.push_back(doc.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(steps.size(), 2u);
  for (const auto& [key, expected] : rows) {
    SCOPED_TRACE(key.second + " of step " + std::to_string(key.first + 1));
    EXPECT_EQ(expected.size(), key.first == 0 ? 3u : 2u);
    const std::string& section = steps[static_cast<size_t>(key.first)];
    const size_t from = section.find("<h3>" + key.second + "</h3>");
    ASSERT_NE(from, std::string::npos);
    const std::string groupPart = section.substr(from, section.find("<h3>", from + 1) - from);
    for (const std::string& row : expected) EXPECT_NE(groupPart.find(row), std::string::npos) << row;
    // Its contents entry folds the group's own entries.
    EXPECT_NE(doc.find("<li><details><summary><a href=\"#"), std::string::npos);
    EXPECT_NE(doc.find("\">" + key.second + "</a></summary><ul>"), std::string::npos);
  }
  if (!std::getenv("QTX_KEEP_BROWSER_FILES")) fs::remove_all(dir);
}

// A run of many BY groups holds the objects of about one: what a group finished with (closed
// data objects and fact lists, bound outputs, released groups) is freed when the next group
// begins, while a group the procedure has not released yet, and the manager, stay usable.
TEST_F(OutputDelivery, ObjectsAGroupFinishedWithAreFreedAtTheNext) {
  Delivery& d = Delivery::instance();
  d.setKeepDocuments(false);
  ASSERT_EQ(host.runAsStep([&] {
    WybObject* loader = nullptr;
    ASSERT_GE(hostOutputLoaderCreate(reinterpret_cast<void**>(&loader), nullptr, nullptr), 0);
    Attrs mc;
    mc.cstr(kAttrLibrary, "wyb").cstr(kAttrClass, "manager").object(kAttrReturned, nullptr).i32(kAttrDomain, 773);
    ASSERT_EQ(callKeep(loader, kObjectCreate, mc), 0);
    WybObject* manager = mc.returned(kAttrReturned);
    ASSERT_EQ(call(manager, kTitleSet, Attrs().i32(kAttrTitleFlag, 1).boolean(kAttrTitleOn, true).i32(kAttrMinusOne, -1).str(kAttrTitle, "Groups")), 0);
    const size_t standing = d.objects().size();
    WybObject* heldOpen = nullptr;  // a group released only in the group after the one that opened it
    double value = 0;
    size_t most = 0;
    for (int g = 1; g <= 50; ++g) {
      d.setByLine("id=" + std::to_string(g));
      if (heldOpen) {
        EXPECT_EQ(wybClassOperation(heldOpen, kWybReleaseObject), 0) << g;
      }
      most = std::max(most, d.objects().size());
      Attrs go;
      go.object(kAttrReturned, nullptr).str(kAttrName, "Variable").str(kAttrPathName, "_NAME_").boolean(kAttrGroupFlag286, true)
          .boolean(kAttrGroupFlag436, true).boolean(kAttrGroupFlag435, false).str(kAttrLabel, "Variable value");
      ASSERT_EQ(callKeep(manager, kGroupOpen, go), 0);
      heldOpen = go.returned(kAttrReturned);
      Attrs dc;
      dc.cstr(kAttrLibrary, "wyb").cstr(kAttrClass, "data").object(kAttrReturned, nullptr).i32(kAttrMinusOne, -1)
          .str(kAttrName, "Forecasts").str(kAttrLabel, "Forecasts");
      ASSERT_EQ(callKeep(manager, kObjectCreate, dc), 0);
      WybObject* data = dc.returned(kAttrReturned);
      EXPECT_EQ(call(data, kColumnDefine, Attrs().str(kAttrName, "Value").str(kAttrLabel, "Value").buffer(kAttrBuffer, &value).i32(kAttrKind, 5).i32(kAttrWidth, 8)), 0);
      EXPECT_EQ(call(data, kColumnsEnd), 0);
      WybObject* graphData = nullptr;
      Attrs bind;
      bind.object(kAttrOutput, nullptr).object(kAttrDataObject, data).str(kAttrTemplate, "QTX.T").place(kAttrHandBack, &graphData);
      ASSERT_EQ(callKeep(manager, kTemplateBind, bind), 0);
      value = g;
      EXPECT_EQ(call(data, kRowAdd), 0);
      EXPECT_EQ(call(data, kObjectClose), 0);
      EXPECT_EQ(call(manager, kDeliver, Attrs().object(kAttrOutput, bind.returned(kAttrOutput))), 0);
      EXPECT_NE(graphData, nullptr);
    }
    EXPECT_EQ(wybClassOperation(heldOpen, kWybReleaseObject), 0);
    // Each group makes a group, a data object, its bound output and graph data: only the last
    // group's and the one held open stay.
    EXPECT_LE(most, standing + 5);
    EXPECT_EQ(call(manager, kTextAdd, Attrs().str(kAttrTitle, "the manager still answers")), 0);
    EXPECT_EQ(wybClassOperation(manager, kWybReleaseObject), 0);
  }), 0) << host.log();
  // Every group's table reached the listing, and the manager's last line.
  EXPECT_NE(listing.str().find("id=50"), std::string::npos);
  EXPECT_NE(listing.str().find("the manager still answers"), std::string::npos) << listing.str();
}

TEST_F(OutputDelivery, StatusRule) {
  WybObject* loader = createLoader();
  // No class on the chain has the method.
  EXPECT_EQ(call(loader, 9999), kStatusMethodNotFound);
  // A class the loader does not make, and a missing place for the object, fail.
  EXPECT_LT(call(loader, kObjectCreate, Attrs().cstr(kAttrClass, "bogus").object(kAttrReturned, nullptr)), 0);
  EXPECT_LT(call(loader, kObjectCreate, Attrs().cstr(kAttrClass, "manager")), 0);
  // The benign status lets the caller go on; any other stops the step with 120.
  int code = host.runAsStep([] { wybCheckStatus(kStatusOutputIgnored); });
  EXPECT_EQ(code, 0);
  code = host.runAsStep([] { wybCheckStatus(kStatusBadObject); });
  EXPECT_EQ(code, kRunOutputFailed);
}

TEST_F(OutputDelivery, HostStringsTakeInsertsAsData) {
  // An insert holding directives is put in place as it stands, never expanded.
  auto* s = static_cast<HostString*>(hostStringFromMessageArg(MSG762_SELECTION_INPUT_DATA_SET_NO, 8, "%s%n%d%%"));
  EXPECT_EQ(*hostStringText(s), "The selection input data set has no variable %s%n%d%%.");
  EXPECT_EQ(*hostStringText(hostStringFromText("abc", -1)), "abc");
  EXPECT_EQ(*hostStringText(hostStringFromText("abcdef", 2)), "ab");
  EXPECT_EQ(*hostStringText(hostStringFromMessage(99999, 1)), "Message 99999/1");
  // A pointer that is no host string reads as nothing.
  std::string other = "x";
  EXPECT_EQ(hostStringText(&other), nullptr);
}

TEST_F(OutputDelivery, BadCallsAreRefusedOrIgnored) {
  int code = host.runAsStep([] {
    WybObject* loader = createLoader();
    Attrs mc;
    mc.cstr(kAttrClass, "manager").object(kAttrReturned, nullptr);
    ASSERT_EQ(callKeep(loader, kObjectCreate, mc), 0);
    WybObject* m = mc.returned(kAttrReturned);
    // Delivering something that is no bound output object, or a graph over a foreign object.
    int fake = 0;
    EXPECT_LT(call(m, kDeliver, Attrs().object(kAttrOutput, &fake)), 0);
    WybObject* list[1] = {reinterpret_cast<WybObject*>(&fake)};
    EXPECT_LT(call(m, kGraphRender, Attrs().str(kAttrName, "ModelPlot").list(kAttrDataList, list, 1)), 0);
    // A graph whose data object was not handed back draws nothing and is no failure.
    WybObject* none[1] = {nullptr};
    EXPECT_EQ(call(m, kGraphRender, Attrs().str(kAttrName, "ModelPlot").list(kAttrDataList, none, 1)), 0);
    // A dynamic name without its value.
    Attrs fc;
    fc.cstr(kAttrClass, "factoid").object(kAttrReturned, nullptr).str(kAttrName, "F");
    ASSERT_EQ(callKeep(m, kObjectCreate, fc), 0);
    WybObject* f = fc.returned(kAttrReturned);
    EXPECT_LT(call(f, kDynamicSet, Attrs().str(kAttrDynamicName, "Nobs")), 0);
    // Closing a fact list without a place for its output object (graphics off) hands nothing back.
    EXPECT_EQ(call(f, kObjectClose, Attrs().place(kAttrHandBack, nullptr)), 0);
    EXPECT_EQ(call(f, kObjectClose), kStatusOutputIgnored);
    // A row after the close is ignored with the benign status.
    Attrs dc;
    dc.cstr(kAttrClass, "data").object(kAttrReturned, nullptr).str(kAttrName, "T");
    ASSERT_EQ(callKeep(m, kObjectCreate, dc), 0);
    WybObject* d = dc.returned(kAttrReturned);
    double v = 1;
    EXPECT_LT(call(d, kColumnDefine, Attrs().str(kAttrName, "X").i32(kAttrKind, 9).buffer(kAttrBuffer, &v)), 0);
    EXPECT_LT(call(d, kColumnDefine, Attrs().str(kAttrName, "X").i32(kAttrKind, 5)), 0);
    EXPECT_EQ(call(d, kColumnDefine, Attrs().str(kAttrName, "X").i32(kAttrKind, 5).buffer(kAttrBuffer, &v)), 0);
    EXPECT_EQ(call(d, kRowAdd), 0);
    // A column after the first row would leave the rows short of a value: it is ignored.
    EXPECT_EQ(call(d, kColumnDefine, Attrs().str(kAttrName, "Y").i32(kAttrKind, 5).buffer(kAttrBuffer, &v)), kStatusOutputIgnored);
    EXPECT_EQ(call(d, kObjectClose), 0);
    EXPECT_EQ(call(d, kRowAdd), kStatusOutputIgnored);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qtx
