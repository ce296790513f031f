// The UCMSpec document and the UCM model signature.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "spec/labels.h"
#include "spec/ucm_spec.h"
#include "tests/spec/test_labels_support.h"

using namespace qtx;
using namespace qtx::test;

namespace {

// Checks the XML text that specWriteUcm builds from a UcmDescription and the digit string that
// specUcmSignature derives from the same settings. This struct owns the arrays and wires the
// description's raw pointers to them, so a test just switches components on and fills entries in
// place. Documents go through the fixture's write, which supplies the name, labels and pool, or
// through a direct call where the label or the status is under test. The text is then compared
// whole or searched piece by piece, and two tests also parse it back. The last fixture test covers
// empty descriptions and failing allocations.
struct Ucm {
  UcmComponentSettings c{};
  std::vector<TransformChoice> transforms;
  std::vector<UcmInputDelay> delays;
  // The braces give a size here, because an int does not convert to a UcmSeasonSpec: three zeroed
  // entries, not one entry holding 3. The sizes 3, 5 and 50 bound the counts a test may set in c.
  std::vector<UcmSeasonSpec> seasons{3};
  std::vector<UcmBlockSeasonSpec> blockSeasons{5};
  std::vector<UcmCycleSpec> cycles{50};
  UcmDescription d{};
  // transforms has one entry more than delays because entry 0 belongs to the dependent series.
  // Input i therefore uses delays[i] but names[i + 1], as PRICE does with one input.
  explicit Ucm(int inputs) : transforms(inputs + 1), delays(inputs) {
    c.numIndependent = inputs;
    // These pointers, and those stored in d below, lead into this object. Resizing a vector would
    // leave them dangling, and a copied Ucm would still describe the arrays of the one it was
    // copied from.
    c.seasons = seasons.data();
    c.blockSeasons = blockSeasons.data();
    c.cycles = cycles.data();
    // A missing value makes the writer leave the attribute out, as in <Level fixedVariance="0"/>.
    // The zeros from c{} would not express that, so the optional values start as missing.
    c.levelVariance = c.slopeVariance = c.irregularVariance = c.arVariance = c.arDampingFactor = kMissing;
    d.components = &c;
    d.transforms = transforms.data();
    d.delays = delays.data();
  }
};

class UcmSpecTest : public SessionTest {
 protected:
  Name32 name = makeName("SALES");
  SpecLabel label = makeLabel("UCM model");

  // Passes one label for both label attributes and falls back to the fixture's own when lab is
  // null. Names and kinds may be null; when given, entry 0 stands for the dependent series.
  std::string write(const Ucm& m, const std::vector<Name32>* names = nullptr, const int32_t* kinds = nullptr,
                    int32_t predefined = 0, const SpecLabel* lab = nullptr) {
    // Starts at a value other than success, so the check for 0 also proves that the writer stored
    // a status.
    int32_t status = -1;
    const SpecLabel* l = lab ? lab : &label;
    char* doc = specWriteUcm(&m.d, host.pool(), predefined, names ? names->data() : nullptr, kinds, &name, l, l, 3,
                             "QTXDIAGNOSE", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(doc, nullptr);
    // A std::string must not be built from a null pointer. The empty text lets the test go on and
    // fail in its own comparisons.
    return doc ? doc : "";
  }
};

TEST_F(UcmSpecTest, ModelWithSeasonsCyclesAndAnInput) {
  Ucm m(1);
  // Comes out as transform LOG, parameter 0 and option MEAN, and as Log( SALES ) in the label.
  m.transforms[0] = {1, 0.0, 2};
  std::vector<int32_t> orders{1};
  // Delay 1 with one difference order of 1, shown as Lag(1)Dif(1) in the label. The entry keeps a
  // raw pointer, so orders has to outlive the calls that write the document.
  m.delays[0] = {1, 1, orders.data()};
  m.c.levelOn = 1;
  m.c.slopeOn = 1;
  m.c.slopeVariance = 0.5;
  m.c.slopeFixedVariance = 1;
  m.c.irregularOn = 1;
  m.c.irregularVariance = 1.25;
  m.c.seasonCount = 2;
  // The third value selects the type, 1 for TRIG and 0 for DUMMY, and the fourth becomes
  // fixedVariance. The missing variance of the first season drops its initialVariance attribute,
  // while the 0.1 of the second is written.
  m.seasons[0] = {12, {kMissing}, {1}, 0, 0};
  m.seasons[1] = {4, {0.1}, {0}, 1, 0};
  // Three cycles are enough for the label to shorten them to CYCLE1+ ...+ CYCLE3, while the two
  // seasons are still listed one by one. Each cycle fixes a different parameter, so mixed-up flags
  // would show in the document.
  m.c.cycleCount = 3;
  m.cycles[0].period = 0.52;
  m.cycles[0].dampingFactor = 0.9;
  m.cycles[0].initialVariance = 0.01;
  m.cycles[0].fixedDampFactor = 1;
  m.cycles[1].period = 1.0472;
  m.cycles[1].dampingFactor = 0.95;
  m.cycles[1].initialVariance = 0.02;
  m.cycles[1].fixedPeriod = 1;
  m.cycles[2].period = 0.2618;
  m.cycles[2].dampingFactor = 0.8;
  m.cycles[2].initialVariance = 0.5;
  m.cycles[2].fixedVariance = 1;
  std::vector<Name32> names{makeName("SALES"), makeName("PRICE")};

  // The label as the diagnosis builds it, for both label attributes.
  SpecLabel l;
  ASSERT_EQ(specFormatUcmLabel(host.pool(), &m.d, names.data(), &l), 0);
  EXPECT_EQ(labelText(l), "UCM: Log( SALES ) = TREND + SEASON1 + SEASON2 + CYCLE1+ ...+ CYCLE3 + Lag(1)Dif(1) PRICE  + ERROR");

  int32_t status = -1;
  char* doc = specWriteUcm(&m.d, host.pool(), 0, names.data(), nullptr, &name, &l, &l, 3, "QTXDIAGNOSE", &status);
  EXPECT_EQ(status, 0);
  const std::string L = "UCM: Log( SALES ) = TREND + SEASON1 + SEASON2 + CYCLE1+ ...+ CYCLE3 + Lag(1)Dif(1) PRICE  + ERROR";
  // The order of the elements belongs to the expectation: trend, irregular, seasons, cycles, then
  // inputs, whatever order the fields were set in.
  expectDocument(doc,
                 "<UCMSpec version=\"1.0\" name=\"SALES\" label=\"" + L + "\" systemLabel=\"" + L + "\">\n"
                 "<ExtendedDescription type=\"UCM\" source=\"QTXDIAGNOSE\"/>\n"
                 "<UCMSpecTable numIndependent=\"1\">\n"
                 "<Dependent symbol=\"SALES\">\n"
                 "<Transformation transform=\"LOG\" parameter=\"0\" option=\"MEAN\"/>\n"
                 "</Dependent>\n"
                 "<Trend>\n"
                 "<Level fixedVariance=\"0\"/>\n"
                 "<Slope initialVariance=\"0.5\" fixedVariance=\"1\"/>\n"
                 "</Trend>\n"
                 "<Irregular initialVariance=\"1.25\" fixedVariance=\"0\"/>\n"
                 "<Season length=\"12\" type=\"TRIG\" fixedVariance=\"0\"/>\n"
                 "<Season length=\"4\" type=\"DUMMY\" initialVariance=\"0.1\" fixedVariance=\"1\"/>\n"
                 "<Cycle nCycles=\"3\">\n"
                 "<CycleTerm index=\"0\" period=\"0.52\" dampingFactor=\"0.9\" initialVariance=\"0.01\" "
                 "fixedPeriod=\"0\" fixedDampFactor=\"1\" fixedVariance=\"0\"/>\n"
                 "<CycleTerm index=\"1\" period=\"1.0472\" dampingFactor=\"0.95\" initialVariance=\"0.02\" "
                 "fixedPeriod=\"1\" fixedDampFactor=\"0\" fixedVariance=\"0\"/>\n"
                 "<CycleTerm index=\"2\" period=\"0.2618\" dampingFactor=\"0.8\" initialVariance=\"0.5\" "
                 "fixedPeriod=\"0\" fixedDampFactor=\"0\" fixedVariance=\"1\"/>\n"
                 "</Cycle>\n"
                 "<Input symbol=\"PRICE\">\n"
                 "<DelayDifference type=\"SIMPLE\" delay=\"1\" numFactors=\"1\">\n"
                 "<DifferenceOrder index=\"0\" value=\"1\"/>\n"
                 "</DelayDifference>\n"
                 "</Input>\n"
                 "</UCMSpecTable>\n"
                 "</UCMSpec>\n");

  // Reading the text back shows that it is well formed and recognised by its root, which a
  // comparison of strings alone would not.
  ParsedDocument parsed = parseBack(doc);
  EXPECT_EQ(parsed.parseStatus, 0);
  EXPECT_EQ(parsed.kind, kDocUcmSpec);
  EXPECT_EQ(parsed.count("CycleTerm"), 3u);
  EXPECT_EQ(parsed.find("UCMSpec")->attributes.at("label"), L);
}

TEST_F(UcmSpecTest, LevelAndIrregularOnlyWithoutNames) {
  Ucm m(0);
  // Without transforms the Dependent element has no Transformation child, and without names it has
  // no symbol either, but the element itself is still written.
  m.d.transforms = nullptr;
  m.c.levelOn = 1;
  m.c.levelVariance = 2;
  m.c.irregularOn = 1;
  // A label of blanks is left out as the label attribute, yet systemLabel keeps the two spaces as
  // they are.
  SpecLabel blank = makeLabel("  ");
  expectDocument(write(m, nullptr, nullptr, 0, &blank).c_str(),
                 "<UCMSpec version=\"1.0\" name=\"SALES\" systemLabel=\"  \">\n"
                 "<ExtendedDescription type=\"UCM\" source=\"QTXDIAGNOSE\"/>\n"
                 "<UCMSpecTable numIndependent=\"0\">\n"
                 "<Dependent>\n"
                 "</Dependent>\n"
                 "<Trend>\n"
                 "<Level initialVariance=\"2\" fixedVariance=\"0\"/>\n"
                 "</Trend>\n"
                 "<Irregular fixedVariance=\"0\"/>\n"
                 "</UCMSpecTable>\n"
                 "</UCMSpec>\n");
}

TEST_F(UcmSpecTest, ElementForms) {
  Ucm m(2);
  m.transforms[0] = {4, 0.5, 9};  // BOXCOX with an unknown option
  m.c.slopeOn = 1;
  m.c.dtolForecast = 1e-6;
  // One positive tolerance is enough to get the element. The missing one is then written as the
  // host's text for a missing value instead of being left out.
  m.c.dtolEstimate = kMissing;
  m.c.arOn = 1;
  m.c.arDampingFactor = 0.7;
  m.c.blockSeasonCount = 2;
  // The values are length, block size, offset, variance, type and the fixed flag. Here the type 0
  // gives DUMMY and the missing variance is left out.
  m.blockSeasons[0] = {7, 24, 0, {kMissing}, {0}, 0};
  m.blockSeasons[1] = {7, 24, 3, {0.2}, {1}, 1};
  m.c.cycleCount = 1;
  // Cycle terms differ from the other components: a missing period, damping factor or variance is
  // still written, as the text for a missing value.
  m.cycles[0].period = kMissing;
  m.cycles[0].dampingFactor = kMissing;
  m.cycles[0].initialVariance = kMissing;
  std::vector<int32_t> degrees{1, 12};
  // The second coefficient is missing, so its FilterTerm carries just the index and the degree 12.
  std::vector<double> coefs{0.3, kMissing};
  UcmLagFilter filter{2, degrees.data(), coefs.data()};
  m.c.depLagsOn = 1;
  m.c.depLagsNumFactors = 1;
  m.c.depLagsFilters = &filter;
  // A delay of 2 without factors still gives a DelayDifference, with numFactors 0 and no children.
  // The second input keeps its zeroed entry and gets no such element at all.
  m.delays[0] = {2, 0, nullptr};
  std::vector<Name32> names{makeName("SALES"), makeName("A&B"), makeName("EVT")};
  // Runs parallel to names, so the 1 in the last place turns EVT into an input of type EVENT.
  int32_t kinds[3] = {0, 0, 1};
  // The last argument is 5, binary 101, and yields two Predefined elements, LINEAR and CUBIC.
  std::string doc = write(m, &names, kinds, 5);
  // The text of a missing value is asked of the host at run time, so the expected pieces do not
  // depend on how it prints one.
  const std::string miss = hostRendering("%g", kMissing);
  std::vector<std::string> expected = {
      "<Tolerance dtolEstimate=\"" + miss + "\" dtolForecast=\"1e-06\"/>",
      "<Transformation transform=\"BOXCOX\" parameter=\"0.5\" option=\"NONE\"/>",
      "<Trend>\n<Slope fixedVariance=\"0\"/>\n</Trend>",
      "<Autoregression dampingFactor=\"0.7\" fixedDampFactor=\"0\" fixedVariance=\"0\"/>",
      "<DependentLags numFactors=\"1\" fixedCoefficients=\"0\">\n<Filter index=\"0\" df=\"2\">\n"
      "<FilterTerm index=\"0\" coefficient=\"0.3\" degree=\"1\"/>\n<FilterTerm index=\"1\" degree=\"12\"/>\n"
      "</Filter>\n</DependentLags>",
      "<BlockSeason length=\"7\" type=\"DUMMY\" blocksize=\"24\" offset=\"0\" fixedVariance=\"0\"/>\n"
      "<BlockSeason length=\"7\" type=\"TRIG\" blocksize=\"24\" offset=\"3\" initialVariance=\"0.2\" fixedVariance=\"1\"/>",
      "<CycleTerm index=\"0\" period=\"" + miss + "\" dampingFactor=\"" + miss + "\" initialVariance=\"" + miss +
          "\" fixedPeriod=\"0\" fixedDampFactor=\"0\" fixedVariance=\"0\"/>",
      "<Input symbol=\"A&amp;B\">\n<DelayDifference type=\"SIMPLE\" delay=\"2\" numFactors=\"0\">\n"
      "</DelayDifference>\n</Input>\n<Input symbol=\"EVT\" type=\"EVENT\">\n</Input>",
      "<Predefined type=\"LINEAR\"/>\n<Predefined type=\"CUBIC\"/>\n</UCMSpecTable>\n</UCMSpec>\n",
  };
  size_t at = 0;
  for (const std::string& piece : expected) {
    // The leading line break ties a piece to the start of a line. Resuming at found + 1 skips just
    // that break, so the one that ends this piece can still introduce the next.
    size_t found = doc.find("\n" + piece, at);
    EXPECT_NE(found, std::string::npos) << piece;
    if (found != std::string::npos) at = found + 1;  // pieces appear in this order
  }

  // Autoregression by which values are given; dependent lags without factors.
  struct ArCase {
    double variance, damping;
    const char* line;
  };
  const ArCase arCases[] = {
      {1.5, 0.7, "<Autoregression initialVariance=\"1.5\" dampingFactor=\"0.7\" fixedDampFactor=\"0\" fixedVariance=\"0\"/>"},
      {1.5, kMissing, "<Autoregression initialVariance=\"1.5\" fixedDampFactor=\"0\" fixedVariance=\"0\"/>"},
      {kMissing, kMissing, "<Autoregression fixedDampFactor=\"0\" fixedVariance=\"0\"/>"},
  };
  // The filter pointer stays set while the count is 0. The expected empty DependentLags element
  // shows that the count decides.
  m.c.depLagsNumFactors = 0;
  for (const ArCase& c : arCases) {
    m.c.arVariance = c.variance;
    m.c.arDampingFactor = c.damping;
    std::string d = write(m);
    // Line breaks on both sides make this a match of the whole line, so an attribute too many
    // fails as well as one too few.
    EXPECT_NE(d.find("\n" + std::string(c.line) + "\n"), std::string::npos) << c.line;
    EXPECT_NE(d.find("\n<DependentLags numFactors=\"0\" fixedCoefficients=\"0\">\n</DependentLags>\n"),
              std::string::npos);
  }
  ParsedDocument parsed = parseBack(doc.c_str());
  EXPECT_EQ(parsed.parseStatus, 0);
  EXPECT_EQ(parsed.kind, kDocUcmSpec);
  // The first Input was written as A&amp;B, and the parser hands back the plain name.
  EXPECT_EQ(parsed.find("Input")->attributes.at("symbol"), "A&B");

  // Neither tolerance positive: no Tolerance element.
  m.c.dtolForecast = 0;
  EXPECT_EQ(write(m).find("<Tolerance"), std::string::npos);
}

// Reals that six digits would change are written with as many as read back the same double
// (a fixed cycle frequency chosen by the diagnosis must reach the engine unchanged); the others
// keep their short text.
TEST_F(UcmSpecTest, RealsReadBackUnchanged) {
  Ucm m(0);
  m.c.levelOn = m.c.irregularOn = 1;
  // Six digits would give 0.333333, which reads back as a different double.
  m.c.levelVariance = 1.0 / 3;
  m.c.irregularVariance = 0.5;
  m.c.cycleCount = 1;
  m.cycles[0].period = 6.283185307179586 / 38.72263;
  m.cycles[0].dampingFactor = 0.9000000000000001;
  // Set through variance, where the other tests use initialVariance; both reach the
  // initialVariance attribute. With six digits this value would shrink to 544454.
  m.cycles[0].variance = 544454.4889999635;
  m.cycles[0].fixedPeriod = 1;
  const std::string doc = write(m);
  // Returns the text of an attribute in the first element of that name. The blank after the
  // element name keeps a longer name from matching, and the blank before the attribute name keeps
  // out names that merely end in it.
  auto attribute = [&](const std::string& element, const std::string& name) {
    size_t at = doc.find("<" + element + " ");
    at = doc.find(" " + name + "=\"", at);
    EXPECT_NE(at, std::string::npos) << element << " " << name;
    // Steps over the blank, the equals sign and the opening quote; for period that is 6 + 3 = 9
    // characters.
    at += name.size() + 3;
    return doc.substr(at, doc.find('"', at) - at);
  };
  const struct {
    const char* element;
    const char* name;
    double value;
  } cases[] = {{"Level", "initialVariance", 1.0 / 3},
               {"CycleTerm", "period", 6.283185307179586 / 38.72263},
               {"CycleTerm", "dampingFactor", 0.9000000000000001},
               {"CycleTerm", "initialVariance", 544454.4889999635}};
  // The comparison is exact on purpose, since a tolerance would hide a lost last digit.
  for (const auto& c : cases) EXPECT_EQ(std::strtod(attribute(c.element, c.name).c_str(), nullptr), c.value) << c.name;
  EXPECT_EQ(attribute("Irregular", "initialVariance"), "0.5");
}

TEST_F(UcmSpecTest, NothingToWriteAndAllocationFailures) {
  int32_t status = -1;
  // A null result with status 0 means that there was nothing to write, which a caller must tell
  // apart from a failure by the status.
  EXPECT_EQ(specWriteUcm(nullptr, host.pool(), 0, nullptr, nullptr, &name, &label, &label, 3, "QTXDIAGNOSE", &status),
            nullptr);
  EXPECT_EQ(status, 0);
  Ucm m(1);
  m.d.components = nullptr;
  EXPECT_EQ(specWriteUcm(&m.d, host.pool(), 0, nullptr, nullptr, &name, &label, &label, 3, "QTXDIAGNOSE", &status),
            nullptr);
  EXPECT_EQ(status, 0);
  m.d.components = &m.c;
  EXPECT_EQ(specWriteUcmTrend(&m.c, host.pool(), &status), nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(specWriteUcmCycles(&m.c, host.pool(), &status), nullptr);
  EXPECT_EQ(specWriteUcmDependentLags(&m.c, host.pool(), &status), nullptr);
  m.c.numIndependent = 0;
  // With no inputs this writer returns an empty text, not null as the trend, cycle and lag writers
  // do when their component is off.
  char* inputs = specWriteUcmInputs(&m.d, host.pool(), nullptr, nullptr, &status);
  ASSERT_NE(inputs, nullptr);
  EXPECT_STREQ(inputs, "");

  m.c.numIndependent = 1;
  m.c.levelOn = m.c.irregularOn = 1;
  m.c.seasonCount = 1;
  m.seasons[0] = {12, {0.5}, {1}, 0, 0};
  m.c.cycleCount = 20;  // past 1000 bytes: growth is part of the sweep
  for (int k = 0; k < 20; ++k) m.cycles[k] = UcmCycleSpec{0, {0.5}, 0.9, {0.1}, 0, {0}, 0, 1, {0, 0, 0}, 0};
  std::vector<Name32> names{makeName("SALES"), makeName("PRICE")};
  // The lambda repeats the same complete document, passing the sweep's own status pointer, while
  // allocations are made to fail.
  int failed = sweepAllocationFailures(host, [&](int32_t* s) {
    return specWriteUcm(&m.d, host.pool(), 1, names.data(), nullptr, &name, &label, &label, 3, "QTXDIAGNOSE", s);
  });
  EXPECT_GE(failed, 8);
}

// Reading the cases side by side: the fifth digit turns from 1 to 2 with a season or a block
// season, and the sixth does so with a slope. The ninth and tenth hold the number of inputs, where
// 2 gives 02 and 36 gives 10, as in base 36.
TEST(UcmSignature, OptionsFromTheComponents) {
  struct Case {
    int32_t seasons, blockSeasons;
    uint8_t slope;
    int32_t transform, inputs;
    bool transforms;
    const char* signature;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, true, "103211110000000000"},
      {1, 0, 1, 1, 2, true, "103222120200000000"},
      {0, 2, 0, 4, 0, true, "103221150000000000"},
      {0, 0, 1, 10, 36, true, "103212101000000000"},
      {0, 0, 0, 3, 0, false, "103211100000000000"},  // no transforms: no digit
  };
  for (const Case& c : cases) {
    UcmComponentSettings s{};
    s.seasonCount = c.seasons;
    s.blockSeasonCount = c.blockSeasons;
    s.slopeOn = c.slope;
    s.numIndependent = c.inputs;
    // A single choice serves even the case of 36 inputs, so the signature must not read past
    // transforms[0].
    TransformChoice t{c.transform, 0, 2};
    UcmDescription d{};
    d.components = &s;
    d.transforms = c.transforms ? &t : nullptr;
    // Room for the eighteen digits and the terminator that EXPECT_STREQ needs.
    char sig[19] = {};
    EXPECT_EQ(specUcmSignature(&d, 1, 0, 2, sig), 0);
    EXPECT_STREQ(sig, c.signature);
  }
}

}  // namespace
