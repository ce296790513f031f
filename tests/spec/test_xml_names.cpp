// The names of the model documents their readers do not know: a misspelt element or attribute
// is found with its parent and line, and no document the writers write gives any.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spec/arimax.h"
#include "spec/esm_spec.h"
#include "spec/idm_options.h"
#include "spec/idm_spec.h"
#include "spec/selection.h"
#include "spec/ucm_spec.h"
#include "spec/xml_names.h"
#include "tests/spec/test_labels_support.h"

using namespace qtx;
using namespace qtx::test;

namespace {

// A thin layer over SessionTest, whose host supplies the log the first test searches and the
// memory pool the second test hands to the writers. Its helper flattens every reported record into
// one string, so a whole result is compared with a plain list in a single check that also fixes
// the order.
class XmlNamesTest : public SessionTest {
 protected:
  // Each unknown name as "element attribute in parent at line".
  static std::vector<std::string> unknown(const std::string& text) {
    std::vector<std::string> out;
    // An empty attribute means the element itself is unknown, and the text then has no second
    // word: "Holdot in ModelSelection at 3". With an attribute the element is a known one:
    // "Criterion nme in ModelSelection at 2". The length travels with the pointer, so the empty
    // document is passed as 0 bytes.
    for (const XmlUnknownName& u : specUnknownNames(text.data(), static_cast<int64_t>(text.size())))
      out.push_back(u.element + (u.attribute.empty() ? "" : " " + u.attribute) + " in " + u.parent + " at " +
                    std::to_string(u.line));
    return out;
  }
};

TEST_F(XmlNamesTest, UnknownNamesAreFoundOnceWithTheirParentAndLine) {
  struct Case {
    const char* text;
    // Expected strings in document order. An empty list is expected both when every name is known
    // and when the document is not checked at all.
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
      // Every name an ARIMA specification defines, then misspelt: the bounds of a coefficient
      // or an input's scale would be lost.
      {"<ARIMAXSpec version=\"1.0\" name=\"A\" label=\"l\" systemLabel=\"s\">\n"
       "<ExtendedDescription type=\"GENERALARIMA\" source=\"QTXDIAGNOSE\"/>\n"
       "<ARIMAXTable constValue=\"0\" parmSet=\"0\" noIntercept=\"1\" errorVariance=\"1\" mu=\"2\">\n"
       "<EstimationOptions method=\"ML\" noest=\"0\" converge=\"0.001\" delta=\"0.001\" gridval=\"0.005\" "
       "maxiter=\"50\" nols=\"0\" nostable=\"0\" singular=\"1e-07\"/>\n"
       "<DependentInfo symbol=\"Y\"/><Transformation transform=\"LOG\" parameter=\"0\" option=\"MEAN\"/>\n"
       "<DelayDifference delay=\"0\" numFactors=\"1\"><DifferenceOrder index=\"0\" value=\"S\"/></DelayDifference>\n"
       "<Filter numPolynomials=\"1\" type=\"MA\"><Polynomial index=\"0\" type=\"SEASONAL\" numCoefficients=\"1\">"
       "<Coefficient index=\"0\" degree=\"1\" coefficient=\"0.5\"/></Polynomial></Filter>\n"
       "<TransferFunction number=\"1\"><TFSpec index=\"0\" symbol=\"X\" type=\"EVENT\" numeratorPolyConstant=\"1\">"
       "</TFSpec></TransferFunction><Predefined type=\"LINEAR\"/>\n"
       "</ARIMAXTable></ARIMAXSpec>",
       {}},
      {"<ARIMAXSpec name=\"A\">\n<ARIMAXTable constValue=\"0\" noIntercpt=\"1\">\n"
       "<EstimationOption method=\"ML\"/>\n<Filter type=\"AR\"><Polynomial><Coefficient degree=\"1\" coeficient=\"0.5\"/>"
       "</Polynomial></Filter>\n<TransferFunction number=\"1\"><TFSpec symbol=\"X\" numeratorPolyConst=\"2\"/>"
       "</TransferFunction>\n</ARIMAXTable></ARIMAXSpec>",
       {"ARIMAXTable noIntercpt in ARIMAXSpec at 2", "EstimationOption in ARIMAXTable at 3",
        "Coefficient coeficient in Polynomial at 4", "TFSpec numeratorPolyConst in TransferFunction at 5"}},
      // Every name an unobserved components specification defines, those the diagnosis writes
      // and those only the reader knows (spline seasons, random and spline inputs, constraints).
      {"<UCMSpec version=\"1.0\" name=\"U\" label=\"l\" systemLabel=\"s\">\n"
       "<ExtendedDescription type=\"UCM\" source=\"QTXDIAGNOSE\"/>\n"
       "<UCMSpecTable numIndependent=\"1\" designPrint=\"0\"><Tolerance dtolEstimate=\"1\" dtolForecast=\"1\"/>\n"
       "<Dependent symbol=\"Y\"><Transformation transform=\"LOG\" parameter=\"0\" option=\"MEAN\"/></Dependent>\n"
       "<Trend><Level initialVariance=\"1\" fixedVariance=\"0\"/><Slope initialVariance=\"1\" fixedVariance=\"0\"/></Trend>\n"
       "<Irregular initialVariance=\"1\" fixedVariance=\"0\"/>"
       "<Autoregression initialVariance=\"1\" dampingFactor=\"0.5\" fixedDampFactor=\"0\" fixedVariance=\"0\"/>\n"
       "<DependentLags numFactors=\"1\" fixedCoefficients=\"0\"><Filter index=\"0\" df=\"1\">"
       "<FilterTerm index=\"0\" coefficient=\"0.5\" degree=\"1\"/></Filter></DependentLags>\n"
       "<Season length=\"12\" type=\"TRIG\" initialVariance=\"1\" fixedVariance=\"0\"/>"
       "<BlockSeason length=\"7\" type=\"DUMMY\" blocksize=\"24\" offset=\"1\" initialVariance=\"1\" fixedVariance=\"0\"/>\n"
       "<Cycle nCycles=\"1\"><CycleTerm index=\"0\" period=\"0.5\" dampingFactor=\"0.9\" initialVariance=\"1\" "
       "fixedPeriod=\"0\" fixedDampFactor=\"0\" fixedVariance=\"0\"/></Cycle>\n"
       "<SplineSeason length=\"12\" offset=\"1\" degree=\"3\" knots=\"4 8\" knotGroups=\"1 2\" initialVariance=\"0\" "
       "fixedVariance=\"1\"/>\n"
       "<Input symbol=\"X\" type=\"EVENT\" Random=\"1\" initialVariance=\"1\" fixedVariance=\"0\" group=\"G\" "
       "splineType=\"1\" degree=\"3\" nKnots=\"1\" knots=\"5\" minInput=\"0\" maxInput=\"9\">"
       "<DelayDifference type=\"SIMPLE\" delay=\"1\" numFactors=\"1\"><DifferenceOrder index=\"0\" value=\"1\"/>"
       "</DelayDifference></Input>\n"
       "<RegressionConstraint weights=\"1\" value=\"0\"/><ParameterConstraint type=\"EQ\" value=\"1\">"
       "<ConstraintTerm weight=\"1\" component=\"INPUT\" parameter=\"ERROR VARIANCE\" input=\"X\" degree=\"1\"/>"
       "</ParameterConstraint><Predefined type=\"LINEAR\"/>\n"
       "</UCMSpecTable></UCMSpec>",
       {}},
      {"<UCMSpec name=\"U\">\n<UCMSpecTable numIndependent=\"1\">\n<Level initalVariance=\"1\" fixedVariance=\"1\"/>\n"
       "<Seasn length=\"12\"/>\n<Input symbol=\"X\" random=\"1\"/>\n<Cycle><CycleTerm period=\"0.5\" fixedPerod=\"1\"/>"
       "</Cycle>\n</UCMSpecTable></UCMSpec>",
       {"Level initalVariance in UCMSpecTable at 3", "Seasn in UCMSpecTable at 4", "Input random in UCMSpecTable at 5",
        "CycleTerm fixedPerod in Cycle at 6"}},
      // An external model's document holds no more than its root: a Userfunc put there, not in
      // the list's member, is passed over.
      {"<EXTSpec version=\"1.0\" name=\"E\" label=\"l\" systemLabel=\"s\">\n"
       "<ExtendedDescription type=\"EXTERNAL\" source=\"user\"/>\n<Userfunc signature=\"F(_PREDICT_)\"/>\n</EXTSpec>",
       {"Userfunc in EXTSpec at 3"}},
      // Documents of other kinds and text that is not well-formed (its reader says so) give none.
      {"<ESMScore lead=\"2\"><Whatever x=\"1\"/></ESMScore>", {}},
      {"<UCMSpec><Level/>", {}},
      {"<ESMSpec><Unknown/>", {}},
      {"", {}},
  };
  // A mismatch does not stop the loop, and the document is printed with it, since the cases carry
  // no names of their own.
  for (const Case& c : cases) EXPECT_EQ(unknown(c.text), c.found) << c.text;
  // Two of the cases leave their root unclosed. Looking for names in them must add no complaint to
  // the log, and the Unknown element met before the text breaks off must not be reported either.
  EXPECT_EQ(host.log().find("not well-formed"), std::string::npos) << host.log();
}

// Every writer gets input that fills its optional parts, and its text goes through the same search
// as above. A name that a writer puts out but the search does not know turns up here as an unknown
// one. When a writer learns a new element or attribute, set the matching member here too, or the
// test will not reach it.
TEST_F(XmlNamesTest, DocumentsTheWritersWriteHaveNoUnknownName) {
  EsmSpecRecord r;
  // The defaults come first because the assignments below replace only some members; the others
  // keep what this call gave them.
  ASSERT_EQ(esmSpecDefaults(&r), SpecRecordStatus::kDone);
  r.variance = 2;
  r.boundsOn = 1;
  r.boundsLower = 0;
  r.boundsUpper = 10;
  r.level.parameter = 0.3;
  r.name = makeName("ESMNAME");
  r.label = makeLabel("a label");
  // Shared by all the spec writers below and not checked: the test takes a null result as the sign
  // of failure.
  int32_t status = -1;
  const char* esm = specWriteEsm(&r, "NONE", host.pool(), 4, "QTXDIAGNOSE", &status);
  // This has to be a fatal check. The next line builds a std::string from the pointer, which is
  // undefined for null.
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

  // An ARIMA model with every piece the writer writes: transformations, differencing with a
  // seasonal lag, AR and MA factors (one seasonal), an input and an event, a predefined trend.
  std::vector<int32_t> lags{1, 12}, one{1};
  // These vectors own the numbers; the structures below hold only raw pointers into them, so the
  // vectors must neither be resized nor go out of scope before the last writer has run. The two
  // coefficients pair with the two lags in the unobserved components filter further down.
  std::vector<double> coefficients{0.5, 0.25}, seasonal{kMissing, kMissing};
  // The count before each pointer matches the vector behind it: 2 for lags (1 and 12), 1 for one.
  DifferencingList difference{0, 2, lags.data()}, inputDifference{2, 1, one.data()};
  // A single factor of one lag, 1, with coefficient 0.5; the count of 1 leaves the second
  // coefficient unused. The same object serves as AR and MA factor and as numerator and
  // denominator of both inputs, so a change here alters all of them.
  LagFactor factor{};
  factor.lagCount = 1;
  factor.lags = one.data();
  factor.coefficients = coefficients.data();
  // The braces zero the members that are not set below, which leaves their counts at 0 and their
  // pointers null.
  ArimaNoiseModel noise{};
  noise.transform = 4;
  noise.transformParameter = 0.5;
  noise.transformOption = 3;
  noise.differencing = &difference;
  noise.mu = 1;
  noise.errorVariance = 2;
  noise.arCount = noise.maCount = 1;
  noise.arFactors = noise.maFactors = &factor;
  // One transfer function for each of the two inputs, filled alike by the loop; what tells them
  // apart is their entry in names and kinds.
  TransferFunction inputs[2]{};
  for (TransferFunction& tf : inputs) {
    tf.transform = 1;
    tf.differencing = &inputDifference;
    tf.numeratorPolyConstant = 1.5;
    tf.numeratorCount = tf.denominatorCount = 1;
    tf.numeratorFactors = tf.denominatorFactors = &factor;
  }
  // The 2 must equal the number of elements in inputs.
  ArimaxModel model{&noise, 2, inputs, nullptr};
  // Filled by position, so the values have to follow the order in which ArimaEstimationOptions
  // declares its members.
  ArimaEstimationOptions options{1, 0, 50, 0.001, 0, 0.001, 0, 0.005, 1e-7, 0};
  // One pointer per input. Both lead to the same array, as do all the marker lists below; its two
  // elements are as many as the longest lag list used here, lags.
  double* perInput[2] = {seasonal.data(), seasonal.data()};
  SeasonalLagMarkers markers{seasonal.data(), seasonal.data(), seasonal.data(), perInput, perInput, perInput};
  // Three names for a model of two inputs: the dependent series first, then the inputs. kinds runs
  // parallel to it, and its last entry, 1, makes PROMO the event. Both arrays serve the ARIMA and
  // the unobserved components writer.
  std::vector<Name32> names{makeName("SALES"), makeName("PRICE"), makeName("PROMO")};
  const int32_t kinds[3] = {0, 0, 1};
  const char* arimax = specWriteArimax(&model, host.pool(), 1 | 256, names.data(), kinds, &name, &label, &label,
                                       &markers, &options, "GENERALARIMA", "QTXDIAGNOSE", &status);
  ASSERT_NE(arimax, nullptr);
  EXPECT_EQ(unknown(arimax), std::vector<std::string>{}) << arimax;

  // An unobserved components model with every component, inputs (one an event) with their
  // transformations and delays, and a predefined trend.
  UcmSeasonSpec seasons[1] = {{12, {1.0}, {1}, 0, 0}};
  UcmBlockSeasonSpec blocks[1] = {{7, 24, 1, {1.0}, {0}, 1}};
  UcmCycleSpec cycles[1]{};
  cycles[0].period = 0.5;
  cycles[0].dampingFactor = 0.9;
  cycles[0].initialVariance = 1;
  // Here both lags are used: lag 1 with 0.5 and lag 12 with 0.25.
  UcmLagFilter filters[1] = {{2, lags.data(), coefficients.data()}};
  // Zeroed first, so that a component not switched on below stays off instead of holding stray
  // values.
  UcmComponentSettings c{};
  c.numIndependent = 2;
  c.dtolEstimate = c.dtolForecast = 1e-6;
  c.irregularOn = c.levelOn = c.slopeOn = c.arOn = c.depLagsOn = 1;
  c.irregularVariance = c.levelVariance = c.slopeVariance = c.arVariance = 1;
  c.arDampingFactor = 0.5;
  c.depLagsNumFactors = 1;
  c.depLagsFilters = filters;
  // Each count has to match its array, and all three arrays have one element. Enlarging an array
  // without its count would leave the new element out of the test.
  c.seasonCount = c.blockSeasonCount = c.cycleCount = 1;
  c.seasons = seasons;
  c.blockSeasons = blocks;
  c.cycles = cycles;
  // Three transformations, one for the dependent series and one for each input, but only two
  // delays in the next array, since the dependent series has none.
  TransformChoice transforms[3] = {{1, 0, 2}, {4, 0.5, 3}, {2, 0, 0}};
  UcmInputDelay delays[2] = {{1, 1, one.data()}, {0, 2, lags.data()}};
  // Holds pointers to the local arrays and to c, which therefore have to live until the writer has
  // returned.
  UcmDescription ucm{};
  ucm.transforms = transforms;
  ucm.delays = delays;
  ucm.components = &c;
  const char* ucmText = specWriteUcm(&ucm, host.pool(), 2, names.data(), kinds, &name, &label, &label, 3,
                                     "QTXDIAGNOSE", &status);
  ASSERT_NE(ucmText, nullptr);
  EXPECT_EQ(unknown(ucmText), std::vector<std::string>{}) << ucmText;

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
  // Only the rewritten text is searched for unknown names, not the text read. The two may differ
  // in shape: the first list has SeasonalityTest directly under its root, while the first test
  // shows it inside Diagnostics.
  for (const char* text : lists) {
    // A new zeroed list for each text, so no option of one document carries over into the next.
    // The parser is given no pool of its own, only the list, so the pool is set before the call.
    SelectionList l{};
    l.pool = host.pool();
    // A parse reports in two ways, by its return value and by the status in the list, and both
    // must be good before the list is written again.
    ASSERT_EQ(selParseList(text, static_cast<int64_t>(std::strlen(text)), &l), 0);
    ASSERT_EQ(l.status, SelectionReadStatus::kOk) << text;
    Name32 source = makeName("QTXDIAGNOSE");
    char* written = nullptr;
    int32_t length = -1;
    ASSERT_EQ(selWriteList(&l, host.pool(), 1, &source, &written, &length, &label), SpecTextStatus::kDone);
    // Built from the length the writer returned, not from a terminating zero.
    const std::string doc(written, static_cast<size_t>(length));
    EXPECT_EQ(unknown(doc), std::vector<std::string>{}) << doc;
  }
}

}  // namespace
