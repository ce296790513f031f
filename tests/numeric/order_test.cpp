/*
 * Checks selection of order statistics and an in-place sort that carries a companion array. Small
 * tables worked by hand fix the position rules, the weighting and the error statuses; larger
 * pseudo-random inputs are then compared with std::sort. Both routines rearrange the caller's
 * data, so the tests work on copies or keep the original to compare with.
 */
#include "numeric/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/matrix.h"

namespace qtx {
namespace {

using Vec = std::vector<double>;

struct Answer {
  OrderStatus status;
  Vec out, next;
};

// Taking x by value keeps the rearranging inside this call. Weights go in by pointer, one per
// element of x, so whatever the call does to them lands in the caller's vector.
Answer orderStats(Vec x, Vec positions, Vec* weights = nullptr) {
  Answer a{OrderStatus::kDone, Vec(positions.size()), Vec(positions.size())};
  a.status = numOrderStatistics(static_cast<int32_t>(x.size()), x.data(), weights ? weights->data() : nullptr,
                                static_cast<int32_t>(positions.size()), positions.data(), a.out.data(),
                                a.next.data(), nullptr, 0, nullptr);
  return a;
}

TEST(OrderStatistics, SmallCases) {
  // Positions count from 0 in sorted order and must ascend within -1 to n - 1. At -1 both results
  // are the minimum; at the last position next repeats the maximum, so {0, 4} on five values gives
  // next {2, 5}.
  struct Case {
    Vec x, positions;
    OrderStatus status;
    Vec out, next;
  } cases[] = {
      {{5, 1, 4, 2, 3}, {2}, OrderStatus::kDone, {3}, {4}},
      {{5, 1, 4, 2, 3}, {1}, OrderStatus::kDone, {2}, {3}},
      {{5, 1, 4, 2, 3}, {0, 4}, OrderStatus::kDone, {1, 5}, {2, 5}},
      {{1, 1, 2}, {0}, OrderStatus::kDone, {1}, {1}},
      {{4, 2, 9}, {-1}, OrderStatus::kDone, {2}, {2}},
      {{4, 2, 9}, {0.5}, OrderStatus::kDone, {4}, {9}},  // fractional positions go up
      {{7}, {0}, OrderStatus::kDone, {7}, {7}},
      {{5, 1, 4}, {2, 1}, OrderStatus::kBadArgument, {}, {}},
      {{5, 1, 4}, {3}, OrderStatus::kBadArgument, {}, {}},
      {{5, 1, 4}, {-2}, OrderStatus::kBadArgument, {}, {}},
      {{}, {0}, OrderStatus::kBadArgument, {}, {}},
  };
  for (const auto& c : cases) {
    const Answer a = orderStats(c.x, c.positions);
    EXPECT_EQ(a.status, c.status);
    if (c.status == OrderStatus::kDone) {
      EXPECT_EQ(a.out, c.out);
      EXPECT_EQ(a.next, c.next);
    }
  }
  Vec none;
  EXPECT_EQ(orderStats({1, 2}, none).status, OrderStatus::kBadArgument);
}

TEST(OrderStatistics, WeightsCountAsCumulativeWeight) {
  Vec w = {1, 1, 1};
  Answer a = orderStats({30, 10, 20}, {1}, &w);
  EXPECT_EQ(a.out, Vec{20});
  EXPECT_EQ(a.next, Vec{30});
  // Weights (2, 1, 1) rescaled to (1.5, 0.75, 0.75): the end of the first element's weight is
  // at position 0.5, the middle of it at 0.
  w = {1, 1, 2};
  // Sorted, 10 ends at 1.5 - 1 = 0.5 and 20 at 2.25 - 1 = 1.25. Position 0.5 hits an end exactly,
  // so next moves on to 20; 1.2 still lies inside 20, so both results are 20.
  a = orderStats({30, 20, 10}, {0, 0.5, 1.2}, &w);
  EXPECT_EQ(a.out, (Vec{10, 10, 20}));
  EXPECT_EQ(a.next, (Vec{10, 20, 20}));
  w = {0, 0, 0};
  EXPECT_EQ(orderStats({1, 2, 3}, {1}, &w).status, OrderStatus::kWeightsVanish);
}

// Selection against a full sort, with many ties, several positions and companion records.
TEST(OrderStatistics, AgreesWithSortingOnRandomData) {
  int32_t seed = 4242;
  for (int n : {1, 2, 9, 10, 11, 40, 41, 100, 1001, 5000}) {
    for (int distinct : {3, 1000000}) {
      Vec x(n);
      for (double& v : x) v = std::floor(numUniformRandom(&seed) * distinct);
      Vec sorted = x;
      std::sort(sorted.begin(), sorted.end());
      Vec positions = {-1, 0, (n - 1) / 3.0, n / 2.0 - 1, static_cast<double>(n / 2), n - 1.5, n - 1.0};
      // Positions have to ascend, but equal ones are accepted: n = 1 yields 0 four times.
      std::sort(positions.begin(), positions.end());
      positions.erase(std::remove_if(positions.begin(), positions.end(), [](double p) { return p < -1; }),
                      positions.end());
      for (bool withCompanion : {true, false}) {
        Vec work = x, out(positions.size()), next(positions.size());
        std::vector<int32_t> index(n);
        // Starting from the identity, index[i] afterwards names the original place of work[i].
        for (int i = 0; i < n; ++i) index[i] = i;
        int32_t scratch;
        ASSERT_EQ(numOrderStatistics(n, work.data(), nullptr, static_cast<int32_t>(positions.size()), positions.data(),
                                     out.data(), next.data(), withCompanion ? index.data() : nullptr, sizeof(int32_t),
                                     &scratch),
                  OrderStatus::kDone);
        for (size_t k = 0; k < positions.size(); ++k) {
          const double p = positions[k];
          // For n = 10, position 8.5 rounds up to rank 9, the last, so nextRank is held at 9 too.
          const int rank = p < 0 ? 0 : static_cast<int>(std::ceil(p));
          const int nextRank = p < 0 ? 0 : std::min(rank + 1, n - 1);
          EXPECT_EQ(out[k], sorted[rank]) << "n " << n << " position " << p << " companion " << withCompanion;
          EXPECT_EQ(next[k], sorted[nextRank]) << "n " << n << " position " << p << " companion " << withCompanion;
        }
        for (int i = 0; withCompanion && i < n; ++i) ASSERT_EQ(work[i], x[index[i]]) << "companion record out of step";
        std::sort(work.begin(), work.end());
        EXPECT_EQ(work, sorted) << "data must only be rearranged";
      }
    }
  }
}

TEST(SortWithCompanion, SortsAndCarriesTheCompanion) {
  Vec x = {3, 1, 2}, c = {30, 10, 20};
  EXPECT_EQ(numSortWithCompanion(x.data(), c.data(), 0, 2), 0);
  EXPECT_EQ(x, (Vec{1, 2, 3}));
  EXPECT_EQ(c, (Vec{10, 20, 30}));

  int32_t seed = 99;
  for (int n : {1, 8, 9, 50, 20000}) {
    // One extra slot at each end lies outside the sorted range 1 to n and must keep its value.
    Vec v(n + 2), comp(n + 2);
    for (int i = 0; i < n + 2; ++i) {
      v[i] = std::floor(numUniformRandom(&seed) * (n / 4 + 2));
      // The companion is computed from the value alone, so the pairing check holds whatever order
      // ties end up in.
      comp[i] = v[i] * 10 + 0.5;
    }
    const Vec original = v;
    ASSERT_EQ(numSortWithCompanion(v.data(), comp.data(), 1, n), 0);
    EXPECT_EQ(v.front(), original.front());
    EXPECT_EQ(v.back(), original.back());
    Vec expected(original.begin() + 1, original.begin() + 1 + n);
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), v.begin() + 1)) << n;
    for (int i = 0; i < n + 2; ++i) ASSERT_EQ(comp[i], v[i] * 10 + 0.5);
  }
  // Without a companion, and an empty range.
  Vec y = {2, 1};
  EXPECT_EQ(numSortWithCompanion(y.data(), nullptr, 0, 1), 0);
  EXPECT_EQ(y, (Vec{1, 2}));
  // The bounds are inclusive, so a last index below the first means an empty range, which
  // succeeds.
  EXPECT_EQ(numSortWithCompanion(y.data(), nullptr, 1, 0), 0);
}

}  // namespace
}  // namespace qtx
