// Statistics the diagnostic graph templates compute from the data handed to them:
// autocorrelations and their partial and inverse forms, the portmanteau white-noise test,
// the periodogram, a Bartlett-kernel spectral density with its confidence band, histogram
// bins, and the frequency-axis ticks with their label escapes.
#pragma once

#include <string>
#include <vector>

namespace qtx::platform::output::stats {

// The non-missing values in order.
std::vector<double> present(const std::vector<double>& x);

// r[0..lags] of the series about the mean of its present values (r[0] = 1), missing values
// inside it kept in their places: a pair with one skipped, so that each lag stays a lag of
// time. Empty with fewer than two present values or when they are all equal.
std::vector<double> autocorrelations(const std::vector<double>& x, int lags);
// Bartlett's standard errors of r[k] under a moving average of order k - 1: index k = 1..lags.
std::vector<double> acfStdErrors(const std::vector<double>& r, int n);
// Partial autocorrelations by Durbin-Levinson: index k = 1..lags (index 0 holds 1).
std::vector<double> partialAutocorrelations(const std::vector<double>& r);
// Inverse autocorrelations from the Yule-Walker autoregression of the given order: the
// autocorrelations of the moving average with the autoregressive coefficients. Index 0..lags.
std::vector<double> inverseAutocorrelations(const std::vector<double>& r, int order, int lags);

// Ljung-Box statistics and their probabilities for lags 1..lags (index k); the degrees of
// freedom are k - parms, and lags with none have a missing probability.
struct WhiteNoise {
  std::vector<double> statistic, probability;
};
WhiteNoise ljungBox(const std::vector<double>& r, int n, int lags, int parms);

// Periodogram |sum x_t exp(-i w_k t)|^2 / n at w_k = 2 pi k / n, k = 0..n/2; centred on the
// mean when asked.
std::vector<double> periodogram(const std::vector<double>& x, bool centre);

// Spectral density f(w_k) = (1 / 2 pi) sum_j w_j I(w_{k+j}) at k = 1..n/2: the periodogram
// smoothed over 2q + 1 neighbouring frequencies (circularly) with Bartlett weights
// w_j = (q + 1 - |j|) / (q + 1)^2, and the chi-square band with 2 / sum w_j^2 degrees of freedom
// at significance alpha. Centred, the series' mean is removed and the zero frequency replaced by
// the mean of its neighbours; otherwise the zero frequency keeps n times the squared mean, which
// the densities of the first q frequencies take in.
struct Spectrum {
  std::vector<double> frequency, density, lower, upper;
  double df = 0;
  int q = 0;
};
int defaultBandwidth(int n);
Spectrum bartlettSpectrum(const std::vector<double>& x, double alpha, int q = 0, bool centre = true);

// Quantile of the chi-square distribution (p in (0, 1), df > 0); NaN for bad arguments.
double chiSquareQuantile(double p, double df);

// Histogram bins: edges (count + 1) and counts.
struct Histogram {
  std::vector<double> edges;
  std::vector<int> counts;
  double mean = 0, sd = 0;
  int n = 0;
};
Histogram histogram(const std::vector<double>& x);

// Frequency-axis tick lists as the frequency plots take them: positions written "%5.3f" and
// quoted labels with the host's escapes for the infinity sign and pi.
struct TickLists {
  std::string values, labels;
  double seasonal = 0;  // the seasonal frequency, NaN when none
};
TickLists frequencyTicks(int n, int seasonLength, double maxFrequency);
TickLists piTicks(double maxFrequency);
int gcd(int a, int b);

struct AxisTick {
  double value;
  std::string label;
};
// Parses a pair of tick lists; labels lose their quotes and the two escapes become the
// characters they stand for. Pairs beyond the shorter list are dropped.
std::vector<AxisTick> parseTicks(const std::string& values, const std::string& labels);
// The escapes "(*ESC*){unicode 'hhhh'x}" and "(*ESC*){unicode pi}" turned into UTF-8; any
// other text, malformed escapes included, stays as it is.
std::string interpretEscapes(const std::string& label);

}  // namespace qtx::platform::output::stats
