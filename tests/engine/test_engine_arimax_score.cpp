// The ARIMAXScore document: a model without inputs against a document written by hand from the
// format, and a model with inputs whose CONTROL input has no future values.
#include <gtest/gtest.h>

#include <string>

#include "engine/output/eng_arimax_score.h"
#include "engine/output/eng_score.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

class ArimaxScoreTest : public qtx::test::SessionTest {};

TEST_F(ArimaxScoreTest, ModelWithoutInputsEqualsTheGoldenDocument) {
  host.runAsStep([&] {
    const int32_t lags[2] = {1, 12};
    // Coefficient arrays start at degree 0, so they hold one element more than the maximum degree
    // set below: one for arMaxDegree 0, three for maMaxDegree 2.
    const double ar[1] = {1}, ma[3] = {1, -0.4018228, 1234567}, response[2] = {6.0684, 6.1334}, noise[1] = {-0.0005};
    const double predict[2] = {6.11, 6.05}, last[1] = {0.5}, lastV[1] = {0.00002};
    ExtArimaResponseState r{};
    r.transformation = {1, 0, 0.0, 2, 0};
    // The state only points at the local arrays, and each count or degree must match its array,
    // since a pointer carries no size.
    r.differenceLags = lags;
    r.differenceCount = 2;
    r.ar = ar;
    r.arMaxDegree = 0;
    r.ma = ma;
    r.maMaxDegree = 2;
    r.errorVariance = 0.00137;
    r.response = response;
    r.responseCount = 2;
    r.noise = noise;
    r.noiseCount = 1;
    r.predict = predict;
    r.predictCount = 2;
    r.stateOrder = 1;
    r.lastState = last;
    r.lastStateV = lastV;
    r.steady = 1;
    r.kalman = 2;  // only 1 counts as set
    ExtArimaScoreState state{};
    state.response = &r;
    state.method = 1;
    ArimaxScoreHorizon horizon{144, 12};
    const double post[2] = {3, -1};
    const int32_t codes[2] = {1, 6};
    ScoreWriteStatus status = ScoreWriteStatus::kNoMemory;  // set by the writer
    char* text = scoreWriteArimax(&state, host.pool(), nullptr, 0, &horizon, nullptr, nullptr, post, codes, 2, &status);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(status, ScoreWriteStatus::kDone);
    // The whole text is compared, so a change in whitespace, attribute order or number formatting
    // fails here as surely as a wrong value.
    EXPECT_EQ(std::string(text), qtx::test::fileText(std::string(qtx::test::sourceDir()) +
                                                     "/tests/engine/data/arimax_score_noinputs.xml"));
  });
}

TEST_F(ArimaxScoreTest, InputsAndTheirFutureValues) {
  host.runAsStep([&] {
    const double num[2] = {2.7, 0.1}, past[1] = {4}, values[3] = {10, 11, 12};
    ExtArimaInputState inputs[2]{};
    for (ExtArimaInputState& x : inputs) {
      x.numerator = num;
      x.numeratorMaxDegree = 1;
      // Degree 0 would still mean one coefficient, so -1 stands for no denominator at all; the
      // test expects no DenPolynomial element anywhere.
      x.denominatorMaxDegree = -1;
      x.backshift = 3;
    }
    // The two inputs fill different optional parts: the first has only past transfer function
    // values, the second only original input values. PastTF and OrigInput are thus each checked
    // from a single source.
    inputs[0].pastTf = past;
    inputs[0].pastTfCount = 1;
    inputs[1].inputValues = values;
    inputs[1].inputValueCount = 3;
    inputs[1].transformation = {7, 0, 0.0, 9, 0};  // no name for the code; an unknown option
    ExtArimaScoreState state{};
    // No response state is set, so the expected document goes straight from its root element to
    // the first InputState.
    state.inputCount = 2;
    state.inputs = inputs;
    // A method code without a name: the root element is expected to carry an empty Method
    // attribute, not to make the writer fail.
    state.method = 9;
    // The response comes first and the inputs follow, so input i takes its name from names[i + 1];
    // TF 0 is PRICE.
    Name32 names[3]{};
    nameSet(&names[0], "Y");
    nameSet(&names[1], "PRICE");
    nameSet(&names[2], std::string(32, 'X').c_str());
    const double price[4] = {1, 2, 3, 4}, other[4] = {5, 6, 7, 8};
    const double* table[2] = {price, other};
    const int32_t future[2] = {0, 1};  // PRICE is a CONTROL input
    // Future values start at table index 2 and run for 3 periods, that is indexes 2, 3 and 4. The
    // second input gives 7 and 8 from the table, while index 4 is beyond its four values.
    ArimaxScoreHorizon horizon{2, 3};  // the third period lies past the table
    ScoreWriteStatus status = ScoreWriteStatus::kNoMemory;  // set by the writer
    char* text = scoreWriteArimax(&state, host.pool(), table, 4, &horizon, future, names, nullptr, nullptr, 0, &status);
    ASSERT_NE(text, nullptr);
    const std::string doc = text;
    // rfind with position 0 can match only at the start, so this checks how the document begins.
    EXPECT_EQ(doc.rfind("<ARIMAXScore Method=\"\" NumInputs=\"2\" lead=\"3\" version=\"1.0\">\n<InputState Index=\"0\" "
                        "Center=\"0\" Backshift=\"3\">\n<NumPolynomial MaxDegree=\"1\">\n",
                        0),
              0u)
        << doc;
    EXPECT_EQ(doc.find("DenPolynomial"), std::string::npos);
    EXPECT_NE(doc.find("<PastTF NumTF=\"1\">\n<TFValue Index=\"0\" Value=\"4\"/>\n</PastTF>\n"), std::string::npos);
    EXPECT_NE(doc.find("<Transformation transform=\"\" parameter=\"0\" option=\"NONE\"/>\n"), std::string::npos);
    EXPECT_NE(doc.find("<OrigInput NumInputs=\"3\">\n"), std::string::npos);
    // The expected text stops at the opening quote of the third value: the element must be there,
    // but what it holds for a period past the table is left open.
    EXPECT_NE(doc.find("<FutureInput numInputs=\"2\" lead=\"3\">\n<InputSymbol TF=\"0\" symbol=\"PRICE\"/>\n"
                       "<InputSymbol TF=\"1\" symbol=\"" + std::string(32, 'X') + "\"/>\n"
                       "<FutureValue TF=\"1\" index=\"0\" value=\"7\"/>\n<FutureValue TF=\"1\" index=\"1\" value=\"8\"/>\n"
                       "<FutureValue TF=\"1\" index=\"2\" value=\""),
              std::string::npos)
        << doc;
    // The CONTROL input keeps its InputSymbol but gets no FutureValue, although the table has
    // numbers for it.
    EXPECT_EQ(doc.find("FutureValue TF=\"0\""), std::string::npos);
    // The two closing lines are 15 characters each with their line feeds, hence 30.
    EXPECT_EQ(doc.substr(doc.size() - 30), "</FutureInput>\n</ARIMAXScore>\n");
    // A document past its first block grows whole.
    std::vector<double> many(500, 0.125);
    inputs[1].inputValues = many.data();
    inputs[1].inputValueCount = 500;
    text = scoreWriteArimax(&state, host.pool(), table, 4, &horizon, future, names, nullptr, nullptr, 0, &status);
    ASSERT_NE(text, nullptr);
    // The last index directly followed by the closing tag shows that the end of the list survived
    // the growth. 0.125 is exact in binary, so its printed form is not subject to rounding.
    EXPECT_NE(std::string(text).find("<InputValue Index=\"499\" Value=\"0.125\"/>\n</OrigInput>"), std::string::npos);
  });
}

}  // namespace
