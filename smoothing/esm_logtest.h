// The automatic log-transformation test of a positive series.
#pragma once

#include <cstdint>

namespace qtx {

// Results of esmLogTest besides 1 (log preferred), -1 (untransformed preferred), 0 (neither).
inline constexpr int32_t kEsmLogCondition = -10;   // host condition after the work memory
inline constexpr int32_t kEsmLogTooFew = -11;      // too few values or no residual degrees of freedom
inline constexpr int32_t kEsmLogNotPositive = -14;  // a value plus the shift is not positive

// A season longer than this is tested as one level: the regression's seasonal terms make a
// dense matrix swept at cubic cost (hours at ten thousand seasons).
inline constexpr int32_t kEsmLogTestLongestSeason = 1000;

// values: n values (missing coded); seasonLength below 1, above n or above
// kEsmLogTestLongestSeason means one level;
// trendOrder 0, 1 or 2; weight: the discount c of the weights (0: all 1; missing, negative or
// 1 and above: c^m = 1/4). logValues receives ln(value + shift) from the first present value.
int32_t esmLogTest(const double* values, int32_t n, int32_t seasonLength, double shift, int32_t trendOrder,
                   double weight, double* logValues);

// The weight of position t (1..m) with discount c.
double esmLogTestWeight(double c, int32_t m, int32_t t);
// The weighted least-squares fit of the trend and season with AR(1) errors: parameters holds
// trendOrder + a + 1 entries (quadratic, linear, levels, rho); rho (the last) is given, the
// others are filled. 0, or -11 / -10.
int32_t esmArTrendSeasonFit(const double* z, const uint8_t* mask, int32_t m, int32_t a, int32_t trendOrder, double c,
                            double* parameters);
// One-step predictions of the fitted model.
int32_t esmArTrendSeasonPredict(const double* z, const uint8_t* mask, int32_t m, int32_t a, int32_t trendOrder,
                                const double* parameters, double* predictions);

}  // namespace qtx
