// The regression design: spline regressors and deterministic spline seasons.
#include <cmath>
#include <numeric>

#include "numeric/basics.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_design.h"

namespace qtx::test {
namespace {

class UcmDesignTest : public SessionTest {};

UcmRegressorSlot splineSlot(int32_t degree, int32_t q, double* knots, bool quantile) {
  UcmRegressorSlot s{};
  s.spline = 1;
  s.quantileKnots = quantile;
  s.degree = degree;
  s.interiorKnots = q;
  s.knots = knots;
  s.variance = s.lower = s.upper = kMissing;
  return s;
}

TEST_F(UcmDesignTest, SplineKnotsAndBasis) {
  // Quantile knots: n = 9, q = 2 take the sorted values at indexes 3 and 6; the boundary knots
  // sit just outside the data.
  const double x[9] = {9, 1, 8, 2, 7, 3, 6, 4, 5};
  double knots[8];
  UcmRegressorSlot slot = splineSlot(3, 2, nullptr, true);
  ASSERT_EQ(ucmSplineKnots(&slot, x, 9, knots), UcmDesignStatus::kDone);
  const double e = 1.053671212772351e-8;
  const double want[8] = {1 - e, 1 - e, 1 - e, 4, 7, 9 + e, 9 + e, 9 + e};
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(knots[i], want[i]) << i;
  EXPECT_EQ(ucmSplineKnots(&slot, x, 0, knots), UcmDesignStatus::kSplineEmptySpan);

  // Given knots are sorted and pulled inside the data.
  double given[5] = {0, 0, 20, 5, 0};
  UcmRegressorSlot g = splineSlot(2, 1, given, false);
  given[2] = 5;
  ASSERT_EQ(ucmSplineKnots(&g, x, 9, given), UcmDesignStatus::kDone);
  EXPECT_DOUBLE_EQ(given[2], 5);
  given[2] = 0.5;
  ASSERT_EQ(ucmSplineKnots(&g, x, 9, given), UcmDesignStatus::kDone);
  EXPECT_DOUBLE_EQ(given[2], 1 + e);

  // Degree 1 over knots (0, 2, 4): hats; values sum to 1, and at or beyond the last knot the
  // last column is 1.
  const double hat[3] = {0, 2, 4};
  double row[3];
  ucmSplineBasisRow(1.0, 1, 1, hat, row);
  EXPECT_DOUBLE_EQ(row[0], 0.5);
  EXPECT_DOUBLE_EQ(row[1], 0.5);
  EXPECT_DOUBLE_EQ(row[2], 0.0);
  ucmSplineBasisRow(3.5, 1, 1, hat, row);
  EXPECT_DOUBLE_EQ(row[1], 0.25);
  EXPECT_DOUBLE_EQ(row[2], 0.75);
  for (double at : {4.0, 9.0}) {
    ucmSplineBasisRow(at, 1, 1, hat, row);
    EXPECT_EQ(row[0] + row[1], 0.0);
    EXPECT_EQ(row[2], 1.0);
  }
  // Cubic: the partition of unity inside.
  double cubic[6] = {0, 0, 0, 5, 10, 10};
  double r4[5];
  for (double at : {0.3, 4.9, 5.0, 7.7}) {
    ucmSplineBasisRow(at, 3, 0, cubic, r4);
    EXPECT_NEAR(r4[0] + r4[1] + r4[2] + r4[3], 1.0, 1e-14) << at;
  }
}

TEST_F(UcmDesignTest, SplineSeasonColumns) {
  int32_t knots[2] = {8, 4};
  UcmKnotList list{2, knots};
  UcmSplineSeasonTerm term{12, 3, 3, &list, nullptr, 0, 0.0, 1};
  double* M = nullptr;
  int32_t z = 0;
  ASSERT_EQ(ucmSplineSeasonMatrix(&term, 30, host.pool(), &M, &z), UcmDesignStatus::kDone);
  // Six basis columns less the sum constraint.
  ASSERT_EQ(z, 5);
  for (int c = 0; c < z; ++c) {
    double sum = 0;
    for (int t = 0; t < 12; ++t) sum += M[t * z + c];
    EXPECT_NEAR(sum, 0.0, 1e-12) << c;
    for (int t = 0; t + 12 < 30; ++t) EXPECT_EQ(M[t * z + c], M[(t + 12) * z + c]);
  }
  // With offset 1 the rows start at position 1: row 0 of offset 1 is row 10 of offset 3.
  UcmSplineSeasonTerm first = term;
  first.offset = 1;
  double* M1 = nullptr;
  ASSERT_EQ(ucmSplineSeasonMatrix(&first, 12, host.pool(), &M1, &z), UcmDesignStatus::kDone);
  for (int c = 0; c < z; ++c) EXPECT_EQ(M1[c], M[10 * z + c]);

  // A knot group makes positions 1 and 12 equal in every column (one more constraint).
  int32_t ends[2] = {12, 1};
  UcmKnotList group{2, ends};
  UcmSplineSeasonTerm grouped = first;
  grouped.knotGroups = &group;
  grouped.groupCount = 1;
  ASSERT_EQ(ucmSplineSeasonMatrix(&grouped, 12, host.pool(), &M, &z), UcmDesignStatus::kDone);
  ASSERT_EQ(z, 4);
  for (int c = 0; c < z; ++c) EXPECT_NEAR(M[c], M[11 * z + c], 1e-12);

  // Knots at the ends of the season are refused.
  for (int32_t bad : {1, 12}) {
    int32_t k[2] = {bad, 6};
    UcmKnotList l{2, k};
    UcmSplineSeasonTerm t = term;
    t.knotList = &l;
    EXPECT_EQ(ucmSplineSeasonMatrix(&t, 12, host.pool(), &M, &z), UcmDesignStatus::kSplineSeasonKnots) << bad;
  }

  // Without knots, degree 2: one quadratic piece summing to zero, so two columns spanning the
  // centred position and its centred square (each column's residual on them is 0).
  UcmKnotList none{0, nullptr};
  UcmSplineSeasonTerm quadratic{12, 1, 2, &none, nullptr, 0, 0.0, 1};
  ASSERT_EQ(ucmSplineSeasonMatrix(&quadratic, 12, host.pool(), &M, &z), UcmDesignStatus::kDone);
  ASSERT_EQ(z, 2);
  double a[12], b[12], aa = 0, ab = 0, bb = 0;
  for (int t = 0; t < 12; ++t) a[t] = (t + 1) - 6.5, b[t] = (t + 1) * (t + 1) - 650.0 / 12;
  for (int t = 0; t < 12; ++t) aa += a[t] * a[t], ab += a[t] * b[t], bb += b[t] * b[t];
  for (int c = 0; c < z; ++c) {
    double ay = 0, by = 0, yy = 0;
    for (int t = 0; t < 12; ++t) ay += a[t] * M[t * z + c], by += b[t] * M[t * z + c], yy += M[t * z + c] * M[t * z + c];
    const double det = aa * bb - ab * ab, ca = (bb * ay - ab * by) / det, cb = (aa * by - ab * ay) / det;
    EXPECT_NEAR(yy - ca * ay - cb * by, 0.0, 1e-12 * yy) << c;
  }
  // Degree 0 without knots leaves nothing once the season sums to zero.
  quadratic.degree = 0;
  EXPECT_EQ(ucmSplineSeasonMatrix(&quadratic, 12, host.pool(), &M, &z), UcmDesignStatus::kSplineSeasonKnots);
}

// An offset outside 1 .. P (0, negative, past the season, far past the 32-bit range of a
// product) starts the rows where the same offset taken modulo the season does.
TEST_F(UcmDesignTest, SplineSeasonOffsetsOutsideTheSeason) {
  int32_t knots[2] = {8, 4};
  UcmKnotList list{2, knots};
  struct Case {
    int32_t offset, same;
  } cases[] = {{0, 12}, {-1, 11}, {-12, 12}, {-25, 11}, {13, 1}, {29, 5}, {INT32_MAX, 7}, {INT32_MIN, 4}};
  for (const Case& c : cases) {
    UcmSplineSeasonTerm given{12, c.offset, 3, &list, nullptr, 0, 0.0, 1}, plain{12, c.same, 3, &list, nullptr, 0, 0.0, 1};
    double *A = nullptr, *B = nullptr;
    int32_t za = 0, zb = 0;
    ASSERT_EQ(ucmSplineSeasonMatrix(&given, 30, host.pool(), &A, &za), UcmDesignStatus::kDone) << c.offset;
    ASSERT_EQ(ucmSplineSeasonMatrix(&plain, 30, host.pool(), &B, &zb), UcmDesignStatus::kDone) << c.offset;
    ASSERT_EQ(za, zb);
    for (int i = 0; i < 30 * za; ++i) ASSERT_EQ(A[i], B[i]) << c.offset << " element " << i;
  }
}

TEST_F(UcmDesignTest, ModelDesignColumns) {
  // A plain regressor, then a degree-1 spline with one given knot (3 basis columns, 2 kept),
  // over 4 span rows and a lead of 1; then a spline season's 5 columns.
  const double x[10] = {10, 1, 20, 2, 30, 3, 40, 4, 50, 2.5};
  double knots[3] = {0, 2.5, 0};
  UcmRegressorSlot slots[2] = {splineSlot(0, 0, nullptr, false), splineSlot(1, 1, knots, false)};
  slots[0].spline = 0;
  UcmModelSpec m;
  m.c.regressorCount = 2;
  m.c.regressorSlots = slots;
  double* X = nullptr;
  int32_t columns = 0;
  UcmRandomDesign random{};
  ASSERT_EQ(ucmRegressionDesign(&m.c, x, 2, 4, 1, host.pool(), &X, &columns, &random), UcmDesignStatus::kDone);
  ASSERT_EQ(columns, 3);
  EXPECT_EQ(random.columns, 0);
  const double want[5][3] = {{10, 1, 0}, {20, 1.0 / 3, 2.0 / 3}, {30, 0, 2.0 / 3}, {40, 0, 0}, {50, 0, 1}};
  for (int t = 0; t < 5; ++t)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(X[t * 3 + c], want[t][c], 1e-7) << t << "," << c;

  int32_t sk[2] = {4, 8};
  UcmKnotList list{2, sk};
  UcmSplineSeasonTerm season{12, 1, 3, &list, nullptr, 0, 0.0, 1};
  m.c.splineSeasonCount = 1;
  m.c.splineSeasons = &season;
  ASSERT_EQ(ucmRegressionDesign(&m.c, x, 2, 4, 1, host.pool(), &X, &columns, &random), UcmDesignStatus::kDone);
  EXPECT_EQ(columns, 8);
  // The fixed spline's two columns and the season's five are tested as blocks.
  ASSERT_EQ(random.fixedBlockCount, 2);
  EXPECT_EQ(random.fixedBlocks[0].kind, kUcmParamRandomSpline);
  EXPECT_EQ(random.fixedBlocks[0].element, 1);
  EXPECT_EQ(random.fixedBlocks[0].first, 1);
  EXPECT_EQ(random.fixedBlocks[0].size, 2);
  EXPECT_EQ(random.fixedBlocks[1].kind, kUcmParamSplineSeason);
  EXPECT_EQ(random.fixedBlocks[1].element, 0);
  EXPECT_EQ(random.fixedBlocks[1].first, 3);
  EXPECT_EQ(random.fixedBlocks[1].size, 5);

  // Random coefficients move to the random design: the plain regressor as a group of one
  // (its slot's variance), the spline's two kept columns as one group, the stochastic spline
  // season's five as another; the fixed design keeps nothing of them.
  season.fixedVariance = 0;
  season.variance = 0.5;
  slots[0].random = 1;
  slots[0].variance = 2.0;
  slots[1].random = 1;
  ASSERT_EQ(ucmRegressionDesign(&m.c, x, 2, 4, 1, host.pool(), &X, &columns, &random), UcmDesignStatus::kDone);
  EXPECT_EQ(columns, 0);
  ASSERT_EQ(random.columns, 8);
  ASSERT_EQ(random.groupCount, 3);
  ASSERT_EQ(random.rowCount, 5);
  const int32_t kinds[3] = {kUcmParamRandomGroup, kUcmParamRandomSpline, kUcmParamSplineSeason};
  const int32_t sizes[3] = {1, 2, 5};
  for (int g = 0; g < 3; ++g) {
    EXPECT_EQ(random.groups[g].kind, kinds[g]);
    EXPECT_EQ(random.groups[g].size, sizes[g]);
  }
  EXPECT_EQ(random.groups[0].variance, 2.0);
  EXPECT_EQ(random.groups[2].variance, 0.5);
  for (int t = 0; t < 5; ++t)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(random.rows[t * 8 + c], want[t][c], 1e-7) << t << "," << c;

  // Groups of plain random regressors: the sizes must cover the random slots.
  slots[1] = slots[0];
  season.fixedVariance = 1;
  season.variance = 0;
  int32_t both[1] = {2};
  m.c.groupSizes = both;
  m.c.groupCount = 1;
  ASSERT_EQ(ucmRegressionDesign(&m.c, x, 2, 4, 1, host.pool(), &X, &columns, &random), UcmDesignStatus::kDone);
  EXPECT_EQ(columns, 5);
  EXPECT_EQ(random.groupCount, 1);
  EXPECT_EQ(random.groups[0].size, 2);
  both[0] = 3;
  EXPECT_EQ(ucmRegressionDesign(&m.c, x, 2, 4, 1, host.pool(), &X, &columns, &random), UcmDesignStatus::kUnsupportedComponent);
}

}  // namespace
TEST_F(UcmDesignTest, ConstrainedDesign) {
  // b1 + b2 = 1 over two columns: one free column x N with N orthogonal to (1, 1), and the
  // offset x b0 with b0 = (0.5, 0.5).
  const double x[6] = {1, 2, 3, 5, -1, 4};
  double* X = const_cast<double*>(x);
  int32_t k = 2;
  const double w[2] = {1, 1}, v[1] = {1};
  UcmRegressionConstraints sum{1, w, v};
  UcmConstraintMap map{};
  ASSERT_EQ(ucmConstrainedDesign(&sum, 3, host.pool(), &X, &k, &map), UcmDesignStatus::kDone);
  ASSERT_EQ(k, 1);
  ASSERT_EQ(map.free, 1);
  EXPECT_NEAR(map.N[0] + map.N[1], 0.0, 1e-12);
  const double n0 = map.N[0];
  for (int t = 0; t < 3; ++t) {
    EXPECT_NEAR(map.offset[t], 0.5 * (x[2 * t] + x[2 * t + 1]), 1e-12);
    EXPECT_NEAR(X[t], n0 * (x[2 * t] - x[2 * t + 1]), 1e-12);
  }
  // Constraints no coefficients satisfy are refused.
  const double w2[4] = {1, 0, 1, 0}, v2[2] = {1, 2};
  UcmRegressionConstraints clash{2, w2, v2};
  X = const_cast<double*>(x);
  k = 2;
  EXPECT_EQ(ucmConstrainedDesign(&clash, 3, host.pool(), &X, &k, &map), UcmDesignStatus::kUnsupportedComponent);
  // None: nothing changes.
  EXPECT_EQ(ucmConstrainedDesign(nullptr, 3, host.pool(), &X, &k, &map), UcmDesignStatus::kDone);
  EXPECT_EQ(X, x);
  EXPECT_EQ(map.columns, 0);
}

}  // namespace qtx::test
