// Unit-root tests: the regressions against R's lm and urca::ur.df (data/make_urt_reference.R),
// the simulated p-values against Fuller's percentiles and MacKinnon's surface
// (data/make_urt_pvalues.py), the joint F tests and the differencing decisions.
#include <random>
#include <sstream>
#include <utility>

#include "arima/ident.h"
#include "arima/urt_tables.h"
#include "host/services.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

const Vec& urtReference(const std::string& name) {
  static const std::map<std::string, Vec> values = [] {
    std::map<std::string, Vec> m;
    std::ifstream in(dataPath("urt_reference.txt"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string key;
      s >> key;
      double v;
      while (s >> v) m[key].push_back(v);
    }
    return m;
  }();
  return values.at(name);
}

void expectClose(double actual, double expected, double rel, const std::string& what) {
  ASSERT_FALSE(numIsNonFinite(actual)) << what;
  EXPECT_NEAR(actual, expected, std::fabs(expected) * rel + 1e-12) << what;
}

Vec logAir() { return logOf(readSeries("AirPassengers.txt")); }

// Runs the regressions of one test and gives rho, ProbRho, tau, ProbTau per mean type.
struct DfRun {
  UnitRootStatus status;
  int32_t nobs;
  Vec rows[3];
};
DfRun runDf(const Vec& y, int32_t season, int32_t lags) {
  UrtDfWork w;
  DfRun out{};
  int32_t orders[1] = {lags};
  EXPECT_EQ(urtDfWorkSetup(1, 1, -1, season, lags, 1, orders, static_cast<int32_t>(y.size()), &w),
            UnitRootStatus::kDone);
  Vec diff(y.size());
  out.status = urtDfRegressions(y.data(), static_cast<int32_t>(y.size()), &w, diff.data());
  out.nobs = w.nobs;
  for (int m = 0; m < 3; ++m) out.rows[m].assign(w.results[m], w.results[m] + 4);
  (void)urtDfWorkSetup(0, 0, 0, 0, 0, 0, nullptr, 0, &w);
  return out;
}

TEST(UnitRoot, DickeyFullerRegressionsEqualR) {
  underStep([](HostPool*) {
    struct Case {
      const char* series;
      int32_t season, lags;
      std::vector<std::pair<int, std::string>> refs;  // mean type, reference name
    };
    const Vec air = logAir(), nile = readSeries("Nile.txt");
    const Case cases[] = {
        {"air", 1, 4, {{0, "air_df_p4_type0"}, {1, "air_df_p4_type1"}, {2, "air_df_p4_type2"}}},
        {"nile", 1, 2, {{0, "nile_df_p2_type0"}, {1, "nile_df_p2_type1"}, {2, "nile_df_p2_type2"}}},
        {"air", 12, 0, {{0, "air_seasonal_p0_zero"}, {1, "air_seasonal_p0_single"}}},
        {"air", 12, 2, {{0, "air_seasonal_p2_zero"}, {1, "air_seasonal_p2_single"}}},
    };
    for (const Case& c : cases) {
      const Vec& y = std::string(c.series) == "air" ? air : nile;
      DfRun r = runDf(y, c.season, c.lags);
      ASSERT_EQ(r.status, UnitRootStatus::kDone);
      for (const auto& [m, name] : c.refs) {
        const Vec& ref = urtReference(name);
        expectClose(r.rows[m][0], ref[0], 1e-8, name + " rho");
        expectClose(r.rows[m][2], ref[1], 1e-8, name + " tau");
        EXPECT_EQ(r.nobs, static_cast<int32_t>(ref[2])) << name;
        EXPECT_FALSE(numIsNonFinite(r.rows[m][3])) << name << " ProbTau";
      }
    }
    // urca agrees with the lm regressions.
    EXPECT_NEAR(urtReference("air_urdf_trend_tau")[0], urtReference("air_df_p4_type2")[1], 1e-9);
    EXPECT_NEAR(urtReference("nile_urdf_drift_tau")[0], urtReference("nile_df_p2_type1")[1], 1e-9);
  });
}

// With an intercept the statistics do not depend on the level: the series shifted far from zero
// gives the rows of the series itself (uncentred cross-products lost their digits: at 1e7 the
// single-mean tau was missing). Without an intercept the level is part of the model, but the
// statistics stay formed.
TEST(UnitRoot, StatisticsWithAMeanDoNotDependOnTheLevel) {
  underStep([](HostPool*) {
    const Vec air = readSeries("AirPassengers.txt");
    struct Case {
      int32_t season, lags;
    };
    for (const Case c : {Case{1, 4}, Case{1, 0}, Case{12, 0}, Case{12, 2}}) {
      const DfRun base = runDf(air, c.season, c.lags);
      ASSERT_EQ(base.status, UnitRootStatus::kDone);
      for (double shift : {1e3, 1e5, 1e7, -1e7}) {
        Vec y = air;
        for (double& v : y) v += shift;
        const DfRun r = runDf(y, c.season, c.lags);
        ASSERT_EQ(r.status, UnitRootStatus::kDone);
        const std::string what = "season " + std::to_string(c.season) + " lags " + std::to_string(c.lags) +
                                 " shift " + std::to_string(shift);
        for (int m = 1; m < (c.season == 1 ? 3 : 2); ++m)
          for (int i = 0; i < 4; ++i) expectClose(r.rows[m][i], base.rows[m][i], 1e-6, what + " type " + std::to_string(m));
        EXPECT_FALSE(numIsNonFinite(r.rows[0][2])) << what << " zero-mean tau";
      }
    }
  });
}

TEST(UnitRoot, RegressionEdgeCases) {
  underStep([](HostPool*) {
    EXPECT_EQ(runDf({1, 2}, 1, 0).status, UnitRootStatus::kTooFew);
    EXPECT_EQ(runDf(Vec(20, 3.0), 1, 0).status, UnitRootStatus::kFlatLevels);
    Vec line(20);
    for (size_t i = 0; i < line.size(); ++i) line[i] = 2.0 * i;
    EXPECT_EQ(runDf(line, 1, 0).status, UnitRootStatus::kFlatDifferences);

    // A missing value in the middle removes the rows touching it; rho scales by the reduced nobs.
    Vec nile = readSeries("Nile.txt");
    DfRun full = runDf(nile, 1, 0);
    nile[50] = kMissing;
    DfRun gap = runDf(nile, 1, 0);
    EXPECT_EQ(full.nobs, 99);
    EXPECT_EQ(gap.nobs, 97);

    // Two identical lagged differences cannot happen in data; a lag order the series cannot carry
    // leaves every row missing without failing the test.
    DfRun tooLong = runDf(Vec{1, 3, 2, 5, 4, 6, 5}, 1, 5);
    EXPECT_EQ(tooLong.status, UnitRootStatus::kDone);
    for (int m = 0; m < 3; ++m) EXPECT_TRUE(numIsNonFinite(tooLong.rows[m][2]));
  });
}

TEST(UnitRoot, PValuesFollowTheNullTables) {
  auto p = [](int32_t nobs, int32_t mean, int32_t season, double rho, double tau, int32_t* status = nullptr) {
    double s[2] = {rho, tau};
    const int32_t rc = urtPvalue(nobs, mean, season, s);
    if (status) *status = rc;
    return std::pair<double, double>(s[0], s[1]);
  };
  // Fuller's 5 % points at T = 100 (tau) and the n(rho - 1) points.
  struct Point {
    int32_t mean;
    double rho, tau;
  };
  for (const Point& q : {Point{0, -7.9, -1.95}, Point{1, -13.7, -2.89}, Point{2, -20.7, -3.45}}) {
    auto [pr, pt] = p(100, q.mean, 1, q.rho, q.tau);
    EXPECT_NEAR(pr, 0.05, 0.01) << q.mean;
    EXPECT_NEAR(pt, 0.05, 0.01) << q.mean;
  }
  // Fuller's 1 % and 10 % tau points at T = 50.
  EXPECT_NEAR(p(50, 1, 1, 0, -3.58).second, 0.01, 0.005);
  EXPECT_NEAR(p(50, 1, 1, 0, -2.60).second, 0.10, 0.01);
  // MacKinnon's asymptotic surface, compared at the largest tabulated size.
  std::ifstream in(dataPath("urt_pvalues.txt"));
  std::string name;
  double tau, expected;
  int checked = 0;
  while (in >> name >> tau >> expected) {
    const int32_t mean = name == "zero" ? 0 : name == "single" ? 1 : 2;
    const double got = p(1000, mean, 1, 0, tau).second;
    EXPECT_NEAR(got, expected, expected < 0.001 ? 0.001 : 0.015) << name << " " << tau;
    ++checked;
  }
  EXPECT_EQ(checked, 24);

  int32_t status = 0;
  auto few = p(4, 0, 1, -3, -1, &status);
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(numIsNonFinite(few.first) && numIsNonFinite(few.second));
  auto extreme = p(50, 1, 12, -150, 150);
  EXPECT_EQ(extreme.first, 0.0001);
  EXPECT_EQ(extreme.second, 0.9999);
  EXPECT_TRUE(numIsNonFinite(p(23, 1, 12, -5, -1).second));
  EXPECT_TRUE(numIsNonFinite(p(23, 1, 7, -5, -1).second));
  const double s7 = p(24, 1, 7, -5, -1).second;
  EXPECT_FALSE(numIsNonFinite(s7));
  // Season 3 lies between seasons 2 and 4.
  const double s2 = p(60, 1, 2, 0, -2).second, s3 = p(60, 1, 3, 0, -2).second, s4 = p(60, 1, 4, 0, -2).second;
  EXPECT_GE(s3, std::min(s2, s4) - 0.02);
  EXPECT_LE(s3, std::max(s2, s4) + 0.02);
  double unused[2] = {1, 1};
  EXPECT_EQ(urtPvalue(50, 2, 4, unused), -1);
  EXPECT_EQ(unused[0], 1);
  // Lower statistics are more significant.
  double previous = 1;
  for (double t = -1; t >= -5; t -= 0.25) {
    const double v = p(120, 1, 1, 0, t).second;
    EXPECT_LE(v, previous + 1e-12) << t;
    previous = v;
  }
}

UrtControl controlFor(int32_t n, int32_t season, int32_t lags) {
  UrtControl c{};
  c.lagBound = lags;
  c.significanceLevel = 0.05;
  c.regressionKind = 1;
  c.deterministicTerms = -1;
  c.seasonLength = c.seasonInUse = season;
  c.rowCount = 1;
  c.usableLength = n;
  c.testSwitch = kUrtAllTests;
  c.jointTestMode = 1;
  return c;
}

struct Pools {
  HostPool* record = hostPoolCreate(nullptr, 1024, 6);
  HostPool* work = hostPoolCreate(nullptr, 1024, 6);
  HostPool* joint = hostPoolCreate(nullptr, 1024, 6);
  ~Pools() {
    hostPoolDestroy(record);
    hostPoolDestroy(work);
    hostPoolDestroy(joint);
  }
};

TEST(UnitRoot, JointFEqualsTheNestedRegressions) {
  underStep([](HostPool*) {
    Pools pools;
    const Vec air = logAir(), nile = readSeries("Nile.txt");
    struct Case {
      const Vec* y;
      int32_t season, lags;
      const char* ref;
    };
    for (const Case& c : {Case{&air, 12, 2, "air_joint_s12_p2"}, Case{&air, 1, 2, "air_joint_s1_p2"},
                          Case{&nile, 1, 1, "nile_joint_s1_p1"}}) {
      UrtControl control = controlFor(static_cast<int32_t>(c.y->size()), c.season, c.lags);
      UrtTestRecord record{};
      double block[15];
      record.jointTests = block;
      ASSERT_EQ(urtJointTest(&control, c.y->data(), &record, pools.joint), UnitRootStatus::kDone) << c.ref;
      const Vec& ref = urtReference(c.ref);
      for (int j = 0; j < 3; ++j) expectClose(block[5 * j], ref[j], 1e-8, std::string(c.ref) + " F" + std::to_string(j));
      EXPECT_EQ(record.seasonalTestKind, 2);
      for (int j = 0; j < 3; ++j) {
        EXPECT_LE(block[5 * j + 1], block[5 * j + 2]);
        EXPECT_LE(block[5 * j + 2], block[5 * j + 3]);
      }
    }
    // Too short for the trend type: s + 2p + 6 values.
    UrtControl shortControl = controlFor(12 + 4 + 6, 12, 2);
    UrtTestRecord record{};
    double block[15];
    record.jointTests = block;
    EXPECT_EQ(urtJointTest(&shortControl, air.data(), &record, pools.joint), UnitRootStatus::kTooFew);
    EXPECT_EQ(record.jointStatus, -1);
    // An exact double unit root: the residual sum of squares vanishes.
    Vec exact(40);
    for (int t = 0; t < 40; ++t) exact[t] = 0.5 * t * t;
    UrtControl exactControl = controlFor(40, 1, 0);
    EXPECT_EQ(urtJointTest(&exactControl, exact.data(), &record, pools.joint), UnitRootStatus::kExactFit);
  });
}

// With an intercept the F statistics do not move when a constant is added to the series, however
// large beside its variation; without one they may (the zero-mean regression has no level to
// absorb it), but they are still formed.
TEST(UnitRoot, JointFWithAnInterceptIgnoresAnAddedConstant) {
  underStep([](HostPool*) {
    Pools pools;
    const Vec air = readSeries("AirPassengers.txt"), nile = readSeries("Nile.txt");
    struct Case {
      const Vec* y;
      int32_t season, lags;
      double shift;
    };
    for (const Case& c : {Case{&air, 12, 2, 1e9}, Case{&air, 1, 2, 1e9}, Case{&nile, 1, 1, 1e10}}) {
      const std::string name = "season " + std::to_string(c.season) + " shift " + std::to_string(c.shift);
      Vec shifted(*c.y);
      for (double& v : shifted) v += c.shift;
      double base[15], moved[15];
      for (auto [y, block] : {std::pair{c.y, base}, std::pair{static_cast<const Vec*>(&shifted), moved}}) {
        UrtControl control = controlFor(static_cast<int32_t>(y->size()), c.season, c.lags);
        UrtTestRecord record{};
        record.jointTests = block;
        ASSERT_EQ(urtJointTest(&control, y->data(), &record, pools.joint), UnitRootStatus::kDone) << name;
      }
      for (int j = 1; j < 3; ++j) expectClose(moved[5 * j], base[5 * j], 1e-6, name + " F" + std::to_string(j));
    }
  });
}

void criticalValueChecks();

TEST(UnitRoot, CriticalValuesByLength) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep([] { criticalValueChecks(); }), 0) << host.log();
}

void criticalValueChecks() {
  auto cvs = [](int32_t season, int32_t n, double f) {
    UrtControl c = controlFor(n, season, 0);
    double block[15];
    for (int j = 0; j < 3; ++j) block[5 * j] = f;
    urtSeasonalCriticalValues(&c, block);
    return Vec(block, block + 15);
  };
  // Each fitted level stays close to its own column (0.90, 0.95, 0.99) of the rows. At 50 the
  // fit linear in the length smooths the row (within 5% of the reference row (1, 0, 50)); at
  // 1000 it meets the tabulated row within 1.5%, closer than any neighbouring level (4% apart).
  const Vec at50 = cvs(1, 50, 3.0);
  EXPECT_NEAR(at50[1], 2.84, 0.05 * 2.84);
  EXPECT_NEAR(at50[2], 3.65, 0.05 * 3.65);
  EXPECT_NEAR(at50[3], 5.58, 0.05 * 5.58);
  const Vec at1000 = cvs(1, 1000, 3.0), far = cvs(1, 100000, 3.0);
  EXPECT_NEAR(at1000[1], 2.742, 0.015 * 2.742);
  EXPECT_NEAR(at1000[2], 3.5, 0.015 * 3.5);
  EXPECT_NEAR(at1000[3], 5.093, 0.015 * 5.093);
  // Beyond the tabulated lengths the quantiles are those at 1000, not an extrapolation to 0.
  for (int i = 1; i < 4; ++i) EXPECT_DOUBLE_EQ(far[i], at1000[i]);
  EXPECT_EQ(cvs(12, 200, 0.0)[4], 0.9999);
  EXPECT_EQ(cvs(12, 200, 1e6)[4], 0.00009);
  const Vec mid = cvs(12, 200, cvs(12, 200, 0)[2]);
  EXPECT_NEAR(mid[4], 0.05, 0.01);
}

// The table holds the reference rows of the test without deterministic terms (season, type,
// size: quantiles at 0.89 .. 0.99) to Monte-Carlo accuracy, and every row is positive and
// nondecreasing. (Rows of the types with an intercept or a trend are tabulated for the statistic
// that restricts those terms too; the size check below shows they are its null distribution.)
TEST(UnitRoot, JointTableHoldsTheReferenceRows) {
  using namespace urt_tables;
  struct Ref {
    int season, type, size;
    double q[11];
  };
  const Ref refs[] = {
      {1, 0, 50, {2.72, 2.84, 2.97, 3.1, 3.26, 3.44, 3.65, 3.91, 4.27, 4.74, 5.58}},
      {1, 0, 1000, {2.68, 2.79, 2.9, 3.02, 3.17, 3.32, 3.52, 3.76, 4.06, 4.48, 5.17}},
  };
  for (const Ref& r : refs) {
    const JointRow* row = nullptr;
    for (int i = 0; i < kJointRowCount; ++i)
      if (kJointRows[i].season == r.season && kJointRows[i].type == r.type && kJointRows[i].size == r.size)
        row = &kJointRows[i];
    ASSERT_NE(row, nullptr);
    for (int k = 0; k < 11; ++k)
      EXPECT_NEAR(row->q[k], r.q[k], 0.03 * r.q[k]) << r.season << "," << r.type << "," << r.size << " level " << k;
  }
  for (int i = 0; i < kJointRowCount; ++i) {
    EXPECT_GT(kJointRows[i].q[0], 0);
    for (int k = 1; k < 11; ++k) EXPECT_GE(kJointRows[i].q[k], kJointRows[i].q[k - 1]) << i;
  }
}

// The critical values are the null distribution of the statistic the test computes: on 2,000
// double unit-root series (no drift) each type rejects at its 95% point about 5% of the time,
// at lag 1 and at season 12, with the default five lags. A table of another statistic (one
// leaving the deterministic terms free) rejects 0-1% of the time with an intercept or a trend.
TEST(UnitRoot, JointTestSizeIsItsLevel) {
  underStep([](HostPool*) {
    Pools pools;
    const int32_t n = 150, reps = 2000;
    for (int32_t s : {1, 12}) {
      std::mt19937_64 rng(20261216 + s);
      std::normal_distribution<double> e;
      int rejected[3] = {0, 0, 0}, runs = 0;
      Vec y(n);
      for (int r = 0; r < reps; ++r) {
        for (int t = 0; t < n; ++t) {
          auto at = [&](int u) { return u >= 0 ? y[u] : 0.0; };
          y[t] = e(rng) + (s == 1 ? 2 * at(t - 1) - at(t - 2) : at(t - 1) + at(t - s) - at(t - s - 1));
        }
        UrtControl control = controlFor(n, s, 5);
        UrtTestRecord record{};
        double block[15];
        record.jointTests = block;
        if (urtJointTest(&control, y.data(), &record, pools.joint) != UnitRootStatus::kDone) continue;
        ++runs;
        for (int j = 0; j < 3; ++j) rejected[j] += block[5 * j] > block[5 * j + 2] ? 1 : 0;
      }
      ASSERT_EQ(runs, reps);
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(rejected[j] / double(runs), 0.05, 0.015) << "season " << s << " type " << j;
    }
  });
}

// Differencing decisions of the driver on synthetic series.
TEST(UnitRoot, DifferencingDecisions) {
  underStep([](HostPool*) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> e;
    const int n = 240;
    Vec noise(n), walk(n), seasonalWalk(n), doubleWalk(n), seasonal24(n);
    for (int t = 0; t < n; ++t) {
      noise[t] = e(rng);
      walk[t] = (t ? walk[t - 1] : 0) + e(rng);
      seasonalWalk[t] = (t >= 12 ? seasonalWalk[t - 12] : 5 * std::sin(t)) + e(rng);
      doubleWalk[t] = (t ? 2 * doubleWalk[t - 1] : 0) - (t > 1 ? doubleWalk[t - 2] : 0) + e(rng);
      seasonal24[t] = 4 * std::sin(2 * M_PI * t / 24) + (t ? seasonal24[t - 1] - 4 * std::sin(2 * M_PI * (t - 1) / 24) : 0) + e(rng);
    }
    struct Case {
      const char* what;
      const Vec* y;
      int32_t season, jointMode, testSwitch;
      std::vector<int32_t> lags;
      int32_t status;
    };
    Vec constant(n, 4.0);
    const Case cases[] = {
        {"white noise", &noise, 1, 1, kUrtAllTests, {}, 0},
        {"random walk", &walk, 1, 1, kUrtAllTests, {1}, 0},
        {"double walk, mode 2", &doubleWalk, 1, 2, kUrtAllTests, {1, 1}, 0},
        {"double walk, mode 1", &doubleWalk, 1, 1, kUrtAllTests, {1}, 0},
        {"seasonal walk", &seasonalWalk, 12, 1, kUrtAllTests, {12}, 0},
        {"constant", &constant, 1, 1, kUrtAllTests, {}, -4},
        {"walk with a season of 24", &seasonal24, 24, 1, kUrtAllTests, {1, 24}, 0},
        {"no tests", &walk, 12, 1, kUrtNoTests, {1, 12}, 0},
    };
    for (const Case& c : cases) {
      Pools pools;
      UrtControl control = controlFor(n, c.season, 3);
      control.jointTestMode = c.jointMode;
      control.testSwitch = c.testSwitch;
      control.simpleDifferenceOrder = 1;
      control.seasonalDifferenceOrder = 1;
      UrtTestRecord *df = nullptr, *seasonal = nullptr, *diff = nullptr;
      const UnitRootStatus rc = urtStationarityTests(&control, c.y->data(), c.y->data(), &df, &seasonal, &diff,
                                                     pools.record, pools.work, pools.joint);
      ASSERT_NE(df, nullptr) << c.what;
      if (c.status < 0) {
        EXPECT_EQ(df->status, c.status) << c.what;
      } else {
        EXPECT_EQ(rc, UnitRootStatus::kDone) << c.what;
      }
      std::vector<int32_t> lags(df->differenceLags.lags, df->differenceLags.lags + df->differenceLags.numFactors);
      EXPECT_EQ(lags, c.lags) << c.what;
    }
  });
}

}  // namespace
}  // namespace qtx::arimatest
