// Joint selection of the inputs of an ARIMAX model and the refinement passes, on series made
// from known regressions with AR(1) noise, read through a series reader that serves them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "arima/build.h"
#include "host/reader/reader.h"
#include "host/services.h"
#include "numeric/fit.h"
#include "tests/arima/event_support.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

constexpr int32_t kN = 80;

// A deterministic standard normal stream.
struct Normal {
  uint64_t state;
  double next() {
    auto u = [&] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return ((state >> 11) + 0.5) / 9007199254740992.0;
    };
    const double a = u(), b = u();
    return std::sqrt(-2 * std::log(a)) * std::cos(6.283185307179586 * b);
  }
};

// The variables the reader serves: 0 the dependent, then the inputs.
std::vector<Vec>& served() {
  static std::vector<Vec> columns;
  return columns;
}
ReaderStatus readServed(SeriesReader*, int32_t index, double* buffer) {
  if (index < 0 || index >= static_cast<int32_t>(served().size())) return ReaderStatus::kBadArgument;
  std::memcpy(buffer, served()[index].data(), sizeof(double) * kN);
  return ReaderStatus::kDone;
}

struct Input {
  double coefficient;
  int32_t required, sign, numeratorOrder;
};

// y = intercept + sum coefficient_i x_i + AR(1) noise, the x_i independent normal series.
struct Event {
  TestEventRequest request;
  double effect;
  int32_t from, to;  // indexes of the effect
};

struct Scenario {
  std::vector<Input> inputs;
  std::vector<Event> events;
  double intercept = 5;
  uint64_t seed = 8;

  SeriesReaderOps ops{};
  SeriesReader reader{};
  std::vector<VariableRecord> vars;
  Vec y, work, buffer;
  std::vector<double> order;
  std::string flags;
  std::vector<int32_t> statuses;
  std::vector<RegressorRecord> table;
  std::vector<double> eventOrder;
  std::string eventFlags;
  std::vector<int32_t> eventStatuses;
  std::vector<RegressorRecord> eventTable;
  TestEvents ev;
  ArimaxBuildState s{};

  void make(HostPool* pool) {
    Normal z{seed};
    served().assign(1 + inputs.size(), Vec(kN));
    y.assign(kN, intercept);
    for (size_t i = 0; i < inputs.size(); ++i)
      for (int t = 0; t < kN; ++t) served()[1 + i][t] = z.next(), y[t] += inputs[i].coefficient * served()[1 + i][t];
    double e = 0;
    for (int t = 0; t < kN; ++t) e = 0.5 * e + z.next(), y[t] += e;
    std::vector<TestEventRequest> requests;
    for (const Event& v : events) {
      requests.push_back(v.request);
      for (int t = v.from; t <= v.to && t < kN; ++t) y[t] += v.effect;
    }
    ev = makeTestEvents(pool, requests, kN);
    const int32_t m = static_cast<int32_t>(events.size());
    eventOrder.resize(m);
    for (int32_t i = 0; i < m; ++i) eventOrder[i] = i;
    eventFlags = " " + std::string(m, '1');
    eventStatuses.assign(m, 0);
    eventTable.assign(std::max(m, 1), RegressorRecord{});
    eventTable[0].regressorFlags = eventFlags.data();
    eventTable[0].regressorStatus = eventStatuses.data();
    eventTable[0].transformOption = 2;
    s.eventCount = m;
    s.eventOrder = eventOrder.data();
    served()[0] = y;
    ops.entries[kOpReadSeries] = reinterpret_cast<void*>(&readServed);
    reader.ops = &ops;
    reader.periods = kN;
    vars.assign(1 + inputs.size(), VariableRecord{});
    for (size_t i = 0; i < inputs.size(); ++i) vars[1 + i].callerValue1 = inputs[i].required, vars[1 + i].callerValue2 = inputs[i].sign;
    reader.vars = vars.data();
    work.assign(kN, 0);
    buffer.assign(kN, 0);
    const int32_t k = static_cast<int32_t>(inputs.size());
    order.resize(k);
    for (int32_t i = 0; i < k; ++i) order[i] = i;
    flags = " " + std::string(k, '1');
    statuses.assign(k, 0);
    table.assign(k, RegressorRecord{});
    table[0].regressorFlags = flags.data();
    table[0].regressorStatus = statuses.data();
    for (int32_t i = 0; i < k; ++i) {
      table[i].numeratorOrder = table[i].numeratorKept = inputs[i].numeratorOrder;
      table[i].transformOption = 2;
    }
    s.criterionCode = kFitMape;
    s.infoCriterion = 0;
    s.improvementTolerance = 0.001;
    s.firstInputIndex = 1;
    s.inputCount = k;
    s.inputOrder = order.data();
    s.seasonLength = 1;
    s.seriesLength = s.estimationLength = s.totalLength = kN;
    s.arOrder = 1;
    s.transformOption = 2;
    s.baseCriterion = 1.7976931348623157e308;  // no model without regressors to beat
    s.baseStatistic = kMissing;
    s.estimationMethod = 1;
    s.lagSignificance = 0.05;
    s.significance = 0.05;  // SIGLEVEL=: an input's effect must be significant at it
    s.workSeries = work.data();
    s.variableBuffer = buffer.data();
  }

  IdentStatus select(HostPool* model) {
    HostPool* f = hostPoolCreate(nullptr, 1024, 6);
    HostPool* g = hostPoolCreate(nullptr, 1024, 6);
    const IdentStatus rc =
        identSelectRegressors(y.data(), table.data(), &reader, &s, s.inputCount, ev.list, ev.registry, ev.timeInfo,
                              eventTable.data(), s.eventCount, f, g, model, y.data(), 0);
    hostPoolDestroy(f);
    hostPoolDestroy(g);
    return rc;
  }
  char flag(int i) const { return flags[1 + i]; }

  // The whole model building: every candidate screened alone against an AR(1) model, then the
  // joint selection. The tables are the building's own.
  IdentStatus build(HostPool* model, RegressorRecord** inputs, RegressorRecord** events) {
    s.significance = 0.05;
    s.maxLag = 10;
    s.readerSeriesCount = static_cast<int32_t>(served().size());
    reader.varCount = static_cast<int32_t>(vars.size());
    for (VariableRecord& v : vars) v.usableCount = kN;
    s.maxNumeratorOrder = s.maxDenominatorOrder = 1;
    s.maxMissingFraction = 0.1;
    s.inputDelay = -1;
    IdentControl c{};
    c.pMax = c.qMax = 2;
    c.perrorMin = 2;
    c.perrorMax = 4;
    c.tableSigLevel = 0.05;
    c.season = 1;
    c.transformOption = 2;
    c.statisticCode = kFitMape;
    HostPool* p1 = hostPoolCreate(nullptr, 1024, 6);
    HostPool* p2 = hostPoolCreate(nullptr, 1024, 6);
    HostPool* p3 = hostPoolCreate(nullptr, 1024, 6);
    const IdentStatus rc = identBuildArimax(y.data(), inputs, events, model, &reader, &s, &c, nullptr, nullptr, nullptr,
                                            ev.registry, ev.list, ev.timeInfo, p1, p2, p3, y.data(), 0);
    hostPoolDestroy(p1);
    hostPoolDestroy(p2);
    hostPoolDestroy(p3);
    return rc;
  }
};

TEST(IdentSelect, ForwardSelectionKeepsByCriterionRequirementAndSign) {
  underStep([](HostPool* pool) {
    // x0 real, x1 noise, x2 real but negative under a POS sign, x3 noise but required (YES).
    Scenario sc;
    sc.inputs = {{3, 0, 0, 0}, {0, 0, 0, 0}, {-2, 0, 1, 0}, {0, 1, 0, 0}};
    sc.make(pool);
    ASSERT_EQ(sc.select(pool), IdentStatus::kDone);
    EXPECT_EQ(sc.flags, " 1001");
    using enum CandidateStatus;
    EXPECT_EQ(sc.statuses, (std::vector<int32_t>{0, candidateCode(kNotImproved), candidateCode(kIncorrectSign),
                                                 candidateCode(kNotImproved)}));
    EXPECT_EQ(sc.table[0].inputsKept, 2);
    EXPECT_EQ(sc.s.finalModel->inputCount, 2);
    EXPECT_FALSE(numIsNonFinite(sc.table[0].statistic));
    // The final fit's residuals replace the reader's values in the buffer.
    EXPECT_NE(sc.buffer[5], served()[2][5]);

    // Only the first survivor within a cap of one.
    Scenario capped;
    capped.inputs = sc.inputs;
    capped.make(pool);
    capped.s.inputCapMode = 2;
    capped.s.inputCap = 1;
    ASSERT_EQ(capped.select(pool), IdentStatus::kDone);
    EXPECT_EQ(capped.flags, " 1000");
    EXPECT_EQ(candidateStatusFrom(capped.statuses[3]), kNotOneOfBest);
    EXPECT_EQ(capped.table[0].inputsKept, 1);

    // Nothing kept, with the switch set or not: the observed series is handed on without a
    // fit, whatever an input read or a screening fit left in the buffer.
    for (int32_t selectionSwitch : {2, 0}) {
      Scenario none;
      none.inputs = {{0, 0, 0, 0}, {0, 0, 0, 0}};
      none.make(pool);
      none.s.selectionSwitch = selectionSwitch;
      none.s.estimationLength = kN - 5;
      none.s.baseCriterion = -1e6;  // nothing can beat it
      std::copy(served()[1].begin(), served()[1].end(), none.buffer.begin());
      ASSERT_EQ(none.select(pool), IdentStatus::kDone);
      EXPECT_EQ(none.flags, " 00");
      for (int t = 0; t < kN - 5; ++t) ASSERT_EQ(none.buffer[t], none.y[t]) << selectionSwitch << " " << t;
    }
  });
}

TEST(IdentSelect, RefinementPasses) {
  underStep([](HostPool* pool) {
    struct Case {
      const char* what;
      int32_t mode, orderCode;
      double intercept;
      const char* flags;
      CandidateStatus status1;
      int32_t numeratorOrder0, noIntercept, arOrder;
    };
    // x0 real with two numerator lags it does not need: the forward selection already cuts
    // them (insignificant, and the plain form's criterion no worse), whichever passes run; x1
    // required noise, which the input-lag pass finds insignificant and keeps (required), marked so.
    using enum CandidateStatus;
    const Case cases[] = {
        {"all passes", 1, 6, 5, " 11", kInsignificant, 0, 0, 1},
        {"input lags only", 4, 1, 5, " 11", kInsignificant, 0, 0, 1},
        {"events only: nothing to do", 3, 1, 5, " 11", kNotImproved, 0, 0, 1},
        {"a mode beyond the passes' bits runs none", 64, 1, 5, " 11", kNotImproved, 0, 0, 1},
        {"a negative mode runs none", -1, 1, 5, " 11", kNotImproved, 0, 0, 1},
        {"order code outside the table", 1, 0, 5, " 11", kNotImproved, 0, 0, 1},
        {"ARMA lags drop the constant", 2, 6, 0, " 11", kNotImproved, 0, 1, 1},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      Scenario sc;
      sc.inputs = {{3, 0, 0, 2}, {0, 1, 0, 0}};
      sc.intercept = k.intercept;
      sc.make(pool);
      sc.s.selectionMode = k.mode;
      sc.s.orderCode = k.orderCode;
      const IdentStatus rc = sc.select(pool);
      EXPECT_EQ(rc, IdentStatus::kDone);
      EXPECT_EQ(sc.flags, k.flags);
      EXPECT_EQ(candidateStatusFrom(sc.statuses[1]), k.status1);
      EXPECT_EQ(sc.table[0].numeratorOrder, k.numeratorOrder0);
      EXPECT_EQ(sc.table[0].noIntercept, k.noIntercept);
      EXPECT_EQ(sc.table[0].arOrder, k.arOrder);
      EXPECT_EQ(sc.table[0].inputsKept, std::count(sc.flags.begin(), sc.flags.end(), '1'));
      EXPECT_FALSE(numIsNonFinite(sc.table[0].statistic));
      EXPECT_LT(sc.table[0].criterion, 1e300);
      // The refitted model is what the tables say.
      EXPECT_EQ(sc.s.finalModel->inputCount, sc.table[0].inputsKept);
      EXPECT_EQ(sc.s.finalModel->noise->noIntercept, k.noIntercept);
    }
  });
}

// Out of memory in the refinement passes ends the selection as no memory, outlier search or not:
// the first allocation after the selection's final fit fails (the switch that stops there
// counts them).
TEST(IdentSelect, NoMemoryInThePassesIsKept) {
  // Each case in a step of its own: a failed allocation marks the whole step.
  for (int32_t outlierMode : {0, 1}) {
    SCOPED_TRACE(outlierMode);
    test::TestSession host;
    (void)host.runAsStep([&] {
      HostPool* pool = host.pool();
      auto make = [&](Scenario& sc) {
        sc.inputs = {{3, 0, 0, 2}, {0, 1, 0, 0}};
        sc.make(pool);
        sc.s.selectionMode = 1;
        sc.s.orderCode = 6;
        sc.s.outlierMode = outlierMode;
      };
      Scenario probe;
      make(probe);
      probe.s.selectionSwitch = 1;
      const int64_t before = host.session().allocationsCounted();
      ASSERT_EQ(probe.select(pool), IdentStatus::kDone);
      const int64_t throughFinalFit = host.session().allocationsCounted() - before;
      Scenario sc;
      make(sc);
      host.session().failAllocationAfter(throughFinalFit + 1);
      EXPECT_EQ(sc.select(pool), IdentStatus::kNoMemory);
      host.session().failAllocationAfter(0);
      EXPECT_TRUE(host.session().stepAllocationFailed());
    });
  }
}

TEST(IdentSelect, EventsBeforeInputs) {
  underStep([](HostPool* pool) {
    // A level shift from the 41st observation, and a required pulse at the 10th that is not there:
    // the event pass finds it insignificant and keeps it (required), marked so.
    for (int32_t mode : {0, 3}) {
      Scenario sc;
      sc.inputs = {{3, 0, 0, 0}};
      sc.events = {{{"LS41OBS", 0, 1}, 4, 40, kN}, {{"AO10OBS", 1, 0}, 0, 9, 9}};
      sc.make(pool);
      sc.s.selectionMode = mode;
      sc.s.orderCode = 3;
      ASSERT_EQ(sc.select(pool), IdentStatus::kDone) << mode;
      EXPECT_EQ(sc.flags, " 1") << mode;
      EXPECT_EQ(sc.eventFlags, " 11");
      const CandidateStatus pulse = mode == 0 ? CandidateStatus::kNotImproved : CandidateStatus::kInsignificant;
      EXPECT_EQ(sc.eventStatuses, (std::vector<int32_t>{0, candidateCode(pulse)}));
      EXPECT_EQ(sc.table[0].eventsKept, 2);
      EXPECT_EQ(sc.s.finalModel->inputCount, 3);
      // Events take the first slots: the level shift's column steps from 0 to 1 at index 40.
      EXPECT_EQ(sc.s.finalData->inputs[0][39], 0.0);
      EXPECT_EQ(sc.s.finalData->inputs[0][40], 1.0);
    }
  });
}

TEST(IdentBuild, ScreeningThenSelection) {
  underStep([](HostPool* pool) {
    // A level shift from the 41st observation and a real input; events that cannot be made,
    // that are all zero on the axis, that repeat one already listed, or that have no effect.
    Scenario sc;
    sc.inputs = {{3, 0, 0, 0}};
    sc.events = {{{"LS41OBS", 0, 0}, 4, 40, kN},   {{"NOSUCHEVENT", 0, 0}, 0, 0, -1},
                 {{"AO200OBS", 0, 0}, 0, 0, -1},   {{"LS41OBS", 0, 0}, 0, 0, -1},
                 {{"AO10OBS", 1, 0}, 0, 0, -1},    {{"AO12OBS", 2, 0}, 0, 0, -1}};
    sc.make(pool);
    sc.s.noIntercept = 0;
    RegressorRecord *inputs = nullptr, *events = nullptr;
    ASSERT_EQ(sc.build(pool, &inputs, &events), IdentStatus::kDone);
    ASSERT_NE(events, nullptr);
    const std::string eventFlags(events[0].regressorFlags + 1, 6);
    const std::vector<int32_t> statuses(events[0].regressorStatus, events[0].regressorStatus + 6);
    // The shift and the required pulse stay; MAYBE without effect goes as insignificant.
    EXPECT_EQ(eventFlags, "100010") << ::testing::PrintToString(statuses);
    EXPECT_EQ(statuses[1], -78);
    EXPECT_EQ(statuses[2], -81);
    EXPECT_EQ(statuses[3], -72);
    using enum CandidateStatus;
    const CandidateStatus pulse = candidateStatusFrom(statuses[4]);
    EXPECT_TRUE(pulse == kInsignificant || pulse == kNotImproved) << statuses[4];
    EXPECT_EQ(candidateStatusFrom(statuses[5]), kInsignificant);
    // Dropped before their own fit: no delay.
    EXPECT_EQ(events[1].delay, -1);
    // The input enters at once (a white-noise input's effect shows at lag 0), as a plain scale.
    EXPECT_EQ(inputs[0].regressorFlags[1], '1') << inputs[0].regressorStatus[0];
    EXPECT_EQ(inputs[0].delay, 0);
    EXPECT_EQ(inputs[0].numeratorOrder + inputs[0].denominatorOrder, 0);
    EXPECT_EQ(inputs[0].eventsKept, 2);
    EXPECT_EQ(inputs[0].inputsKept, 1);
    EXPECT_EQ(sc.s.finalModel->inputCount, 3);
  });
}

TEST(IdentBuild, ScreeningOnlyLeavesDelaysAndNoModel) {
  underStep([](HostPool* pool) {
    // y depends on the first input two periods back; the second input is noise; two pulses
    // without effect, the first required. Screening alone: the first input keeps its delay
    // with no transfer function, the noise input shows no lag, nothing is selected jointly,
    // and neither pulse is judged on the series' mean (the UCM tests them on its own level).
    Scenario sc;
    sc.seed = 12;
    sc.inputs = {{3, 0, 0, 0}, {0, 0, 0, 0}};
    sc.events = {{{"AO10OBS", 1, 0}, 0, 0, -1}, {{"AO20OBS", 0, 0}, 0, 0, -1}};
    sc.make(pool);
    Vec& x = served()[1];
    std::rotate(x.begin(), x.begin() + 2, x.end());  // x(t) is now the effect's x(t + 2)
    sc.s.arOrder = 0;
    sc.s.screeningOnly = 1;
    RegressorRecord *inputs = nullptr, *events = nullptr;
    ASSERT_EQ(sc.build(pool, &inputs, &events), IdentStatus::kDone);
    EXPECT_EQ(sc.s.finalModel, nullptr);
    EXPECT_EQ(inputs[0].regressorFlags[1], '1') << inputs[0].regressorStatus[0];
    EXPECT_EQ(inputs[0].delay, 2);
    EXPECT_EQ(inputs[0].numeratorOrder + inputs[0].denominatorOrder, 0);
    EXPECT_EQ(inputs[0].regressorFlags[2], '0');
    EXPECT_EQ(inputs[0].regressorStatus[1], -71);
    EXPECT_EQ(events[0].regressorFlags[1], '1');
    EXPECT_EQ(events[0].regressorFlags[2], '1');
    EXPECT_EQ(events[0].regressorStatus[0], 0);
    EXPECT_EQ(events[0].regressorStatus[1], 0);
  });
}

}  // namespace
}  // namespace qtx::arimatest
