// Formula labels of ARIMA and unobserved components models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spec/labels.h"
#include "tests/spec/test_labels_support.h"

using namespace qtx;
using namespace qtx::test;

namespace {

using Lags = std::vector<std::vector<int32_t>>;

// Factors with their lags kept alive; coefficients are not read by labels.
struct Factors {
  // Owns the lag numbers that the entries of f point to. A copied Factors would still point into
  // the original's lists, so pass it by reference.
  std::vector<std::vector<int32_t>> lags;
  std::vector<LagFactor> f;
  explicit Factors(std::vector<std::vector<int32_t>> l) : lags(std::move(l)) {
    // The loop variable must be a reference: data() of a copy would dangle after each step.
    for (auto& v : lags) {
      LagFactor x{};
      x.lagCount = static_cast<int32_t>(v.size());
      x.lags = v.data();
      f.push_back(x);
    }
  }
  int32_t count() const { return static_cast<int32_t>(f.size()); }
  const LagFactor* data() const { return f.data(); }
};

// Runs one piece function from position 0 and cuts the scratch text at the returned length, so no
// terminating zero is needed.
std::string piece(int32_t (*fn)(int32_t, const LagFactor*, int32_t, const double*, char*, int32_t*),
                  const Factors& f, const double* markers = nullptr) {
  char scratch[kLabelScratchSize];
  int32_t overflow = 0;
  int32_t n = fn(0, f.data(), f.count(), markers, scratch, &overflow);
  EXPECT_EQ(overflow, 0);
  return std::string(scratch, n);
}

TEST(LabelPieces, LagLists) {
  // A missing value in slot i marks factor i, which then gets an "s" behind its bracket.
  double secondMarked[2] = {0, kMissing};
  double firstMarked[1] = {kMissing};
  EXPECT_EQ(piece(specLabelLagList, Factors(Lags{{1}})), "1 ");
  // Lags that run from 1 without a gap shorten to the highest one, so {1, 2} gives 2. A gap, as in
  // {1, 3}, forces the list in brackets.
  EXPECT_EQ(piece(specLabelLagList, Factors(Lags{{1, 2}})), "2 ");
  EXPECT_EQ(piece(specLabelLagList, Factors(Lags{{1, 3}})), "(1,3) ");
  EXPECT_EQ(piece(specLabelLagList, Factors(Lags{{1, 12}})), "(1,12) ");
  // A factor without lags gives 0, whereas no factors at all, in the last check, give no text.
  EXPECT_EQ(piece(specLabelLagList, Factors(Lags{{}})), "0 ");
  EXPECT_EQ(piece(specLabelLagList, Factors(Lags{{1}, {12}})), "((1)(12)) ");
  EXPECT_EQ(piece(specLabelLagList, Factors(Lags{{1}, {12}}), secondMarked), "((1)(12)s) ");
  // A marker forces the brackets even around a single lag.
  EXPECT_EQ(piece(specLabelLagList, Factors(Lags{{1}}), firstMarked), "(1)s ");
  EXPECT_EQ(piece(specLabelLagList, Factors(Lags{})), "");
}

TEST(LabelPieces, DifferencingTransformAndOverflow) {
  char scratch[kLabelScratchSize];
  int32_t overflow = 0;
  std::vector<int32_t> lags{1, 12};
  double marks[2] = {0, kMissing};
  // The first value is the delay and the one in braces is the number of lags.
  DifferencingList both{2, {2}, lags.data()};
  DifferencingList delayOnly{2, {0}, nullptr};
  DifferencingList none{0, {0}, nullptr};
  // Kind 0 is the "D = " form, which does not show the delay. Kind 1 is the Lag/Dif form, without
  // a trailing blank, so a transformation can follow directly.
  auto diff = [&](const DifferencingList* d, int32_t kind, const double* m) {
    int32_t n = specLabelDifferencing(0, d, kind, m, scratch, &overflow);
    return std::string(scratch, n);
  };
  EXPECT_EQ(diff(&both, 0, nullptr), "D = (1,12) ");
  EXPECT_EQ(diff(&both, 0, marks), "D = (1,s) ");
  EXPECT_EQ(diff(&delayOnly, 0, nullptr), "D = () ");
  EXPECT_EQ(diff(&both, 1, marks), "Lag(2)Dif(1,s)");
  EXPECT_EQ(diff(&delayOnly, 1, nullptr), "Lag(2)");
  EXPECT_EQ(diff(&none, 1, nullptr), "");
  EXPECT_EQ(diff(nullptr, 0, nullptr), "");
  EXPECT_EQ(overflow, 0);

  // The %*s is a placeholder for a series name that is filled in later. Code 5 gives no text, and
  // so no placeholder either.
  const char* transforms[] = {" %*s ", "Log( %*s )", "Sqrt( %*s )", "Logit( %*s )", "BoxCox( %*s )", ""};
  for (int32_t code = 0; code <= 5; ++code) {
    int32_t n = specLabelTransform(0, code, scratch, &overflow);
    EXPECT_EQ(std::string(scratch, n), transforms[code]);
  }
  EXPECT_EQ(specLabelTransform(0, 10, scratch, &overflow), 0);
  TransformChoice sqrt{2, 0, 2};
  EXPECT_EQ(std::string(scratch, specUcmLabelTransform(&sqrt, scratch)), "Sqrt( %*s )");

  // A piece that would pass 256 characters is refused.
  EXPECT_EQ(specLabelTransform(250, 1, scratch, &overflow), 0);
  EXPECT_EQ(overflow, 1);
  overflow = 0;
  // The piece has 10 characters, so 246 + 10 = 256 just fits, while 250 + 10 = 260 above does not.
  // The result is the length of the piece, not the new end position.
  EXPECT_EQ(specLabelTransform(246, 1, scratch, &overflow), 10);
  EXPECT_EQ(overflow, 0);
}

// An ARIMA model assembled for labels.
struct Arima {
  Factors ar{{}}, ma{{}};
  std::vector<int32_t> diffLags;
  DifferencingList diff{};
  ArimaNoiseModel noise{};
  std::vector<TransferFunction> inputs;
  ArimaxModel model{};
  // Wires the model to members of this same object, so an Arima must not be copied or moved: the
  // copy's pointers would still lead to the original.
  Arima(std::vector<std::vector<int32_t>> arLags, std::vector<int32_t> d, std::vector<std::vector<int32_t>> maLags,
        int inputCount = 0)
      : ar(std::move(arLags)), ma(std::move(maLags)), diffLags(std::move(d)), inputs(inputCount) {
    diff.lagCount = static_cast<int32_t>(diffLags.size());
    diff.lags = diffLags.data();
    // An empty list becomes a null pointer, which leaves the D part out of the label.
    noise.differencing = diffLags.empty() ? nullptr : &diff;
    noise.arCount = ar.count();
    noise.arFactors = const_cast<LagFactor*>(ar.data());
    noise.maCount = ma.count();
    noise.maFactors = const_cast<LagFactor*>(ma.data());
    model.noise = &noise;
    model.inputCount = inputCount;
    model.transferFunctions = inputs.data();
  }
};

class LabelTest : public SessionTest {
 protected:
  std::string arima(const Arima& a, const std::vector<Name32>& names) {
    // The starting text would show up in the result if the formatter reported success without
    // writing. Names are passed with the dependent series first, then the inputs in order.
    SpecLabel l = makeLabel("unchanged");
    EXPECT_EQ(specFormatArimaLabel(host.pool(), &a.model, names.data(), &l), 0);
    EXPECT_LE(l.length, 256);
    return labelText(l);
  }
  std::string ucm(const UcmDescription& d, const std::vector<Name32>& names) {
    SpecLabel l = makeLabel("unchanged");
    EXPECT_EQ(specFormatUcmLabel(host.pool(), &d, names.data(), &l), 0);
    return labelText(l);
  }
  std::vector<Name32> sales{makeName("SALES")};
};

TEST_F(LabelTest, ArimaOrdersInterceptAndTrim) {
  EXPECT_EQ(arima(Arima({{1}}, {1}, {{1}}), sales), "ARIMA:  SALES  ~ P = 1  D = (1)  Q = 1");
  EXPECT_EQ(arima(Arima({}, {}, {}), sales), "ARIMA:  SALES  ~  CONST");
  Arima noint({}, {}, {});
  noint.noise.noIntercept = 1;
  EXPECT_EQ(arima(noint, sales), "ARIMA:  SALES  ~   NOINT");
  // Two AR factors give the nested brackets, the differencing lags are listed in full, and the MA
  // lags 1 and 2 shorten to 2.
  Arima seasonal({{1}, {12}}, {1, 12}, {{1, 2}});
  seasonal.noise.transform = 1;
  EXPECT_EQ(arima(seasonal, sales), "ARIMA: Log( SALES ) ~ P = ((1)(12))  D = (1,12)  Q = 2");
}

TEST_F(LabelTest, ArimaInputsNameTheFirstAndTheLast) {
  std::vector<Name32> names{makeName("SALES"), makeName("P1"), makeName("P2"), makeName("P3"), makeName("P4"),
                            makeName("P5")};
  Arima one({}, {}, {}, 1);
  std::vector<int32_t> lags{1};
  DifferencingList d{2, {1}, lags.data()};
  one.inputs[0].differencing = &d;
  one.inputs[0].transform = 1;
  Factors num({{1, 2}});
  one.inputs[0].numeratorCount = 1;
  one.inputs[0].numeratorFactors = const_cast<LagFactor*>(num.data());
  // A single input has no number. Its differencing stands before its transformation, and the
  // numerator lags 1 and 2 shorten to 2.
  EXPECT_EQ(arima(one, names), "ARIMA:  SALES  ~  CONST +  INPUT: Lag(2)Dif(1)Log( P1 ) NUM = 2");

  Arima two({}, {}, {}, 2);
  two.inputs[1].denominatorCount = 1;
  two.inputs[1].denominatorFactors = const_cast<LagFactor*>(num.data());
  EXPECT_EQ(arima(two, names), "ARIMA:  SALES  ~  CONST +  INPUT1:  P1   +  INPUT2:  P2  DEN = 2");

  Arima five({}, {}, {}, 5);
  // From the middle inputs only the dots remain, yet the last one must still take its own name,
  // P5, and not the second name in the list.
  EXPECT_EQ(arima(five, names), "ARIMA:  SALES  ~  CONST +  INPUT1:   P1   + ... +  INPUT5:  P5");
}

TEST_F(LabelTest, SeriesWithoutPlaceholderTakesNoName) {
  // The dependent's AUTO transformation has no placeholder: the input's placeholder must
  // still get the input's name, not the dependent's.
  std::vector<Name32> names{makeName("SALES"), makeName("PRICE")};
  Arima a({}, {}, {}, 1);
  a.noise.transform = 10;
  EXPECT_EQ(arima(a, names), "ARIMA:  ~  CONST +  INPUT:  PRICE");
}

TEST_F(LabelTest, TemplateOverflowKeepsWhatFitted) {
  std::vector<std::vector<int32_t>> many;
  // The list alone needs 9 x 3 + 61 x 4 = 271 characters, more than the 256 allowed. It is refused
  // as a whole, so the template ends after "P = ".
  for (int k = 1; k <= 70; ++k) many.push_back({k});
  Arima a(many, {1}, {{1}}, 1);
  LabelTemplate t;
  EXPECT_EQ(specArimaLabelTemplate(&a.model, &t), -1);
  EXPECT_EQ(std::string(t.text, t.length), "ARIMA:  %*s  ~ P = ");
  EXPECT_EQ(t.nameCount, 1);  // the input's placeholder was never written
  std::vector<Name32> names{makeName("SALES"), makeName("PRICE")};
  // The formatter still returns 0 although the template reported -1, and the trailing blank is
  // trimmed.
  EXPECT_EQ(arima(a, names), "ARIMA:  SALES  ~ P =");

  // A template that fits but whose filled text passes 256 characters is cut at 256.
  std::vector<std::vector<int32_t>> some;
  for (int k = 1; k <= 55; ++k) some.push_back({k});
  Arima b(some, {}, {}, 1);
  ASSERT_EQ(specArimaLabelTemplate(&b.model, &t), 0);
  std::vector<Name32> longNames{makeName(std::string(32, 'D')), makeName(std::string(32, 'I'))};
  std::string filled(t.text, t.length);
  // Each find takes the first placeholder left, so the dependent is filled before the input. Each
  // name puts 32 characters in place of 3, which adds 58 in all.
  filled.replace(filled.find("%*s"), 3, std::string(32, 'D'));
  filled.replace(filled.find("%*s"), 3, std::string(32, 'I'));
  // Makes sure that the text really is too long; otherwise the cut would not be tested.
  ASSERT_GT(filled.size(), 256u);
  std::string label = arima(b, longNames);
  EXPECT_EQ(label.size(), 256u);
  EXPECT_EQ(label, filled.substr(0, 256));
}

TEST_F(LabelTest, WorkBlockFailureLeavesTheLabel) {
  Arima a({{1}}, {}, {});
  SpecLabel l = makeLabel("kept");
  // Makes the first pool allocation fail. The 0 below switches this off again.
  host.session().failAllocationAfter(1);
  EXPECT_EQ(specFormatArimaLabel(host.pool(), &a.model, sales.data(), &l), 1);
  host.session().failAllocationAfter(0);
  EXPECT_EQ(labelText(l), "kept");
}

// A UCM description with its settings, kept alive together.
struct Ucm {
  UcmComponentSettings c{};
  std::vector<TransformChoice> transforms;
  std::vector<UcmInputDelay> delays;
  UcmDescription d{};
  // transforms has one slot more than delays: slot 0 is the dependent series and slot k is input
  // k, while delays starts at the first input. The first input therefore uses transforms[1] and
  // delays[0].
  explicit Ucm(int inputs = 0) : transforms(inputs + 1), delays(inputs) {
    c.numIndependent = inputs;
    d.components = &c;
    d.transforms = transforms.data();
    d.delays = inputs ? delays.data() : nullptr;
  }
};

TEST_F(LabelTest, UcmComponentsAndInputs) {
  Ucm a;
  a.c.levelOn = a.c.slopeOn = 1;
  a.c.seasonCount = 2;
  a.c.cycleCount = 3;
  // Level and slope together read TREND. Two seasons are both named, but three cycles shrink to
  // the first and the last.
  EXPECT_EQ(ucm(a.d, sales), "UCM:  SALES  = TREND + SEASON1 + SEASON2 + CYCLE1+ ...+ CYCLE3");

  Ucm none;
  EXPECT_EQ(ucm(none.d, sales), "UCM:  SALES  =");

  Ucm b(3);
  std::vector<int32_t> orders{1};
  b.delays[0] = {1, 1, orders.data()};
  // Slot 3 is the third input, ADV, so it gets the Log.
  b.transforms[3].code = 1;
  b.c.levelOn = 1;
  b.c.arOn = 1;
  b.c.blockSeasonCount = 3;
  b.c.irregularOn = 1;
  std::vector<int32_t> deg1{1}, deg2{12};
  UcmLagFilter filters[2] = {{1, deg1.data(), nullptr}, {1, deg2.data(), nullptr}};
  b.c.depLagsOn = 1;
  b.c.depLagsNumFactors = 2;
  b.c.depLagsFilters = filters;
  std::vector<Name32> names{makeName("SALES"), makeName("PRICE"), makeName("MIDDLE"), makeName("ADV")};
  // MIDDLE appears only as dots. The parts follow a fixed order, not the order in which the
  // settings were made.
  EXPECT_EQ(ucm(b.d, names),
            "UCM:  SALES  = LEVEL + AUTOREG + BLOCKSEASON1 +...+ BLOCKSEASON3 + DEPLAG((1)(12)) + Lag(1)Dif(1) PRICE "
            "+ ... + Log( ADV ) + ERROR");

  std::vector<int32_t> degs{1, 2};
  UcmLagFilter one{2, degs.data(), nullptr};
  Ucm c;
  c.c.depLagsOn = 1;
  c.c.depLagsNumFactors = 1;
  c.c.depLagsFilters = &one;
  c.c.seasonCount = 1;
  c.c.cycleCount = 2;
  // One season has no number. The single filter lists both lags, where an ARIMA factor with lags 1
  // and 2 would shorten to 2.
  EXPECT_EQ(ucm(c.d, sales), "UCM:  SALES  = SEASON + CYCLE1 + CYCLE2 + DEPLAG(1,2)");
}

}  // namespace
