// The ESMSpec document, its defaults and signature, and the smoothing labels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "spec/esm_spec.h"
#include "spec/labels.h"
#include "tests/spec/test_labels_support.h"

using namespace qtx;
using namespace qtx::test;

namespace {

// Checks the text that specWriteEsm builds from an EsmSpecRecord, along with the record's
// defaults, its signature and the label texts of the smoothing and intermittent demand models. The
// document tests start from defaults(), change a few fields and send the record through write(),
// which takes memory from the session's pool and expects status 0. Results are compared as a whole
// text, by line index after splitting, or after parsing back. An element added to the document or
// moved in it therefore shifts the indices that several tests use.
class EsmSpecTest : public SessionTest {
 protected:
  // The status starts at -1, so a writer that never sets it fails the check. The text is copied
  // into a std::string, and a null document becomes an empty one, because a std::string must not
  // be built from a null pointer.
  std::string write(const EsmSpecRecord& r, const char* component = "NONE", int32_t family = 4,
                    const char* source = "QTXDIAGNOSE") {
    int32_t status = -1;
    char* doc = specWriteEsm(&r, component, host.pool(), family, source, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(doc, nullptr);
    return doc ? doc : "";
  }
  // Each caller gets its own copy to change. EXPECT is used because a fatal ASSERT cannot stand in
  // a function that returns a value.
  static EsmSpecRecord defaults() {
    EsmSpecRecord r;
    EXPECT_EQ(esmSpecDefaults(&r), SpecRecordStatus::kDone);
    return r;
  }
};

TEST_F(EsmSpecTest, DefaultRecordGivesTheFullDocument) {
  int32_t status = -1;
  EsmSpecRecord r = defaults();
  char* doc = specWriteEsm(&r, "NONE", host.pool(), 4, "QTXDIAGNOSE", &status);
  EXPECT_EQ(status, 0);
  // The defaults explain what is absent here: missing weight parameters and a missing variance
  // give no attribute, and bounds that are off give no ESMForecastBounds element. The codes become
  // names: model 8 is BEST, criterion 3 is RMSE, option 2 is MEAN, and family 4 gives type ESM.
  expectDocument(doc,
                 "<ESMSpec version=\"1.0\">\n"
                 "<ExtendedDescription type=\"ESM\" source=\"QTXDIAGNOSE\"/>\n"
                 "<ESMSpecTable component=\"NONE\" modelCode=\"BEST\" selectionCode=\"RMSE\" noEstimate=\"0\" "
                 "stability=\"1\" systemLabel=\"Best Exponential Smoothing Model\">\n"
                 "<ESMParameter component=\"LEVEL\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>\n"
                 "<ESMParameter component=\"TREND\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>\n"
                 "<ESMParameter component=\"SEASON\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>\n"
                 "<ESMParameter component=\"DAMPING\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>\n"
                 "<ESMTransform code=\"NONE\" parameter=\"0.000000\" option=\"MEAN\"/>\n"
                 "</ESMSpecTable>\n"
                 "</ESMSpec>\n");
}

TEST_F(EsmSpecTest, DocumentsParseBackAsTheirKind) {
  EsmSpecRecord r = defaults();
  ParsedDocument plain = parseBack(write(r).c_str());
  EXPECT_EQ(plain.parseStatus, 0);
  EXPECT_EQ(plain.kind, kDocEsmSpec);
  EXPECT_EQ(plain.count("ESMParameter"), 4u);

  r.boundsOn = 1;
  r.boundsLower = 0;
  r.boundsUpper = 100;
  // These texts hold characters that have a meaning in XML. The parser decodes attribute values,
  // so getting the original characters back shows that the writer's escaping and the parser's
  // decoding match.
  r.name = makeName("<N&M>");
  r.label = makeLabel("\"Sales\" & 'returns'");
  ParsedDocument full = parseBack(write(r).c_str());
  EXPECT_EQ(full.parseStatus, 0);
  EXPECT_EQ(full.kind, kDocEsmSpec);
  ASSERT_NE(full.find("ESMSpecTable"), nullptr);
  EXPECT_EQ(full.find("ESMSpecTable")->attributes.at("name"), "<N&M>");
  EXPECT_EQ(full.find("ESMSpecTable")->attributes.at("label"), "\"Sales\" & 'returns'");
  ASSERT_NE(full.find("ESMForecastBounds"), nullptr);
  EXPECT_EQ(full.find("ESMForecastBounds")->attributes.at("upper"), "100.000000");
}

TEST(EsmSpecDefaults, FieldsAndNullRecord) {
  EXPECT_EQ(esmSpecDefaults(nullptr), SpecRecordStatus::kNoRecord);
  EsmSpecRecord r;
  // Filling the record with a nonzero pattern first exposes a field that the function leaves
  // unset. On zeroed memory, fields such as boundsOn or the name length would pass by chance.
  std::memset(&r, 0x5a, sizeof r);
  ASSERT_EQ(esmSpecDefaults(&r), SpecRecordStatus::kDone);
  EXPECT_EQ(r.modelCode, 8);
  EXPECT_EQ(r.transformOption, 2);
  EXPECT_EQ(r.stability, 1);
  EXPECT_EQ(r.seasonLength, -1);
  EXPECT_EQ(r.selectionCode, 3);
  EXPECT_EQ(r.boundsOn, 0);
  EXPECT_EQ(r.name.length, 0);
  EXPECT_EQ(r.label.length, 0);
  EXPECT_TRUE(numIsMissing(r.variance));
  EXPECT_TRUE(numIsMissing(r.boundsLower) && numIsMissing(r.boundsUpper));
  for (const EsmWeightSpec* w : {&r.level, &r.trend, &r.season, &r.damping}) {
    EXPECT_TRUE(numIsMissing(w->parameter));
    EXPECT_EQ(w->lower, 0.001);
    EXPECT_EQ(w->upper, 0.999);
    EXPECT_EQ(w->noEstimate, 0);
  }
}

TEST_F(EsmSpecTest, TableAttributesFollowTheRecord) {
  struct Case {
    const char* what;
    std::function<void(EsmSpecRecord&)> set;
    // Only line index 2 is compared, after the root tag at 0 and the ExtendedDescription at 1.
    std::string expectedTable;  // the ESMSpecTable line
  };
  const Case cases[] = {
      {"unknown model and criterion codes are empty",
       [](EsmSpecRecord& r) {
         // Neither code has a name. The attributes are still written, but empty, and the system
         // label is empty as well.
         r.modelCode = 12;
         r.selectionCode = 0;
       },
       "<ESMSpecTable component=\"NONE\" modelCode=\"\" selectionCode=\"\" noEstimate=\"0\" stability=\"1\" "
       "systemLabel=\"\">"},
      {"variance, trimmed name and label",
       [](EsmSpecRecord& r) {
         r.modelCode = 1;
         r.selectionCode = 43;
         // A finite variance adds an attribute that the defaults leave out. It comes before name
         // and label, and systemLabel stays last.
         r.variance = 2.5;
         r.name = makeName("X");
         r.label = makeLabel("Simple");
       },
       "<ESMSpecTable component=\"NONE\" modelCode=\"SIMPLE\" selectionCode=\"MAPE\" noEstimate=\"0\" stability=\"1\" "
       "variance=\"2.500000\" name=\"X\" label=\"Simple\" systemLabel=\"Simple Exponential Smoothing\">"},
      {"a blank name and a label of stored length 0 are left out",
       [](EsmSpecRecord& r) {
         r.name = makeName("");
         // The text is there but the stored length is 0, so the length and not the characters
         // decides whether the attribute is written.
         r.label = makeLabel("not shown", 0);
       },
       "<ESMSpecTable component=\"NONE\" modelCode=\"BEST\" selectionCode=\"RMSE\" noEstimate=\"0\" stability=\"1\" "
       "systemLabel=\"Best Exponential Smoothing Model\">"},
      {"the system label carries the transformation",
       [](EsmSpecRecord& r) {
         r.modelCode = 7;
         r.transform = 1;
       },
       "<ESMSpecTable component=\"NONE\" modelCode=\"WINTERS\" selectionCode=\"RMSE\" noEstimate=\"0\" "
       "stability=\"1\" systemLabel=\"Logarithmic Transformation Multiplicative Winters Method\">"},
      {"names and labels are escaped",
       [](EsmSpecRecord& r) {
         r.name = makeName("A&B");
         r.label = makeLabel("say \"hi\" <now>");
       },
       "<ESMSpecTable component=\"NONE\" modelCode=\"BEST\" selectionCode=\"RMSE\" noEstimate=\"0\" stability=\"1\" "
       "name=\"A&amp;B\" label=\"say &quot;hi&quot; &lt;now&gt;\" systemLabel=\"Best Exponential Smoothing Model\">"},
  };
  for (const Case& c : cases) {
    EsmSpecRecord r = defaults();
    c.set(r);
    std::vector<std::string> doc = lines(write(r));
    // Stops before doc[2] is read if the document came out too short. A failure here also ends the
    // test, so later cases do not run.
    ASSERT_GE(doc.size(), 3u) << c.what;
    EXPECT_EQ(doc[2], c.expectedTable) << c.what;
  }
}

TEST_F(EsmSpecTest, WeightsTransformAndBounds) {
  EsmSpecRecord r = defaults();
  r.level.parameter = 0.0;  // finite: written
  // Infinity is treated like a missing value: the TREND line below has no parameter attribute.
  r.trend.parameter = std::numeric_limits<double>::infinity();
  r.damping.parameter = 0.25;
  r.damping.noEstimate = 1;
  r.transform = 10;
  r.transformParameter = 0.5;
  // Option 7 has no name, so the attribute is written empty.
  r.transformOption = 7;
  r.boundsOn = 1;
  r.boundsLower = 1.0;
  r.boundsUpper = 20.0;
  std::vector<std::string> doc = lines(write(r, "INTERVAL", 0, "IDM"));
  // The count is 10 with or without bounds, because the bounds element adds no line of its own.
  ASSERT_EQ(doc.size(), 10u);
  EXPECT_EQ(doc[1], "<ExtendedDescription type=\"UNKNOWN\" source=\"IDM\"/>");
  EXPECT_EQ(doc[3], "<ESMParameter component=\"LEVEL\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\" parameter=\"0\"/>");
  EXPECT_EQ(doc[4], "<ESMParameter component=\"TREND\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>");
  EXPECT_EQ(doc[6],
            "<ESMParameter component=\"DAMPING\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"1\" parameter=\"0.25\"/>");
  EXPECT_EQ(doc[7], "<ESMTransform code=\"AUTO\" parameter=\"0.500000\" option=\"\"/>");
  // The bounds and the table's end tag share a line.
  EXPECT_EQ(doc[8], "<ESMForecastBounds code=\"ALL\" lower=\"1.000000\" upper=\"20.000000\"/></ESMSpecTable>");
  EXPECT_EQ(doc[9], "</ESMSpec>");

  // Code 5 has no name either. The parameter and option stay as set above, since only the code
  // changed.
  r.transform = 5;
  EXPECT_EQ(lines(write(r))[7], "<ESMTransform code=\"\" parameter=\"0.500000\" option=\"\"/>");
}

TEST_F(EsmSpecTest, NoRecordAndAllocationFailures) {
  int32_t status = -1;
  EXPECT_EQ(specWriteEsm(nullptr, "NONE", host.pool(), 4, "QTXDIAGNOSE", &status), nullptr);
  EXPECT_EQ(status, 1);
  // An absent source gives an empty attribute.
  EsmSpecRecord r = defaults();
  EXPECT_EQ(lines(write(r, "NONE", 4, nullptr))[1], "<ExtendedDescription type=\"ESM\" source=\"\"/>");

  r.label = makeLabel(std::string(200, '"'));  // escapes to 1200 characters: the document grows
  // The writer is called directly, because write() expects success and would report every forced
  // failure as an error.
  int failed = sweepAllocationFailures(host, [&](int32_t* s) {
    return specWriteEsm(&r, "NONE", host.pool(), 4, "QTXDIAGNOSE", s);
  });
  // Needs at least three failing runs, so the sweep has reached allocations beyond the first one
  // or two.
  EXPECT_GE(failed, 3);
  std::string doc = write(r);
  EXPECT_NE(doc.find("label=\"" + [] {
    std::string q;
    for (int i = 0; i < 200; ++i) q += "&quot;";
    return q;
  }() + "\" systemLabel"),
            std::string::npos);
  // The closing tags take 16 + 11 = 27 characters with their line ends. Finding them intact shows
  // that growing the document did not lose its tail.
  EXPECT_EQ(doc.substr(doc.size() - 27), "</ESMSpecTable>\n</ESMSpec>\n");
}

TEST(EsmSignature, OptionsByModelAndTransform) {
  struct Case {
    int32_t model, transform;
    const char* signature;
  };
  // In the expected texts the fifth digit is 1 for non-seasonal, 2 for seasonal and 0 for neither.
  // The sixth is 1 without a trend, 2 with one and 0 for no class. The eighth is the
  // transformation code plus one, so 4 gives 5, while AUTO gives 0.
  const Case cases[] = {
      {1, 0, "104211110000000000"},   // SIMPLE: non-seasonal, no trend
      {7, 1, "104222120000000000"},   // WINTERS: seasonal, trend, log
      {8, 10, "104200100000000000"},  // BEST: neither class, AUTO has no digit
      {9, 4, "104210150000000000"},   // BESTN: non-seasonal, no trend class
      {11, 3, "104221140000000000"},  // MULTSEASONAL: seasonal, no trend
  };
  for (const Case& c : cases) {
    EsmSpecRecord r;
    (void)esmSpecDefaults(&r);
    r.modelCode = c.model;
    r.transform = c.transform;
    // Eighteen signature characters plus a zero byte, which STREQ needs to find the end.
    char sig[19] = {};
    EXPECT_EQ(specEsmSignature(&r, 1, 0, 2, sig), 0);
    EXPECT_STREQ(sig, c.signature) << "model " << c.model;
  }
}

TEST_F(EsmSpecTest, LabelTexts) {
  SpecLabel l;
  EXPECT_EQ(specEsmLabelText(3, 0, &l), 0);
  EXPECT_EQ(labelText(l), "Damped-Trend Exponential Smoothing");
  // The transformation's text goes in front of the model's. With code 0 above, the model's text
  // stands alone.
  EXPECT_EQ(specEsmLabelText(10, 4, &l), 0);
  EXPECT_EQ(labelText(l), "Box-Cox Transformation Best Seasonal Exponential Smoothing Model");
  EXPECT_EQ(specEsmLabelText(11, 10, &l), 0);  // AUTO: the model's text alone
  EXPECT_EQ(labelText(l), "Multiplicative Seasonal Exponential Smoothing");
  // An unknown model returns 1 and also clears the label: length 0 and 256 blanks, so nothing of
  // the previous text remains.
  EXPECT_EQ(specEsmLabelText(12, 1, &l), 1);
  EXPECT_EQ(l.length, 0);
  EXPECT_EQ(std::string(l.text, 256), std::string(256, ' '));

  EXPECT_EQ(specIdmLabelText(1, &l), 0);
  EXPECT_EQ(labelText(l), "Croston's Intermittent Demand Method");
  EXPECT_EQ(specIdmLabelText(20, &l), 0);
  EXPECT_EQ(labelText(l), "Best Intermittent Demand Model");
  EXPECT_EQ(specIdmLabelText(3, &l), 1);
  EXPECT_EQ(l.length, 0);
}

}  // namespace
