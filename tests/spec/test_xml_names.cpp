// The names of the model documents their readers do not know: a misspelt element or attribute
// is found with its parent and line, and no document the writers write gives any.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spec/esm_spec.h"
#include "spec/idm_options.h"
#include "spec/idm_spec.h"
#include "spec/selection.h"
#include "spec/xml_names.h"
#include "tests/spec/test_labels_support.h"

using namespace qtx;
using namespace qtx::test;

namespace {

class XmlNamesTest : public SessionTest {
 protected:
  // Each unknown name as "element attribute in parent at line".
  static std::vector<std::string> unknown(const std::string& text) {
    std::vector<std::string> out;
    for (const XmlUnknownName& u : specUnknownNames(text.data(), static_cast<int64_t>(text.size())))
      out.push_back(u.element + (u.attribute.empty() ? "" : " " + u.attribute) + " in " + u.parent + " at " +
                    std::to_string(u.line));
    return out;
  }
};

TEST_F(XmlNamesTest, UnknownNamesAreFoundOnceWithTheirParentAndLine) {
  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      // Every element and attribute of a list the format defines, those read and those passed over.
      {"<ModelSelection version=\"1.0\" name=\"L\" label=\"x\" systemLabel=\"y\">\n"
       "<ExtendedDescription source=\"QTXDIAGNOSE\" type=\"Model Selection List\"/>\n"
       "<Holdout absolute=\"2\" percent=\"10\"/><Criterion name=\"RMSE\"/><Choose spec=\"A\"/><SigLevel alpha=\"0.05\"/>\n"
       "<Diagnostics><SeasonalityTest filterModels=\"YES\" sigLevel=\"0.01\"/><LogTest filterModels=\"NO\"/>"
       "<IntermittentTest filterModels=\"YES\" intervalThreshold=\"2\" idmBase=\"0\"/></Diagnostics>\n"
       "<DifferenceEvents action=\"NO\"/>\n"
       "<ModelSpec file=\"A\" validate=\"NO\" label=\"a\"><Input model=\"M\" data=\"x\"/>"
       "<Event model=\"M\" event=\"e\" nodiff=\"1\"/><External><Dataset predict=\"p\" stderr=\"s\" lower=\"l\" "
       "upper=\"u\" error=\"e\"/><Userfunc signature=\"f\"/></External></ModelSpec>\n"
       "</ModelSelection>",
       {}},
      {"<ModelSelection name=\"L\">\n<Criterion nme=\"RMSE\"/>\n<Holdot absolute=\"2\"/>\n<Holdot absolute=\"3\"/>\n"
       "<ModelSpec file=\"A\"><Input model=\"M\" dat=\"x\"/></ModelSpec>\n</ModelSelection>",
       {"Criterion nme in ModelSelection at 2", "Holdot in ModelSelection at 3", "Input dat in ModelSpec at 5"}},
      {"<ModelCombination name=\"C\"><WeightMethod name=\"AICC\"><AICCOpts lambda=\"1\" select=\"ALL\" value=\"1\"/>"
       "<UserWeights n=\"1\"><WeightValue index=\"0\" value=\"1\"/></UserWeights><NLPOpts hessType=\"FIDI\"/>"
       "<LADOpts objType=\"L1\" errType=\"ABS\"/></WeightMethod><EncompassTest name=\"OLS\" alpha=\"0.05\"/>"
       "<MissingMode name=\"RESCALE\"/><STDERRMode name=\"ESTCORR\" tau=\"2\"/><MissPct value=\"10\"/>"
       "<HorizonMissPct value=\"5\"/><MisPct value=\"10\"/></ModelCombination>",
       {"MisPct in ModelCombination at 1"}},
      // The misspelt bounds of a smoothing weight: the weight keeps its defaults, the user learns why.
      {"<ESMSpec version=\"1.0\">\n<ESMSpecTable modelCode=\"SIMPLE\" name=\"S\">\n"
       "<ESMParamter component=\"LEVEL\" lower=\"0.5\" upper=\"0.6\"/>\n"
       "<ESMParameter component=\"TREND\" lowr=\"0.1\" upper=\"0.9\"/>\n"
       "<ESMTransform code=\"LOG\" parameter=\"0\" option=\"MEAN\" opton=\"MEDIAN\"/>\n"
       "<ESMForecastBounds code=\"ALL\" lower=\"0\" upper=\"9\"/>\n</ESMSpecTable>\n</ESMSpec>",
       {"ESMParamter in ESMSpecTable at 3", "ESMParameter lowr in ESMSpecTable at 4",
        "ESMTransform opton in ESMSpecTable at 5"}},
      // A component of an intermittent demand specification is checked as a smoothing one.
      {"<IDMSpec version=\"1.0\" name=\"I\">\n<IDMSpecTable modelCode=\"CROSTON\" bounds=\"ALL\" bse=\"1\">\n"
       "<ESMSpec version=\"1.0\"><ESMSpecTable component=\"SIZE\" modelCode=\"SIMPLE\" stabilty=\"1\"/></ESMSpec>\n"
       "</IDMSpecTable>\n</IDMSpec>",
       {"IDMSpecTable bse in IDMSpec at 2", "ESMSpecTable stabilty in ESMSpec at 3"}},
      // Documents of other kinds and text that is not well-formed (its reader says so) give none.
      {"<UCMSpec><Whatever x=\"1\"/></UCMSpec>", {}},
      {"<ESMSpec><Unknown/>", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(unknown(c.text), c.found) << c.text;
  EXPECT_EQ(host.log().find("not well-formed"), std::string::npos) << host.log();
}

TEST_F(XmlNamesTest, DocumentsTheWritersWriteHaveNoUnknownName) {
  EsmSpecRecord r;
  ASSERT_EQ(esmSpecDefaults(&r), SpecRecordStatus::kDone);
  r.variance = 2;
  r.boundsOn = 1;
  r.boundsLower = 0;
  r.boundsUpper = 10;
  r.level.parameter = 0.3;
  r.name = makeName("ESMNAME");
  r.label = makeLabel("a label");
  int32_t status = -1;
  const char* esm = specWriteEsm(&r, "NONE", host.pool(), 4, "QTXDIAGNOSE", &status);
  ASSERT_NE(esm, nullptr);
  EXPECT_EQ(unknown(esm), std::vector<std::string>{}) << esm;

  IdmOptions o;
  ASSERT_EQ(idmOptionsDefault(&o), SpecRecordStatus::kDone);
  o.boundsIfAbove = 1;
  Name32 name = makeName("IDMNAME");
  SpecLabel label = makeLabel("a label");
  const char* idm = specWriteIdm(&o, 0.0, host.pool(), &name, &label, &label, 5, "QTXDIAGNOSE", &status);
  ASSERT_NE(idm, nullptr);
  EXPECT_EQ(unknown(idm), std::vector<std::string>{}) << idm;

  // Lists as read back from documents that set every option, written again.
  const char* lists[] = {
      "<ModelSelection name=\"L\" label=\"x\"><Holdout absolute=\"2\" percent=\"10\"/><Criterion name=\"MAPE\"/>"
      "<Choose spec=\"A\"/><SeasonalityTest sigLevel=\"0.01\"/><LogTest filterModels=\"YES\"/>"
      "<IntermittentTest intervalThreshold=\"2\" idmBase=\"0\"/><ModelSpec file=\"A\" label=\"a\">"
      "<Input model=\"M\" data=\"x\"/><Event model=\"M\" event=\"e\" nodiff=\"1\"/></ModelSpec>"
      "<ModelSpec file=\"B\"><External><Dataset predict=\"p\" stderr=\"s\" lower=\"l\" upper=\"u\" error=\"e\"/>"
      "</External></ModelSpec><ModelSpec file=\"C\"><External><Userfunc signature=\"f\"/></External></ModelSpec>"
      "</ModelSelection>",
      "<ModelCombination name=\"C\"><Criterion name=\"RMSE\"/><WeightMethod name=\"USERDEF\"/><UserWeights n=\"1\">"
      "<WeightValue index=\"0\" value=\"1\"/></UserWeights><EncompassTest name=\"OLS\" alpha=\"0.05\"/>"
      "<MissingMode name=\"RESCALE\"/><STDERRMode name=\"ESTCORR\" tau=\"2\"/><MissPct value=\"10\"/>"
      "<HorizonMissPct value=\"5\"/><ModelSpec file=\"A\"/></ModelCombination>",
      "<ModelCombination><WeightMethod name=\"AICC\"/><AICCOpts lambda=\"1\" select=\"BESTN\" value=\"2\"/></ModelCombination>",
      "<ModelCombination><WeightMethod name=\"NRLS\"/><NLPOpts hessType=\"FIDI\"/></ModelCombination>",
      "<ModelCombination><WeightMethod name=\"LAD\"/><LADOpts objType=\"L1\" errType=\"APE\"/></ModelCombination>",
  };
  for (const char* text : lists) {
    SelectionList l{};
    l.pool = host.pool();
    ASSERT_EQ(selParseList(text, static_cast<int64_t>(std::strlen(text)), &l), 0);
    ASSERT_EQ(l.status, SelectionReadStatus::kOk) << text;
    Name32 source = makeName("QTXDIAGNOSE");
    char* written = nullptr;
    int32_t length = -1;
    ASSERT_EQ(selWriteList(&l, host.pool(), 1, &source, &written, &length, &label), SpecTextStatus::kDone);
    const std::string doc(written, static_cast<size_t>(length));
    EXPECT_EQ(unknown(doc), std::vector<std::string>{}) << doc;
  }
}

}  // namespace
