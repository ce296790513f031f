// Demand forecasts of the intermittent demand methods from their components' outputs: the
// Croston forecasts against the R peer on a real series, the delta-method standard error,
// rounding, bounds, the next-interval rule, the method choice and the small-sample rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/basics.h"
#include "numeric/fit.h"
#include "smoothing/idm_model.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

// Checks how component predictions turn into demand forecasts, with the predictions written by
// hand so that no smoothing model has to be fitted. A test builds a demand series through the
// fixture, wraps it in a Model and fills in predictions, standard errors and next forecasts. It
// then calls idmCrostonDemands or idmAdemDemands and reads the demand arrays of the same state.
// The inputs must be in place before that call, because the arrays start out missing. Other tests
// call the rounding, method choice, candidate and small-sample rules directly, and the last one
// covers the state's own life cycle.
const double M = kMissing;

// The text has to end right after NA to count as missing; strtod turns other text without a
// number, and an empty field, into 0.
double cell(const std::string& text) {
  size_t i = text.find_first_not_of(' ');
  // A blank field is caught first, because substr with npos as its start would throw.
  std::string t = i == std::string::npos ? "" : text.substr(i);
  return t == "NA" ? M : std::strtod(t.c_str(), nullptr);
}

// Rows keep the length they have in the file, and a comma at the very end of a line adds no cell.
// Callers index columns directly, so the data files must have them.
std::vector<std::vector<double>> readCsv(const char* name) {
  std::string text = test::fileText(std::string(test::sourceDir()) + "/tests/smoothing/data/idm/" + name);
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) row.push_back(cell(field));
    rows.push_back(row);
  }
  return rows;
}

// A model state over a built demand series, its arrays held by vectors.
struct Model {
  // Value-initialised, so fields the constructor leaves alone do not hold garbage.
  IdmState st{};
  // Owns the memory behind the raw pointers in st, so the arrays live exactly as long as the
  // Model.
  std::vector<std::vector<double>> arrays;

  // Entries start as missing, so one that neither the test nor the tested call writes shows up as
  // missing and not as a plausible number.
  double* array(int32_t n) {
    arrays.emplace_back(static_cast<size_t>(n), M);
    return arrays.back().data();
  }
  // Arrays get k + 1 entries: indexes 0 to k-1 belong to the demands and index k to the forecast
  // beyond the last one. The block stays owned by the series, which must outlive the Model.
  void component(IdmComponent& c, IdmDemandBlock* block, const EsmSpecRecord* spec, int32_t k) {
    c.spec = spec;
    // Both pointers name the same block, so the component works on the untransformed scale.
    c.untransformedBlock = c.chosenBlock = block;
    c.actual = block->values;
    c.predicted = array(k + 1);
    c.lower = array(k + 1);
    c.upper = array(k + 1);
    c.standardError = array(k + 1);
    c.count = k + 1;
    c.model = kEsmSimple;
    c.nextForecast = M;
  }
  explicit Model(IdmDemandSeries* s) {
    // The constructor makes 19 arrays, four for each of three components and seven for the demand
    // results, so 32 slots hold them without a reallocation.
    arrays.reserve(32);
    (void)idmOptionsDefault(&st.options);
    int32_t k = s->demandCount;
    st.demandSeries = s;
    st.seriesLength = s->length;
    st.demandCount = k;
    st.fitDemands = s->fitDemands;
    st.leadDemands = s->leadDemands;
    st.holdoutDemands = s->holdoutDemands;
    // The specs passed here lie inside this object's own st.options. A test can therefore change
    // options after construction, but a copied Model would still point at the options of the one
    // it was copied from.
    component(st.interval, &s->intervals, &st.options.intervalSpec, k);
    component(st.size, &s->sizes, &st.options.sizeSpec, k);
    component(st.average, &s->averages, &st.options.averageDemandSpec, k);
    st.averageActuals = s->averages.values;
    // Walks over the addresses of the pointer members, so that the assignment sets the members
    // themselves and not copies.
    for (double** a : {&st.demandForecast, &st.demandStandardError, &st.demandLower, &st.demandUpper,
                       &st.demandError, &st.sizeError, &st.work})
      *a = array(k + 1);
  }
};

class IdmDemandTest : public test::SessionTest {
 protected:
  // A missing base asks for detection. The lead length is fixed at 0 here; holdout counts periods
  // at the end of the series, not demands.
  IdmDemandSeries* build(const std::vector<double>& v, double base = 0.0, int32_t holdout = 0) {
    IdmDemandSeries* s = nullptr;
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_EQ(idmDemandSeriesCreate(host.pool(), nullptr, 0, 0, nullptr, "B", 0, &s), IdmSeriesStatus::kOk);
    // Registered before the build, so TearDown frees the series even if building it fails.
    made.push_back(s);
    EXPECT_FALSE(idmSeriesFailed(
        idmDemandSeriesBuild(s, static_cast<int32_t>(v.size()), v.data(), nullptr, nullptr, base, 0, holdout)));
    return s;
  }
  void TearDown() override {
    // Taken by reference because the free function gets the address of the pointer. TearDown runs
    // after the test body, when the Models that borrow these series are gone.
    for (IdmDemandSeries*& s : made) idmDemandSeriesFree(&s);
  }
  std::vector<IdmDemandSeries*> made;
};

TEST_F(IdmDemandTest, CrostonForecastsEqualThePeerOnCoalMiningDisasters) {
  std::vector<double> counts;
  for (const auto& row : readCsv("coal_quarterly.csv")) counts.push_back(row[1]);
  auto ref = readCsv("croston_reference.csv");
  ASSERT_EQ(counts.size(), 448u);
  IdmDemandSeries* s = build(counts, M);  // base detected
  ASSERT_EQ(s->base, 0.0);
  int32_t k = s->demandCount;
  // The reference has a row for each demand and one more for the forecast beyond the series. Its
  // columns are position, rate, size and interval.
  ASSERT_EQ(static_cast<size_t>(k) + 1, ref.size());
  for (int32_t j = 0; j < k; ++j) {
    // Positions count from 0. With -1 as the position before the first demand, a demand at
    // position 0 gets an interval of 1, not 0.
    ASSERT_EQ(s->demandPositions[j], ref[j][0]) << j;
    // R's periods between demands, the first counted from the series' start.
    double previous = j == 0 ? -1 : ref[j - 1][0];
    ASSERT_EQ(s->intervals.values[j], ref[j][0] - previous) << j;
  }
  // The components' one-step predictions at equal weights 0.1 from the first interval and
  // the first size (the peer's own), the last row being their next forecasts.
  Model m(s);
  for (int32_t t = 0; t <= k; ++t) {
    m.st.size.predicted[t] = ref[t][2];
    m.st.interval.predicted[t] = ref[t][3];
  }
  m.st.size.nextForecast = m.st.size.predicted[k];
  // The next interval is not simply copied like the size: idmNextInterval raises it to the time
  // elapsed since the last demand if that is longer.
  m.st.interval.nextForecast = idmNextInterval(&m.st, k);
  ASSERT_EQ(m.st.interval.nextForecast, ref[k][3]);  // four quarters since the last demand
  // A missing significance level is accepted and replaced by 0.05, as the next check shows.
  ASSERT_EQ(idmCrostonDemands(&m.st, k, M), IdmModelStatus::kOk);
  EXPECT_EQ(m.st.alpha, 0.05);
  // Demand t's forecast is the rate in force from demand t-1 up to demand t; the last is
  // the forecast beyond the series.
  for (int32_t t = 1; t <= k; ++t) EXPECT_NEAR(m.st.demandForecast[t], ref[t][1], 1e-10) << t;
  // Errors against the average demand per period and against the size.
  EXPECT_DOUBLE_EQ(m.st.demandError[5], s->averages.values[5] - m.st.demandForecast[5]);
  // The two errors have opposite signs: a forecast that is too high makes demandError negative and
  // sizeError positive.
  EXPECT_DOUBLE_EQ(m.st.sizeError[5], m.st.demandForecast[5] * s->intervals.values[5] - s->sizes.values[5]);
}

TEST_F(IdmDemandTest, CrostonStandardErrorIsTheDeltaMethod) {
  // Intervals and sizes that vary (variance mode 0).
  IdmDemandSeries* s = build({0, 3, 0, 0, 5, 0, 2, 0, 0, 0, 4, 0});
  int32_t k = s->demandCount;
  ASSERT_EQ(k, 4);
  Model m(s);
  double p[5] = {2.0, 2.5, 2.4, 3.0, 3.2}, q[5] = {3.0, 3.5, 3.1, 3.3, 3.4};
  double sp[5] = {0.8, 0.9, 1.0, 1.1, 1.2}, sq[5] = {1.5, 1.4, 1.3, 1.2, 1.1};
  for (int32_t t = 0; t <= k; ++t) {
    m.st.interval.predicted[t] = p[t], m.st.interval.standardError[t] = sp[t];
    m.st.size.predicted[t] = q[t], m.st.size.standardError[t] = sq[t];
  }
  // The next forecasts repeat entry k, so the loop below can test the entry beyond the series with
  // the same formula as the others.
  m.st.interval.nextForecast = p[k];
  m.st.size.nextForecast = q[k];
  ASSERT_EQ(idmCrostonDemands(&m.st, k, 0.1), IdmModelStatus::kOk);
  // The 95% point of the standard normal distribution: a level of 0.1 leaves 0.05 in each tail.
  double z = 1.6448536269514722;
  for (int32_t t = 0; t <= k; ++t) {
    // Gradient of q/p by central differences, weighted by the component variances.
    double h = 1e-6;
    double dp = ((q[t] / (p[t] + h)) - (q[t] / (p[t] - h))) / (2 * h);
    double dq = (((q[t] + h) / p[t]) - ((q[t] - h) / p[t])) / (2 * h);
    // For t = 0, q/p = 3/2 has slopes -3/4 in p and 1/2 in q. The terms are 0.75 * 0.8 = 0.6 and
    // 0.5 * 1.5 = 0.75, so the error is sqrt(0.36 + 0.5625), about 0.960.
    double delta = std::sqrt(dp * dp * sp[t] * sp[t] + dq * dq * sq[t] * sq[t]);
    EXPECT_NEAR(m.st.demandStandardError[t], delta, 1e-8) << t;
    EXPECT_DOUBLE_EQ(m.st.demandForecast[t], q[t] / p[t]);
    EXPECT_NEAR(m.st.demandUpper[t] - m.st.demandForecast[t], z * m.st.demandStandardError[t], 1e-12);
  }
  // A significance level outside [0, 1] is refused.
  EXPECT_EQ(idmCrostonDemands(&m.st, k, 1.5), IdmModelStatus::kBadArgument);
  EXPECT_EQ(idmAdemDemands(&m.st, k, -0.1), IdmModelStatus::kBadArgument);
}

TEST_F(IdmDemandTest, ConstantComponentsAndRoundingBeyondTheFit) {
  // Intervals 2, 2, 2 and sizes 4, 4, 4, 4: both constant, standard error 0.
  IdmDemandSeries* s = build({0, 4, 0, 4, 0, 4, 0, 4, 0});
  int32_t k = s->demandCount;
  ASSERT_EQ(k, 4);
  Model m(s);
  for (int32_t t = 0; t <= k; ++t) {
    // The component errors are deliberately not 0, so the zero demand error below must come from
    // the constant actual values.
    m.st.interval.predicted[t] = 2.0, m.st.interval.standardError[t] = 0.5;
    m.st.size.predicted[t] = 4.0, m.st.size.standardError[t] = 0.5;
  }
  m.st.interval.nextForecast = 2.0;
  // Differs from the predicted 4.0 to show which source an entry uses: 4.0 / 2.0 gives 2.0, while
  // 4.6 / 2.0 gives 2.3.
  m.st.size.nextForecast = 4.6;
  m.st.options.roundingMode = 3;
  m.st.options.roundingUnit = 1.0;
  // With 3 fitted demands, entries 0 to 2 use the predictions unrounded, and entries 3 and 4 use
  // the next forecasts with rounding.
  ASSERT_EQ(idmCrostonDemands(&m.st, 3, 0.05), IdmModelStatus::kOk);
  EXPECT_EQ(m.st.demandStandardError[0], 0.0);
  EXPECT_EQ(m.st.demandForecast[2], 2.0);
  EXPECT_EQ(m.st.demandForecast[3], 3.0);  // 2.3 rounded up beyond the fit
  EXPECT_EQ(m.st.demandForecast[4], 3.0);
  // ADEM: averages 2, 2, 2 are constant too.
  for (int32_t t = 0; t <= k; ++t) m.st.average.predicted[t] = 2.0;
  m.st.average.nextForecast = 2.0;
  m.st.options.roundingMode = 0;
  ASSERT_EQ(idmAdemDemands(&m.st, 3, 0.05), IdmModelStatus::kOk);
  EXPECT_EQ(m.st.demandStandardError[4], 0.0);
  // With a standard error of 0 the lower limit falls on the forecast itself.
  EXPECT_EQ(m.st.demandLower[4], 2.0);
}

TEST(IdmRounding, Modes) {
  // With unit 5, mode 2 rounds down (12.6 to 10) and mode 3 rounds up (2.2 to 5). Modes 4 and 5
  // drop the forecast and round the limits inward (5, 10) or outward (0, 15). Mode 1 clears the
  // three values and mode 0 leaves them alone.
  struct Case {
    int32_t mode;
    double f, lo, hi;
  } cases[] = {{1, M, M, M}, {2, 5, 0, 10}, {3, 10, 5, 15}, {4, M, 5, 10}, {5, M, 0, 15}, {0, 7.3, 2.2, 12.6}};
  for (const Case& c : cases) {
    double f = 7.3, lo = 2.2, hi = 12.6;
    idmRound(c.mode, 5.0, &f, &lo, &hi);
    for (auto [got, want] : {std::pair{f, c.f}, std::pair{lo, c.lo}, std::pair{hi, c.hi}}) {
      if (numIsMissing(want)) EXPECT_TRUE(numIsMissing(got)) << c.mode;
      else EXPECT_EQ(got, want) << c.mode;
    }
  }
  // A missing forecast must stay missing, a multiple of the unit must not move, and 1e300 must
  // survive although its quotient by the unit fits no integer type.
  double f = M, lo = -3.0, hi = 1e300;
  idmRound(2, 0.5, &f, &lo, &hi);
  EXPECT_TRUE(numIsMissing(f));
  EXPECT_EQ(lo, -3.0);
  EXPECT_EQ(hi, 1e300);
}

TEST_F(IdmDemandTest, IntervalBoundAndElapsedTime) {
  IdmDemandSeries* s = build({0, 0, 2, 0, 3, 0, 0, 0, 0, 0});
  Model m(s);
  int32_t k = s->demandCount;  // 2 demands, closing interval 6
  // The default interval spec has a lower bound of 1, so 0.7 is raised to 1.
  m.st.interval.predicted[k] = 0.7;
  bool moved = false;
  EXPECT_EQ(idmComponentApplyBounds(&m.st.interval, &moved), IdmModelStatus::kOk);
  EXPECT_TRUE(moved);
  EXPECT_EQ(m.st.interval.predicted[k], 1.0);
  // The flag is still true from the first call, so this also proves that it is reset when nothing
  // moves. A value equal to its bound does not count as moved.
  EXPECT_EQ(idmComponentApplyBounds(&m.st.interval, &moved), IdmModelStatus::kOk);
  EXPECT_FALSE(moved);
  // Six periods have passed since the last demand, more than the predicted 4.
  m.st.interval.predicted[k] = 4.0;
  // The result is the larger of elapsed time and prediction: 10 periods less position 4 gives 6,
  // which beats 4 but not the 7.5 below.
  EXPECT_EQ(idmNextInterval(&m.st, k), 6.0);
  m.st.interval.predicted[k] = 7.5;
  EXPECT_EQ(idmNextInterval(&m.st, k), 7.5);
  // With a hold-out, the time from the last fitted demand to the hold-out's start.
  IdmDemandSeries* h = build({0, 0, 2, 0, 3, 0, 0, 0, 0, 5}, 0.0, 1);
  Model mh(h);
  // The demand of 5 lies in the hold-out, so two demands are fitted and index 2 is the first entry
  // beyond them.
  mh.st.interval.predicted[2] = 2.0;
  EXPECT_EQ(idmNextInterval(&mh.st, 2), 4.0);
}

TEST(IdmMethods, BestKeepsCrostonUnlessAdemIsStrictlyBetter) {
  auto chosen = [](double croston, double adem) {
    // Starts at a value that is no method, so a call that writes nothing is noticed.
    int32_t method = -1;
    EXPECT_EQ(idmChooseMethod(croston, adem, kFitRmse, &method), IdmModelStatus::kOk);
    return method;
  };
  EXPECT_EQ(chosen(1.0, 1.0), kIdmCroston);
  EXPECT_EQ(chosen(2.0, 1.0), kIdmAdem);
  EXPECT_EQ(chosen(1.0, 2.0), kIdmCroston);
  // A missing statistic loses to a present one, whatever its size.
  EXPECT_EQ(chosen(M, 2.0), kIdmAdem);
  EXPECT_EQ(chosen(1.0, M), kIdmCroston);
  int32_t untouched = -1;
  // With neither statistic present the output is left unwritten, so the caller must look at the
  // status before using the method.
  EXPECT_EQ(idmChooseMethod(M, M, kFitRmse, &untouched), IdmModelStatus::kNoCandidate);
  EXPECT_EQ(untouched, -1);
}

TEST(IdmComponents, CandidatesAndSkips) {
  IdmOptions o;
  (void)idmOptionsDefault(&o);
  IdmComponent c{};
  ASSERT_EQ(idmComponentCandidates(&c, &o.sizeSpec), IdmModelStatus::kOk);
  EXPECT_EQ(c.model, -1);
  // Row 0 holds the candidates on the untransformed scale and row 1 those on the transformed
  // scale. A code of 0 marks an empty slot.
  for (int g = 0; g < 2; ++g) {
    EXPECT_EQ(c.candidates[g][0], kEsmSimple);
    EXPECT_EQ(c.candidates[g][1], 0);  // DOUBLE is no candidate of the automatic choice
    EXPECT_EQ(c.candidates[g][2], kEsmLinear);
    EXPECT_EQ(c.candidates[g][3], kEsmDampTrend);
  }
  o.sizeSpec.modelCode = kEsmDouble;
  o.sizeSpec.transform = 0;
  ASSERT_EQ(idmComponentCandidates(&c, &o.sizeSpec), IdmModelStatus::kOk);
  // A model fixed by the spec goes into slot 3, and DOUBLE is accepted that way. Transform 0
  // leaves that slot empty in row 1.
  EXPECT_EQ(c.candidates[0][3], kEsmDouble);
  EXPECT_EQ(c.candidates[1][3], 0);
  o.sizeSpec.modelCode = kEsmSeasonal;
  EXPECT_EQ(idmComponentCandidates(&c, &o.sizeSpec), IdmModelStatus::kBadArgument);
  // Three values try SIMPLE only; seven try SIMPLE, LINEAR and DAMPTREND.
  for (int32_t code : {kEsmLinear, kEsmDampTrend}) {
    // The arguments are the requested model, the candidate, the number of values and the length
    // limit. A model requested by name is kept even with two values, since the limit restricts the
    // automatic choice.
    EXPECT_TRUE(idmCandidateSkipped(kEsmBestN, code, 3, 6));
    EXPECT_FALSE(idmCandidateSkipped(kEsmBestN, code, 7, 6));
    EXPECT_FALSE(idmCandidateSkipped(code, code, 2, 6));
  }
  EXPECT_FALSE(idmCandidateSkipped(kEsmBestN, kEsmSimple, 1, 6));
  // Three values exceed the limit of 2, which is enough for LINEAR but not for DAMPTREND.
  EXPECT_TRUE(idmCandidateSkipped(kEsmBestN, kEsmDampTrend, 3, 2));
  EXPECT_FALSE(idmCandidateSkipped(kEsmBestN, kEsmLinear, 3, 2));
}

TEST_F(IdmDemandTest, SmallSampleRules) {
  IdmOptions o;
  (void)idmOptionsDefault(&o);
  IdmComponent c{};
  c.spec = &o.sizeSpec;
  c.model = kEsmSimple;
  double w, first, last, variance;
  IdmDemandSeries* one = build({0, 0, 4, 0});
  EXPECT_EQ(idmSmallSampleRule(&c, 1, &one->sizes, kIdmSize, &w, &first, &last, &variance),
            IdmModelStatus::kSmallSample);
  EXPECT_EQ(w, 0.15);
  EXPECT_EQ(first, 4.0);
  EXPECT_EQ(last, 4.0);
  // The fixed weight respects the spec's lower bound: 0.15 is raised to 0.3.
  o.sizeSpec.level.lower = 0.3;
  EXPECT_EQ(idmSmallSampleRule(&c, 1, &one->sizes, kIdmSize, &w, &first, &last, &variance),
            IdmModelStatus::kSmallSample);
  EXPECT_EQ(w, 0.3);
  // Lowered again, because a bound of 0.3 would also raise the weights of 0.1 and 0.2 expected
  // below.
  o.sizeSpec.level.lower = 0.001;
  c.model = kEsmLinear;
  EXPECT_EQ(idmSmallSampleRule(&c, 1, &one->sizes, kIdmSize, &w, &first, &last, &variance),
            IdmModelStatus::kEstimateFailed);
  c.model = kEsmSimple;
  IdmDemandSeries* equal = build({0, 4, 0, 4});
  EXPECT_EQ(idmSmallSampleRule(&c, 2, &equal->sizes, kIdmSize, &w, &first, &last, &variance),
            IdmModelStatus::kSmallSample);
  EXPECT_EQ(w, 0.1);
  EXPECT_EQ(variance, 0.0);
  IdmDemandSeries* two = build({0, 4, 0, 6});
  EXPECT_EQ(idmSmallSampleRule(&c, 2, &two->sizes, kIdmSize, &w, &first, &last, &variance),
            IdmModelStatus::kSmallSample);
  EXPECT_EQ(w, 0.2);
  // Sample variance of 4 and 6 around their mean 5: (1 + 1) / (2 - 1) = 2.
  EXPECT_EQ(variance, 2.0);
  EXPECT_EQ(first, 4.0);
  EXPECT_EQ(last, 6.0);
  // Five equal sizes: weight 1/6, status 3; equal intervals give status 2.
  IdmDemandSeries* five = build({3, 0, 3, 0, 3, 0, 3, 0, 3, 0});
  EXPECT_EQ(idmSmallSampleRule(&c, 5, &five->sizes, kIdmSize, &w, &first, &last, &variance),
            IdmModelStatus::kSizesConstant);
  EXPECT_EQ(w, 1.0 / 6.0);
  c.spec = &o.intervalSpec;
  EXPECT_EQ(idmSmallSampleRule(&c, 4, &five->intervals, kIdmInterval, &w, &first, &last, &variance),
            IdmModelStatus::kFirstConstant);
  // The weight is 1 / (count + 1): 1/6 for the five sizes above, 1/5 for the four intervals here.
  EXPECT_EQ(w, 0.2);
  // One differing size is enough for the constant-size rule not to apply.
  IdmDemandSeries* varied = build({3, 0, 4, 0, 3, 0, 3, 0, 3, 0});
  c.spec = &o.sizeSpec;
  EXPECT_EQ(idmSmallSampleRule(&c, 5, &varied->sizes, kIdmSize, &w, &first, &last, &variance), IdmModelStatus::kOk);
}

}  // namespace
}  // namespace qtx

namespace qtx {
namespace {

TEST_F(IdmDemandTest, StateTakesOptionsAndGrowsForTheSeries) {
  IdmState* st = nullptr;
  ASSERT_EQ(idmCreate(host.pool(), nullptr, 0, 0, &st), IdmModelStatus::kOk);
  EXPECT_EQ(st->chosenMethod, -1);
  IdmOptions o;
  (void)idmOptionsDefault(&o);
  o.specified = 1;
  o.method = 0;
  EXPECT_EQ(idmOptionsCheck(&o), IdmOptionsStatus::kBadMethod);
  EXPECT_EQ(idmSetOptions(st, &o, 1), IdmModelStatus::kBadOptions);
  EXPECT_EQ(st->lastError, IdmModelStatus::kBadOptions);
  // Refused options must leave the stored ones untouched; o had specified set to 1.
  EXPECT_EQ(st->options.specified, 0);
  // A null pointer selects the default options and marks them as specified.
  ASSERT_EQ(idmSetOptions(st, nullptr, 1), IdmModelStatus::kOk);
  EXPECT_EQ(st->options.specified, 1);
  EXPECT_EQ(st->options.method, kIdmBest);
  EXPECT_EQ(st->size.model, -1);
  // A series with a hold-out and lead demands but none before the lead: the lead demands
  // are the ones estimated.
  IdmDemandSeries* s = nullptr;
  ASSERT_EQ(idmDemandSeriesCreate(host.pool(), nullptr, 0, 0, nullptr, "B", 0, &s), IdmSeriesStatus::kOk);
  // The demand at position 11 falls in the hold-out and those at 7 and 9 in the lead region, so
  // none is left to fit. Attaching the series turns the counts from 0, 2, 1 into 2, 0, 1.
  double v[12] = {0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 4};
  ASSERT_EQ(idmDemandSeriesBuild(s, 12, v, nullptr, nullptr, 0.0, 5, 1), IdmSeriesStatus::kOk);
  ASSERT_EQ(s->fitDemands, 0);
  ASSERT_EQ(idmSetDemandSeries(st, s), IdmModelStatus::kOk);
  EXPECT_EQ(st->fitDemands, 2);
  EXPECT_EQ(st->leadDemands, 0);
  EXPECT_EQ(st->holdoutDemands, 1);
  EXPECT_GE(st->demandCapacity, 3);
  // Index 3 is the entry beyond the three demands, so the arrays must have room for one more than
  // the demand count.
  EXPECT_TRUE(numIsMissing(st->demandForecast[3]));
  // The state borrows the size values without copying them, so the series is freed after the
  // state.
  EXPECT_EQ(st->size.actual, s->sizes.values);
  idmFree(&st);
  EXPECT_EQ(st, nullptr);
  // The first call set the pointer to null, and a second call must accept that.
  idmFree(&st);
  idmDemandSeriesFree(&s);
}

}  // namespace
}  // namespace qtx
