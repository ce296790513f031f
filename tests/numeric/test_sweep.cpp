// The sweep operator: pivot choice, tolerance and rank detection, options, the log-determinant,
// the host's sweep service and the parallel step on the "qkepdl" thread pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/module.h"
#include "host/services.h"
#include "numeric/sweep.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

// Pivots handed to the host's sweep service, and the steps that reported their end.
std::vector<int32_t> g_pivots;
int g_stepEnds = 0;
svc::hostSweep::Fn g_hostSweep = nullptr;

void recordingSweep(double* s, int32_t k, int32_t n, char* flags, double* work, double tolerance) {
  g_pivots.push_back(k);
  g_hostSweep(s, k, n, flags, work, tolerance);
}
void countStepEnd() { ++g_stepEnds; }

inline int idx(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// A reproducible symmetric positive-definite matrix: B B' + n I in packed storage.
std::vector<double> spd(int n, uint32_t seed) {
  std::vector<double> b(static_cast<size_t>(n) * n);
  for (double& v : b) {
    seed = seed * 1664525u + 1013904223u;
    v = (seed >> 8) / 8388608.0 - 1;
  }
  std::vector<double> s(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = i == j ? n : 0;
      for (int k = 0; k < n; ++k) v += b[i * n + k] * b[j * n + k];
      s[idx(i, j)] = v;
    }
  return s;
}

class Sweep : public test::SessionTest {
 protected:
  void SetUp() override {
    g_pivots.clear();
    g_stepEnds = 0;
    g_hostSweep = reinterpret_cast<svc::hostSweep::Fn>(host.session().entry(11, 2));
    host.session().install<svc::hostSweep>(&recordingSweep);
    host.session().install<svc::hostSweepEnd>(&countStepEnd);
  }

  int32_t range(std::vector<double>& s, int n, std::string& flags, double* d, double tol, double* logDet,
                const char* options, int first = 0, int last = -1, SweepWork* work = nullptr, int workers = 0) {
    std::vector<double> scratch(n);
    if (flags.size() < static_cast<size_t>(n)) flags.assign(n, '0');
    return numSweepRange(s.data(), first, last < 0 ? n - 1 : last, n, flags.data(), d, scratch.data(), tol, logDet,
                         options, work, workers);
  }
};

}  // namespace

TEST_F(Sweep, DiagonalMatrix) {
  std::vector<double> s = {4, 0, 9};
  std::string flags = "00";
  double logDet = -1;
  EXPECT_EQ(range(s, 2, flags, nullptr, 1e-8, &logDet, nullptr), 2);
  EXPECT_EQ(flags, "11");
  EXPECT_NEAR(logDet, std::log(36.0), 1e-15);
  EXPECT_EQ(s[0], 0.25);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[2], 1.0 / 9);
  EXPECT_EQ(g_pivots, (std::vector<int32_t>{1, 0}));  // the larger pivot first
  EXPECT_EQ(g_stepEnds, 0);                           // every step went to the host
}

TEST_F(Sweep, SingularMatrixWithOptions) {
  std::vector<double> s = {1, 1, 1};
  std::string flags = "11";
  std::vector<double> d(2, -5);
  EXPECT_EQ(range(s, 2, flags, d.data(), 1e-8, nullptr, "zd0"), 1);
  EXPECT_EQ(flags, "10");
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[2], 0);
}

TEST_F(Sweep, PivotChoice) {
  // Ratios 0.5 and 0.5 + 1e-9: the later one does not beat the first by enough.
  {
    std::vector<double> s = {0.5, 0, 0.5 + 1e-9};
    std::string flags;
    EXPECT_EQ(range(s, 2, flags, nullptr, 1e-8, nullptr, nullptr), 2);
    EXPECT_EQ(g_pivots[0], 0);
  }
  // A saved diagonal entry of 0 keeps its row out.
  {
    g_pivots.clear();
    std::vector<double> s = {2, 0, 3};
    std::string flags;
    double d[] = {2, 0};
    EXPECT_EQ(range(s, 2, flags, d, 1e-8, nullptr, nullptr), 1);
    EXPECT_EQ(flags, "10");
  }
  // Ratios against the saved diagonal decide the order, not the sizes.
  {
    g_pivots.clear();
    std::vector<double> s = {10, 0, 3};
    std::string flags;
    double d[] = {100, 3};
    EXPECT_EQ(range(s, 2, flags, d, 1e-8, nullptr, nullptr), 2);
    EXPECT_EQ(g_pivots, (std::vector<int32_t>{1, 0}));
  }
  // A negative tolerance lets a negative pivot in by its magnitude; the log-determinant adds
  // its log magnitude.
  {
    g_pivots.clear();
    std::vector<double> s = {-4, 0, 1};
    std::string flags;
    double logDet = 0;
    EXPECT_EQ(range(s, 2, flags, nullptr, -1e-8, &logDet, nullptr), 2);
    EXPECT_EQ(g_pivots, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(s[0], -0.25);
    EXPECT_NEAR(logDet, std::log(4.0), 1e-15);
  }
  // Without it the negative pivot stays unswept.
  {
    std::vector<double> s = {-4, 0, 1};
    std::string flags;
    EXPECT_EQ(range(s, 2, flags, nullptr, 1e-8, nullptr, nullptr), 1);
    EXPECT_EQ(flags, "01");
  }
}

TEST_F(Sweep, EmptyRangeStillAppliesOptions) {
  std::vector<double> s = {1e-17, 0, 2};
  std::string flags = "11";
  double d[] = {7, 7};
  double logDet = 5;
  EXPECT_EQ(range(s, 2, flags, d, 1e-8, &logDet, "zdf0", 1, 0), 0);
  EXPECT_EQ(flags, "00");
  EXPECT_EQ(d[0], 0);  // flushed: magnitude below 1.1e-16
  EXPECT_EQ(d[1], 2);
  EXPECT_EQ(logDet, 0);
  EXPECT_EQ(s[2], 2);  // 'z' touches nothing
}

TEST_F(Sweep, AllPivotsGiveTheInverseAndSweepingTwiceRestores) {
  const int n = 6;
  const std::vector<double> a = spd(n, 5);
  std::vector<double> s = a;
  std::string flags;
  ASSERT_EQ(range(s, n, flags, nullptr, 1e-10, nullptr, nullptr), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double v = 0;
      for (int k = 0; k < n; ++k) v += a[idx(i, k)] * s[idx(k, j)];
      EXPECT_NEAR(v, i == j ? 1 : 0, 1e-13) << i << "," << j;
    }
  // Sweeping a pivot again undoes it.
  std::vector<double> t = a;
  std::string f(n, '0');
  std::vector<double> work(n);
  hostSweep(t.data(), 2, n, f.data(), work.data(), 0);
  EXPECT_EQ(f, "001000");
  hostSweep(t.data(), 4, n, f.data(), work.data(), 0);
  hostSweep(t.data(), 2, n, f.data(), work.data(), 0);
  hostSweep(t.data(), 4, n, f.data(), work.data(), 0);
  EXPECT_EQ(f, "000000");
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(t[i], a[i], 1e-12);
  // A pivot at or below the tolerance is left alone.
  std::vector<double> z = {0, 0, 1};
  std::string g = "00";
  hostSweep(z.data(), 0, 2, g.data(), work.data(), 2.2250738585072014e-308);
  EXPECT_EQ(g, "00");
  EXPECT_EQ(z[0], 0);
}

TEST_F(Sweep, ParallelStepEqualsTheHostStep) {
  const int n = 300;
  const std::vector<double> a = spd(n, 11);
  std::vector<double> serial = a, parallel = a;
  std::string f1, f2;
  double ld1 = 0, ld2 = 0;
  ASSERT_EQ(range(serial, n, f1, nullptr, 1e-9, &ld1, nullptr), n);
  EXPECT_EQ(g_stepEnds, 0);

  SweepWork work{};
  ASSERT_EQ(numSweepWorkInit(4, n, 0, 0, &work), 0);
  ASSERT_EQ(work.singleThreaded, 0);
  ASSERT_NE(work.pool, nullptr);
  // Bands cover the rows once, in order.
  EXPECT_EQ(work.items[0].first, 0);
  EXPECT_EQ(work.items[3].end, n);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(work.items[i].first, work.items[i - 1].end);
  g_pivots.clear();
  ASSERT_EQ(range(parallel, n, f2, nullptr, 1e-9, &ld2, nullptr, 0, -1, &work), n);
  EXPECT_TRUE(g_pivots.empty());  // no step went to the host
  EXPECT_EQ(g_stepEnds, n);
  numSweepWorkFree(&work);
  EXPECT_EQ(work.pool, nullptr);

  EXPECT_EQ(f1, f2);
  EXPECT_EQ(ld1, ld2);
  EXPECT_EQ(0, std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(double)));
}

TEST_F(Sweep, WhenThePoolIsMade) {
  // 200 rows: never, whatever the worker count.
  {
    std::vector<double> s = spd(200, 3);
    std::string flags;
    range(s, 200, flags, nullptr, 1e-9, nullptr, nullptr, 0, -1, nullptr, 8);
    EXPECT_EQ(g_stepEnds, 0);
    EXPECT_EQ(g_pivots.size(), 200u);
  }
  // 300 rows, the count from the host, which answers 1: no pool either.
  {
    host.session().setOption("host.cpucount", "1");
    g_pivots.clear();
    std::vector<double> s = spd(300, 3);
    std::string flags;
    range(s, 300, flags, nullptr, 1e-9, nullptr, nullptr, 0, -1, nullptr, -1);
    EXPECT_EQ(g_stepEnds, 0);
  }
  // 300 rows and a host with 3 processors: the parallel step, and its memory given back.
  {
    host.session().setOption("host.cpucount", "3");
    g_pivots.clear();
    auto* pool = static_cast<platform::Pool*>(host.pool());
    const size_t blocks = pool->blockCount();
    std::vector<double> s = spd(300, 3);
    std::string flags;
    EXPECT_EQ(range(s, 300, flags, nullptr, 1e-9, nullptr, nullptr, 0, -1, nullptr, -1), 300);
    EXPECT_EQ(g_stepEnds, 300);
    EXPECT_TRUE(g_pivots.empty());
    EXPECT_EQ(pool->blockCount(), blocks);
  }
}

TEST_F(Sweep, ForcedParallelStepOnASmallMatrix) {
  // The force flag builds the pool below the row threshold; an invalid pivot is reported and
  // skipped.
  SweepWork work{};
  ASSERT_EQ(numSweepWorkInit(2, 3, 0, 1, &work), 0);
  ASSERT_EQ(work.singleThreaded, 0);
  std::vector<double> s = {4, 2, 5, 1, 3, 6};
  const std::vector<double> before = s;
  std::string flags = "000";
  sweep(s.data(), 7, flags.data(), 1e-8, &work);
  EXPECT_NE(host.log().find("sweep: invalid k: 7"), std::string::npos);
  EXPECT_EQ(s, before);
  EXPECT_EQ(g_stepEnds, 0);
  std::vector<double> reference = s;
  std::string refFlags = flags;
  std::vector<double> scratch(3);
  g_hostSweep(reference.data(), 1, 3, refFlags.data(), scratch.data(), 1e-8);
  sweep(s.data(), 1, flags.data(), 1e-8, &work);
  EXPECT_EQ(s, reference);
  EXPECT_EQ(flags, "010");
  EXPECT_EQ(g_stepEnds, 1);
  numSweepWorkFree(&work);
}
