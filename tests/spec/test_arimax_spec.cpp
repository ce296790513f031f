// The ARIMAXSpec document and the ARIMA model signature.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spec/arimax.h"
#include "tests/spec/test_labels_support.h"

using namespace qtx;
using namespace qtx::test;

namespace {

// A model built from vectors that outlive it.
struct ModelFixture {
  // The vectors own the numbers, while the factor, differencing and model structs only hold raw
  // pointers into them. A vector must not be resized once the constructor has run, and a copied
  // fixture would still point into the original.
  std::vector<int32_t> dependentLags{1, 12};
  DifferencingList dependentDiff{};
  std::vector<int32_t> arLags{1, 2};
  std::vector<double> arCoefs{0.5, -0.25};
  // The two lags belong to separate MA factors rather than one list, so they come out as two
  // Polynomial elements.
  std::vector<int32_t> maLags1{1}, maLags2{12};
  std::vector<double> maCoefs1{0.3}, maCoefs2{0.6};
  LagFactor ar[1]{};
  LagFactor ma[2]{};
  ArimaNoiseModel noise{};

  std::vector<int32_t> priceLags{1};
  DifferencingList priceDiff{};
  std::vector<int32_t> numLags{1};
  std::vector<double> numCoefs{0.4};
  LagFactor numerator[1]{};
  std::vector<int32_t> denLags{1};
  std::vector<double> denCoefs{0.7};
  LagFactor denominator[1]{};
  TransferFunction inputs[2]{};
  ArimaxModel model{};
  ArimaEstimationOptions options{};
  // Entry 0 names the dependent series and entry i + 1 names input i. The array of kinds passed to
  // the writer is indexed the same way.
  std::vector<Name32> names{makeName("SALES"), makeName("PRICE"), makeName("PROMO")};

  ModelFixture() {
    // The fields are the delay, the number of lags and the lags themselves. Here that is no delay
    // with lags 1 and 12; the price input below has delay 2 and the single lag 1.
    dependentDiff = {0, {2}, dependentLags.data()};
    ar[0].lagCount = 2;
    ar[0].lags = arLags.data();
    ar[0].coefficients = arCoefs.data();
    ma[0].lagCount = 1;
    ma[0].lags = maLags1.data();
    ma[0].coefficients = maCoefs1.data();
    ma[1].lagCount = 1;
    ma[1].lags = maLags2.data();
    ma[1].coefficients = maCoefs2.data();
    // Transform 1 is written as LOG and option 2 as MEAN. The second input uses 2 and 3, written
    // as SQRT and MEDIAN.
    noise.transform = 1;
    noise.transformParameter = 0;
    noise.transformOption = 2;
    noise.differencing = &dependentDiff;
    noise.mu = 10.5;
    noise.constValue = 2.625;
    noise.errorVariance = kMissing;
    noise.arCount = 1;
    noise.arFactors = ar;
    noise.maCount = 2;
    noise.maFactors = ma;

    priceDiff = {2, {1}, priceLags.data()};
    numerator[0].lagCount = 1;
    numerator[0].lags = numLags.data();
    numerator[0].coefficients = numCoefs.data();
    denominator[0].lagCount = 1;
    denominator[0].lags = denLags.data();
    denominator[0].coefficients = denCoefs.data();
    // This input sets no transform and the next one sets no differencing, so between them they
    // cover an input without a Transformation element and one without a DelayDifference element.
    inputs[0].differencing = &priceDiff;
    inputs[0].numeratorPolyConstant = 1.5;
    inputs[0].numeratorCount = 1;
    inputs[0].numeratorFactors = numerator;
    inputs[1].transform = 2;
    inputs[1].transformOption = 3;
    // A missing constant makes the writer leave out the numeratorPolyConstant attribute rather
    // than print a missing value.
    inputs[1].numeratorPolyConstant = kMissing;
    inputs[1].denominatorCount = 1;
    inputs[1].denominatorFactors = denominator;
    model.noise = &noise;
    model.inputCount = 2;
    model.transferFunctions = inputs;

    // The values go in by position, so a change in the order of the option fields silently changes
    // their meaning here. The 50 comes out as maxiter, 0.005 as gridval and 1e-7 as singular.
    options = {1, 0, 50, 0.001, 0, 0.001, 0, 0.005, 1e-7, 0};
  }
};

class ArimaxSpecTest : public SessionTest {
 protected:
  // gtest constructs a new fixture for each test, so a test may change the model freely without
  // affecting the others.
  ModelFixture m;
  Name32 name = makeName("X");
  SpecLabel label = makeLabel("ARIMA model");

  // Null for the label or the names means the fixture's own, so a test that wants to pass no names
  // has to call specWriteArimax directly. The one label serves as both label and systemLabel.
  char* write(int32_t* status, int32_t predefined = 0, const int32_t* kinds = nullptr,
              const SeasonalLagMarkers* markers = nullptr, const SpecLabel* lab = nullptr,
              const Name32* names = nullptr) {
    const SpecLabel* l = lab ? lab : &label;
    return specWriteArimax(&m.model, host.pool(), predefined, names ? names : m.names.data(), kinds, &name, l, l,
                           markers, &m.options, "GENERALARIMA", "QTXDIAGNOSE", status);
  }
  std::string text(int32_t predefined = 0, const int32_t* kinds = nullptr, const SeasonalLagMarkers* markers = nullptr,
                   const SpecLabel* lab = nullptr, const Name32* names = nullptr) {
    // Starting from -1 shows up a writer that never sets the status.
    int32_t status = -1;
    char* doc = write(&status, predefined, kinds, markers, lab, names);
    EXPECT_EQ(status, 0);
    // Building a std::string from a null pointer is undefined, so a failed write yields an empty
    // string and the caller's own checks fail instead.
    return doc ? doc : "";
  }
};

TEST_F(ArimaxSpecTest, ModelWithInputsDelaysDifferencingAndFactors) {
  int32_t status = -1;
  char* doc = write(&status);
  EXPECT_EQ(status, 0);
  // The text is compared whole, so the order of blocks is fixed too: options, dependent,
  // transformation, differencing, AR filter, MA filter, then the inputs. Index attributes start at
  // 0, while number, numFactors, numPolynomials and numCoefficients are counts.
  expectDocument(doc,
                 "<ARIMAXSpec version=\"1.0\" name=\"X\" label=\"ARIMA model\" systemLabel=\"ARIMA model\">\n"
                 "<ExtendedDescription type=\"GENERALARIMA\" source=\"QTXDIAGNOSE\"/>\n"
                 "<ARIMAXTable constValue=\"2.625\" parmSet=\"0\" noIntercept=\"0\" mu=\"10.5\">\n"
                 "<EstimationOptions method=\"ML\" noest=\"0\" converge=\"0.001\" delta=\"0.001\" gridval=\"0.005\" "
                 "maxiter=\"50\" nols=\"0\" nostable=\"0\" singular=\"1e-07\"/>\n"
                 "<DependentInfo symbol=\"SALES\"/>\n"
                 "<Transformation transform=\"LOG\" parameter=\"0\" option=\"MEAN\"/>\n"
                 "<DelayDifference delay=\"0\" numFactors=\"2\">\n"
                 "<DifferenceOrder index=\"0\" value=\"1\"/>\n"
                 "<DifferenceOrder index=\"1\" value=\"12\"/>\n"
                 "</DelayDifference>\n"
                 "<Filter numPolynomials=\"1\" type=\"AR\">\n"
                 "<Polynomial index=\"0\" type=\"SIMPLE\" numCoefficients=\"2\">\n"
                 "<Coefficient index=\"0\" degree=\"1\" coefficient=\"0.5\"/>\n"
                 "<Coefficient index=\"1\" degree=\"2\" coefficient=\"-0.25\"/>\n"
                 "</Polynomial>\n"
                 "</Filter>\n"
                 "<Filter numPolynomials=\"2\" type=\"MA\">\n"
                 "<Polynomial index=\"0\" type=\"SIMPLE\" numCoefficients=\"1\">\n"
                 "<Coefficient index=\"0\" degree=\"1\" coefficient=\"0.3\"/>\n"
                 "</Polynomial>\n"
                 "<Polynomial index=\"1\" type=\"SIMPLE\" numCoefficients=\"1\">\n"
                 "<Coefficient index=\"0\" degree=\"12\" coefficient=\"0.6\"/>\n"
                 "</Polynomial>\n"
                 "</Filter>\n"
                 "<TransferFunction number=\"2\">\n"
                 "<TFSpec index=\"0\" symbol=\"PRICE\" numeratorPolyConstant=\"1.5\">\n"
                 "<DelayDifference delay=\"2\" numFactors=\"1\">\n"
                 "<DifferenceOrder index=\"0\" value=\"1\"/>\n"
                 "</DelayDifference>\n"
                 "<Filter numPolynomials=\"1\" type=\"NUMERATOR\">\n"
                 "<Polynomial index=\"0\" type=\"SIMPLE\" numCoefficients=\"1\">\n"
                 "<Coefficient index=\"0\" degree=\"1\" coefficient=\"0.4\"/>\n"
                 "</Polynomial>\n"
                 "</Filter>\n"
                 "</TFSpec>\n"
                 "<TFSpec index=\"1\" symbol=\"PROMO\">\n"
                 "<Transformation transform=\"SQRT\" parameter=\"0\" option=\"MEDIAN\"/>\n"
                 "<Filter numPolynomials=\"1\" type=\"DENOMINATOR\">\n"
                 "<Polynomial index=\"0\" type=\"SIMPLE\" numCoefficients=\"1\">\n"
                 "<Coefficient index=\"0\" degree=\"1\" coefficient=\"0.7\"/>\n"
                 "</Polynomial>\n"
                 "</Filter>\n"
                 "</TFSpec>\n"
                 "</TransferFunction>\n"
                 "</ARIMAXTable>\n"
                 "</ARIMAXSpec>\n");
}

TEST_F(ArimaxSpecTest, PlainModelWithoutNamesOrLabel) {
  // No AR, MA, differencing or inputs; missing mu and error variance; no names; blank label.
  m.noise.transform = 0;
  m.noise.differencing = nullptr;
  // Setting the counts to 0 is enough. The factor and input pointers stay set, so the writer has
  // to go by the counts.
  m.noise.arCount = 0;
  m.noise.maCount = 0;
  // A missing mu drops the attribute, while constValue is still printed.
  m.noise.mu = kMissing;
  m.noise.noIntercept = 1;
  m.model.inputCount = 0;
  // A label of blanks only leaves out the label attribute, yet systemLabel is written with its
  // three blanks.
  SpecLabel blank = makeLabel("   ");
  int32_t status = -1;
  // The direct call is needed because the write helper would replace the null names with the
  // fixture's. Without names there is no DependentInfo element.
  char* doc = specWriteArimax(&m.model, host.pool(), 0, nullptr, nullptr, &name, &blank, &blank, nullptr, &m.options,
                              "GENERALARIMA", "QTXDIAGNOSE", &status);
  EXPECT_EQ(status, 0);
  expectDocument(doc,
                 "<ARIMAXSpec version=\"1.0\" name=\"X\" systemLabel=\"   \">\n"
                 "<ExtendedDescription type=\"GENERALARIMA\" source=\"QTXDIAGNOSE\"/>\n"
                 "<ARIMAXTable constValue=\"2.625\" parmSet=\"0\" noIntercept=\"1\">\n"
                 "<EstimationOptions method=\"ML\" noest=\"0\" converge=\"0.001\" delta=\"0.001\" gridval=\"0.005\" "
                 "maxiter=\"50\" nols=\"0\" nostable=\"0\" singular=\"1e-07\"/>\n"
                 "</ARIMAXTable>\n"
                 "</ARIMAXSpec>\n");
}

TEST_F(ArimaxSpecTest, MarkersEventsPredefinedAndTransformNames) {
  // The dependent's second differencing lag, the second MA factor and input 1's denominator
  // stand for the season.
  double diffMarks[2] = {0, kMissing};
  // Differencing marks run parallel to the lags, but these run parallel to the factors: one mark
  // turns a whole polynomial from SIMPLE to SEASONAL. A missing value is the mark, and 0 leaves
  // the entry as it is.
  double maMarks[2] = {0, kMissing};
  double denMarks1[1] = {kMissing};
  // The input marks have one pointer per input, and null means that input has none.
  double* inputDiff[2] = {nullptr, nullptr};
  double* numerators[2] = {nullptr, nullptr};
  double* denominators[2] = {nullptr, denMarks1};
  // The order is dependent differencing, AR, MA, then the input differencing, numerators and
  // denominators. The AR entry is null, so the AR polynomial must stay SIMPLE.
  SeasonalLagMarkers markers{diffMarks, nullptr, maMarks, inputDiff, numerators, denominators};
  // The kinds follow the names, so the 1 at entry 2 makes PROMO, the input at index 1, an event.
  int32_t kinds[3] = {0, 0, 1};
  m.noise.transform = 10;
  m.noise.transformOption = 9;
  // A transform of 7 has no name in the document: the element is still written, with an empty
  // transform attribute.
  m.inputs[0].transform = 7;
  // The predefined argument is a set of bits. 5 is binary 101, so the first and third types are
  // written and the second is skipped.
  std::string doc = text(5, kinds, &markers);
  // Matching the line breaks on both sides demands a whole line, so an extra attribute such as
  // type on an unmarked input would make the check fail.
  auto has = [&](const std::string& line) { return doc.find("\n" + line + "\n") != std::string::npos; };
  EXPECT_TRUE(has("<Transformation transform=\"AUTO\" parameter=\"0\" option=\"NONE\"/>"));
  EXPECT_TRUE(has("<Transformation transform=\"\" parameter=\"0\" option=\"NONE\"/>"));
  EXPECT_TRUE(has("<DifferenceOrder index=\"0\" value=\"1\"/>"));
  // The marked lag is written as S in place of its number 12.
  EXPECT_TRUE(has("<DifferenceOrder index=\"1\" value=\"S\"/>"));
  EXPECT_TRUE(has("<Polynomial index=\"1\" type=\"SEASONAL\" numCoefficients=\"1\">"));
  EXPECT_TRUE(has("<TFSpec index=\"1\" symbol=\"PROMO\" type=\"EVENT\">"));
  EXPECT_TRUE(has("<TFSpec index=\"0\" symbol=\"PRICE\" numeratorPolyConstant=\"1.5\">"));
  // Only the denominator of input 1 is marked.
  size_t den = doc.find("type=\"DENOMINATOR\"");
  // The position is where the next search starts, so the test stops here if the filter was not
  // found. The first Polynomial after it belongs to this denominator.
  ASSERT_NE(den, std::string::npos);
  EXPECT_NE(doc.find("<Polynomial index=\"0\" type=\"SEASONAL\" numCoefficients=\"1\">", den), std::string::npos);
  // Only the AR factor has two coefficients, so this line singles it out.
  EXPECT_NE(doc.find("<Polynomial index=\"0\" type=\"SIMPLE\" numCoefficients=\"2\">"), std::string::npos);
  // Predefined LINEAR and CUBIC, just before the closing tags.
  const std::string tail =
      "</TransferFunction>\n<Predefined type=\"LINEAR\"/>\n<Predefined type=\"CUBIC\"/>\n</ARIMAXTable>\n"
      "</ARIMAXSpec>\n";
  // With a document shorter than the tail the subtraction below would wrap around and substr would
  // throw, so the size is asserted first.
  ASSERT_GE(doc.size(), tail.size());
  EXPECT_EQ(doc.substr(doc.size() - tail.size()), tail);
}

TEST_F(ArimaxSpecTest, EveryAttributeValueIsEscaped) {
  name = makeName("A&\"B\"");
  // The three names cover an ampersand, angle brackets and the empty name.
  std::vector<Name32> names{makeName("S&P"), makeName("<PRICE>"), makeName("")};
  SpecLabel lab = makeLabel("a \"quoted\" & <bracketed> label");
  std::string doc = text(0, nullptr, nullptr, &lab, names.data());
  // The label appears twice in this line, so both attributes are seen to pass through the
  // escaping. Each ampersand in the source text becomes one entity and is not escaped a second
  // time.
  EXPECT_EQ(lines(doc)[0],
            "<ARIMAXSpec version=\"1.0\" name=\"A&amp;&quot;B&quot;\" label=\"a &quot;quoted&quot; &amp; "
            "&lt;bracketed&gt; label\" systemLabel=\"a &quot;quoted&quot; &amp; &lt;bracketed&gt; label\">");
  EXPECT_NE(doc.find("\n<DependentInfo symbol=\"S&amp;P\"/>\n"), std::string::npos);
  EXPECT_NE(doc.find("\n<TFSpec index=\"0\" symbol=\"&lt;PRICE&gt;\" numeratorPolyConstant=\"1.5\">\n"),
            std::string::npos);
  // A name of length 0 gives an opening without symbol.
  EXPECT_NE(doc.find("\n<TFSpec index=\"1\">\n"), std::string::npos);

  // Read back, every value is the original text.
  ParsedDocument parsed = parseBack(doc.c_str());
  EXPECT_EQ(parsed.parseStatus, 0);
  EXPECT_EQ(parsed.kind, kDocArimaxSpec);
  // The element must be found before its attributes are read through the pointer.
  ASSERT_NE(parsed.find("ARIMAXSpec"), nullptr);
  EXPECT_EQ(parsed.find("ARIMAXSpec")->attributes.at("name"), "A&\"B\"");
  EXPECT_EQ(parsed.find("ARIMAXSpec")->attributes.at("label"), "a \"quoted\" & <bracketed> label");
  EXPECT_EQ(parsed.find("DependentInfo")->attributes.at("symbol"), "S&P");
  // The element found is the input at index 0; the other one has no symbol to read.
  EXPECT_EQ(parsed.find("TFSpec")->attributes.at("symbol"), "<PRICE>");
}

TEST_F(ArimaxSpecTest, DocumentsParseBackAsTheirKind) {
  double diffMarks[2] = {0, kMissing};
  SeasonalLagMarkers markers{diffMarks, nullptr, nullptr, nullptr, nullptr, nullptr};
  int32_t kinds[3] = {0, 1, 1};
  // The second element of each pair is the name of the last element expected. 511 has its nine
  // lowest bits set, so that document ends in nine Predefined elements, while the plain one ends
  // in the coefficient of the last denominator.
  const std::pair<std::string, const char*> docs[] = {{text(), "Coefficient"},
                                                      {text(511, kinds, &markers), "Predefined"}};
  for (const auto& [doc, last] : docs) {
    ParsedDocument parsed = parseBack(doc.c_str());
    EXPECT_EQ(parsed.parseStatus, 0);
    EXPECT_EQ(parsed.kind, kDocArimaxSpec);
    // The six are two for AR, one for each of the two MA factors, one for the numerator and one
    // for the denominator. Marks and event kinds change attributes but not this count.
    EXPECT_EQ(parsed.count("Coefficient"), 6u);
    EXPECT_EQ(parsed.count("TFSpec"), 2u);
    EXPECT_EQ(parsed.elements.back().name, last);
    EXPECT_EQ(parsed.count("Predefined"), std::string(last) == "Predefined" ? 9u : 0u);
  }
}

TEST_F(ArimaxSpecTest, MissingPartsAndAllocationFailures) {
  int32_t status = -1;
  // No options: no document, status 0.
  EXPECT_EQ(specWriteArimax(&m.model, host.pool(), 0, nullptr, nullptr, &name, &label, &label, nullptr, nullptr,
                            "GENERALARIMA", "QTXDIAGNOSE", &status),
            nullptr);
  // Leaving out the options counts as nothing to write, not as an error, unlike the missing noise
  // part below. Both return null, so only the status tells them apart.
  EXPECT_EQ(status, 0);
  // No noise part: status 1.
  m.model.noise = nullptr;
  EXPECT_EQ(write(&status), nullptr);
  EXPECT_EQ(status, 1);
  // The noise part is put back because the sweep needs a model that writes a full document.
  m.model.noise = &m.noise;

  // The document passes 1000 bytes, so the sweep also fails its growth.
  int failed = sweepAllocationFailures(host, [&](int32_t* s) { return write(s); });
  // Building the document takes many blocks, so at least ten different requests must have been
  // refused in turn.
  EXPECT_GE(failed, 10);
  host.session().failAllocationAfter(1);
  EXPECT_EQ(write(&status), nullptr);
  EXPECT_EQ(status, 1);  // the first block
  host.session().failAllocationAfter(0);
}

// A block writer returns null both for an empty part and for a failure, so its caller has to look
// at the status: 0 means there was nothing to write.
TEST_F(ArimaxSpecTest, BlockWritersAloneGiveNothingForEmptyParts) {
  int32_t status = -1;
  EXPECT_EQ(specWriteDelayDifference(nullptr, host.pool(), nullptr, &status), nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(specWriteFilter(m.ar, "AR", 0, host.pool(), nullptr, 0, &status), nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(specWriteTransferFunctions(m.inputs, 0, host.pool(), nullptr, nullptr, nullptr, &status), nullptr);
  EXPECT_EQ(status, 0);
  // A delay of 3 without lags is still something to write, so the block appears with numFactors 0
  // and no DifferenceOrder lines.
  DifferencingList delayOnly{3, {0}, nullptr};
  char* block = specWriteDelayDifference(&delayOnly, host.pool(), nullptr, &status);
  EXPECT_EQ(status, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "<DelayDifference delay=\"3\" numFactors=\"0\">\n</DelayDifference>\n");
}

// The first three characters repeat the arguments 1, 0 and 2 of the call. In these cases the
// seventh is 2 with inputs and 1 without, and the eighth is the transform plus one, so 4 gives 5,
// except that 10 gives 0. The next two hold the input count, where 2 gives 02 and 37 gives 11, so
// they are not plain decimal.
TEST(ArimaSignature, OptionsFromTheDependentsDifferencing) {
  struct Case {
    std::vector<int32_t> lags;
    int32_t transform;
    int32_t inputs;
    const char* signature;
  };
  const Case cases[] = {
      {{}, 0, 0, "102211110000000000"},     // no lags: 2, 2, 2
      {{1}, 1, 2, "102212220200000000"},    // lag 1: 2, 1, 1
      {{12}, 4, 0, "102202150000000000"},   // lag above 2: 0, 1, 2
      {{1, 12}, 10, 37, "102202201100000000"},
      {{0, 12}, 2, 0, "102222130000000000"},  // a lag of 0 wins over one above 2
  };
  for (const Case& c : cases) {
    // The differencing list points into this copy, which has to live until the signature is made.
    std::vector<int32_t> lags = c.lags;
    DifferencingList d{0, {static_cast<int32_t>(lags.size())}, lags.data()};
    ArimaNoiseModel noise{};
    noise.transform = c.transform;
    // The case without lags passes no list at all rather than a list of length 0.
    noise.differencing = lags.empty() ? nullptr : &d;
    ArimaxModel model{};
    model.noise = &noise;
    model.inputCount = c.inputs;
    // Eighteen characters and the terminator; the zero fill keeps the string terminated whatever
    // is written into the first eighteen.
    char sig[19] = {};
    EXPECT_EQ(specArimaSignature(&model, 1, 0, 2, sig), 0);
    EXPECT_STREQ(sig, c.signature);
  }
}

}  // namespace
