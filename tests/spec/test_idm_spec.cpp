// The IDMSpec document and the defaults of the intermittent demand options.
#include <gtest/gtest.h>

#include <string>

#include "spec/idm_options.h"
#include "spec/idm_spec.h"
#include "spec/labels.h"
#include "tests/spec/test_labels_support.h"

using namespace qtx;
using namespace qtx::test;

namespace {

// Checks the defaults of IdmOptions and the document that specWriteIdm builds from them, in which
// three complete ESMSpec documents are nested inside the IDMSpecTable element. The fixture fills
// the options with their defaults before each test, and the tests change single fields and then
// call write(). The expected nested parts come from component(), so the defaults asserted in the
// first test and the text built there must change together. The last test covers a null record and
// failing allocations, where no partial document may be returned.
TEST(IdmOptionsDefault, ComponentDefaults) {
  EXPECT_EQ(idmOptionsDefault(nullptr), SpecRecordStatus::kNoRecord);
  IdmOptions o;
  // A nonzero fill, so that fields the function forgets do not pass as zeros.
  std::memset(&o, 0x5a, sizeof o);
  ASSERT_EQ(idmOptionsDefault(&o), SpecRecordStatus::kDone);
  EXPECT_EQ(o.specified, 0);
  EXPECT_EQ(o.method, 20);
  EXPECT_EQ(o.selectionCode, 3);
  EXPECT_EQ(o.trendMinimum, 6);
  EXPECT_TRUE(numIsMissing(o.roundingUnit));
  EXPECT_EQ(o.name.length, 0);
  // The text itself must be blank too, not just its length 0, or the fill pattern would still be
  // in it.
  EXPECT_EQ(std::string(o.name.text, 32), std::string(32, ' '));
  // The three components share these values, which differ from the plain smoothing defaults: model
  // 9 (BESTN) instead of 8, and transformation 10 (AUTO).
  for (const EsmSpecRecord* s : {&o.intervalSpec, &o.sizeSpec, &o.averageDemandSpec}) {
    EXPECT_EQ(s->modelCode, 9);
    EXPECT_EQ(s->transform, 10);
    EXPECT_EQ(s->transformOption, 2);
    EXPECT_EQ(s->stability, 1);
    EXPECT_EQ(s->selectionCode, 3);
    for (const EsmWeightSpec* w : {&s->level, &s->trend, &s->damping}) {
      EXPECT_TRUE(numIsMissing(w->parameter));
      EXPECT_EQ(w->lower, 0.001);
      EXPECT_EQ(w->upper, 0.999);
    }
    // The season weight is zero rather than missing. Zero is finite, so the SEASON line of each
    // nested document carries parameter="0" while the other weights have no parameter.
    EXPECT_EQ(s->season.parameter, 0.0);
    EXPECT_EQ(s->season.lower, 0.0);
    EXPECT_EQ(s->season.upper, 0.0);
    EXPECT_TRUE(numIsMissing(s->boundsUpper));
  }
  // Only the interval component has bounds on, with a lower limit of 1 and a missing upper one.
  EXPECT_EQ(o.intervalSpec.boundsOn, 1);
  EXPECT_EQ(o.intervalSpec.boundsLower, 1.0);
  EXPECT_EQ(o.sizeSpec.boundsOn, 0);
  EXPECT_TRUE(numIsMissing(o.sizeSpec.boundsLower));
}

class IdmSpecTest : public SessionTest {
 protected:
  IdmOptions o;
  Name32 name = makeName("SALES");
  void SetUp() override { (void)idmOptionsDefault(&o); }
  // Unlike the smoothing fixture's write(), this returns the raw pointer and leaves the status to
  // the caller, so it also serves runs that are expected to fail. The same label is passed as
  // label and as system label.
  char* write(int32_t* status, const SpecLabel& label, double base = 0.0) {
    return specWriteIdm(&o, base, host.pool(), &name, &label, &label, 5, "QTXDIAGNOSE", status);
  }
};

// One nested component document as the defaults give it.
std::string component(const char* name, const std::string& bounds) {
  // The bounds text goes directly before the table's end tag, without a line break. An empty
  // string therefore gives the form without bounds.
  return std::string("<ESMSpec version=\"1.0\">\n"
                     "<ExtendedDescription type=\"UNKNOWN\" source=\"IDM\"/>\n"
                     "<ESMSpecTable component=\"") +
         name +
         "\" modelCode=\"BESTN\" selectionCode=\"RMSE\" noEstimate=\"0\" stability=\"1\" "
         "systemLabel=\"Best Nonseasonal Exponential Smoothing Model\">\n"
         "<ESMParameter component=\"LEVEL\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>\n"
         "<ESMParameter component=\"TREND\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>\n"
         "<ESMParameter component=\"SEASON\" lower=\"0\" upper=\"0\" noEstimate=\"0\" parameter=\"0\"/>\n"
         "<ESMParameter component=\"DAMPING\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>\n"
         "<ESMTransform code=\"AUTO\" parameter=\"0.000000\" option=\"MEAN\"/>\n" +
         bounds + "</ESMSpecTable>\n</ESMSpec>\n";
}

TEST_F(IdmSpecTest, DefaultsGiveThreeNestedSmoothingDocuments) {
  // Method 1 gives the CROSTON code and its label. The default, 20, would give BEST.
  o.method = 1;
  SpecLabel label;
  ASSERT_EQ(specIdmLabelText(o.method, &label), 0);
  int32_t status = -1;
  char* doc = write(&status, label, 0.0);
  EXPECT_EQ(status, 0);
  // The interval's upper bound is missing but still printed. The expected text comes from the host
  // formatter, so the test does not fix how a missing value looks.
  std::string missing = hostRendering("%f", kMissing);
  expectDocument(doc,
                 "<IDMSpec version=\"1.0\" name=\"SALES\" label=\"Croston's Intermittent Demand Method\" "
                 "systemLabel=\"Croston's Intermittent Demand Method\" >\n"
                 "<IDMSpecTable modelCode=\"CROSTON\" selectionCode=\"RMSE\" noEstimate=\"0\" specified=\"0\" "
                 "base=\"0.000000\">\n"
                 "<ExtendedDescription type=\"IDM\" source=\"QTXDIAGNOSE\"/>\n" +
                     component("INTERVAL",
                               "<ESMForecastBounds code=\"ALL\" lower=\"1.000000\" upper=\"" + missing + "\"/>") +
                     component("SIZE", "") + component("ADEM", "") +
                     "</IDMSpecTable>\n"
                     "</IDMSpec>\n");

  ParsedDocument parsed = parseBack(doc);
  EXPECT_EQ(parsed.parseStatus, 0);
  EXPECT_EQ(parsed.kind, kDocIdmSpec);
  EXPECT_EQ(parsed.count("ESMSpec"), 3u);
  // One description belongs to the outer document and one to each of the three nested ones.
  EXPECT_EQ(parsed.count("ExtendedDescription"), 4u);
  EXPECT_EQ(parsed.find("IDMSpec")->attributes.at("label"), "Croston's Intermittent Demand Method");
}

TEST_F(IdmSpecTest, TableAttributes) {
  // With length 0 the root tag loses its label attribute, but systemLabel is still written, empty.
  SpecLabel blank = makeLabel("", 0);
  // Method 3 has no name, so modelCode comes out empty.
  o.method = 3;
  o.specified = 1;
  o.selectionCode = 33;
  o.name = makeName("ITEM&1");
  o.label = makeLabel(std::string(30, 'x') + "yz-cut-here");  // 41 characters: the table keeps 32
  int32_t status = -1;
  char* doc = write(&status, blank, 2.5);
  EXPECT_EQ(status, 0);
  ASSERT_NE(doc, nullptr);
  std::vector<std::string> l = lines(doc);
  EXPECT_EQ(l[0], "<IDMSpec version=\"1.0\" name=\"SALES\" systemLabel=\"\" >");
  EXPECT_EQ(l[1], "<IDMSpecTable modelCode=\"\" selectionCode=\"MAE\" noEstimate=\"0\" specified=\"1\" base=\"2.500000\" "
                  "name=\"ITEM&amp;1\" label=\"" + std::string(30, 'x') + "yz\">");
  // The table's texts are escaped, so the document still reads back.
  ParsedDocument parsed = parseBack(doc);
  EXPECT_EQ(parsed.parseStatus, 0);
  EXPECT_EQ(parsed.kind, kDocIdmSpec);
  EXPECT_EQ(parsed.find("IDMSpecTable")->attributes.at("name"), "ITEM&1");
  o.method = 20;
  // The 33 characters reach past the closing quote, which tells BEST apart from BESTN.
  EXPECT_EQ(lines(write(&status, blank))[1].substr(0, 33), "<IDMSpecTable modelCode=\"BEST\" se");
}

TEST_F(IdmSpecTest, AnyFailureGivesNoDocument) {
  int32_t status = -1;
  SpecLabel label = makeLabel("Intermittent");
  EXPECT_EQ(specWriteIdm(nullptr, 0, host.pool(), &name, &label, &label, 5, "QTXDIAGNOSE", &status), nullptr);
  EXPECT_EQ(status, 1);
  // Every allocation failure, those inside the third component included, leaves no document.
  int failed = sweepAllocationFailures(host, [&](int32_t* s) { return write(s, label); });
  // The nested documents allocate as well. A count below 15 would mean that the sweep ended too
  // early to reach them all.
  EXPECT_GE(failed, 15);
}

}  // namespace
