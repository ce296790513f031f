/*
 * Computes the numbers behind time-series and distribution plots: correlation functions with their
 * errors and tests, spectra, histogram bins and axis ticks. The functions share no state; one's
 * result is the next one's argument. Autocorrelations come first, since the standard errors, the
 * partial and inverse functions and the Ljung-Box test all take that vector, indexed by lag with
 * lag 0 in front. The two tick builders write values and labels as text, in the form that
 * parseTicks splits again and interpretEscapes turns into characters. Input that is too short
 * generally gives an empty result, not an error.
 */
#include "platform/output/stats.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "numeric/basics.h"
#include "numeric/dist.h"
#include "numeric/series.h"

namespace qtx::platform::output::stats {

namespace {
constexpr double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

std::vector<double> present(const std::vector<double>& x) {
  std::vector<double> out;
  out.reserve(x.size());
  for (double v : x)
    if (!numIsNonFinite(v)) out.push_back(v);
  return out;
}

// Gaps at both ends are trimmed, but gaps inside stay in the range handed to numAutocorrelations,
// so n counts them while the mean uses only the values present. The result is empty with fewer
// than two values, a negative lag count, or a series without variation, where the division by the
// variance would have no meaning.
std::vector<double> autocorrelations(const std::vector<double>& x, int lags) {
  size_t first = 0, end = x.size();
  while (first < end && numIsNonFinite(x[first])) ++first;
  while (end > first && numIsNonFinite(x[end - 1])) --end;
  const int n = static_cast<int>(end - first);
  double sum = 0, c0 = 0;
  int count = 0;
  for (size_t t = first; t < end; ++t)
    if (!numIsNonFinite(x[t])) {
      sum += x[t];
      ++count;
    }
  if (count < 2 || lags < 0) return {};
  const double mean = sum / count;
  for (size_t t = first; t < end; ++t)
    if (!numIsNonFinite(x[t])) c0 += (x[t] - mean) * (x[t] - mean);
  if (!(c0 > 0)) return {};
  // A series of n points has no pair further apart than n - 1, so the result may hold fewer lags
  // than asked for; callers go by its size.
  lags = std::min(lags, n - 1);
  std::vector<double> r(static_cast<size_t>(lags) + 1, 0.0);
  if (numAutocorrelations(x.data() + first, n, mean, r.data(), lags, 0.0) != AutocorrStatus::kDone) return {};
  return r;
}

// Bartlett's formula: the error at lag k uses only the correlations at lags below k. With n = 100
// and r[1] = 0.5, se[1] is sqrt(1/100) = 0.1 and se[2] is sqrt(1.5/100), about 0.122. Lag 0 keeps
// 0.
std::vector<double> acfStdErrors(const std::vector<double>& r, int n) {
  std::vector<double> se(r.size(), 0.0);
  if (n < 1) return se;
  double sum = 1;
  for (size_t k = 1; k < r.size(); ++k) {
    // Taken before r[k] joins the sum, because lag k's own correlation must not widen its own
    // error.
    se[k] = std::sqrt(sum / n);
    sum += 2 * r[k] * r[k];
  }
  return se;
}

namespace {
// Durbin-Levinson: partial autocorrelations and the coefficients of the last order.
void durbinLevinson(const std::vector<double>& r, int order, std::vector<double>* pacf, std::vector<double>* phi) {
  // Needs r to reach at least index order; both callers make sure of it. r[0] is taken to be 1 and
  // never read.
  phi->assign(static_cast<size_t>(order) + 1, 0.0);
  pacf->assign(static_cast<size_t>(order) + 1, 0.0);
  if (order < 1) return;
  std::vector<double> prev(phi->size(), 0.0);
  // v is the share of variance that the model so far leaves unexplained. It starts at 1 and
  // shrinks by 1 - a * a with each order.
  double v = 1;
  (*pacf)[0] = 1;
  for (int k = 1; k <= order; ++k) {
    double num = r[k];
    for (int j = 1; j < k; ++j) num -= prev[j] * r[k - j];
    // Once nothing is left to explain, a is set to 0 instead of dividing by zero. For r = {1, 0.5,
    // 0.25}, order 1 gives a = 0.5 and v = 0.75; order 2 has num = 0.25 - 0.5 * 0.5 = 0, so the
    // second partial is 0.
    double a = v > 0 ? num / v : 0.0;
    (*phi)[k] = a;
    // Reads the previous order's coefficients from prev: updating phi in place would mix new
    // values into the terms at k - j.
    for (int j = 1; j < k; ++j) (*phi)[j] = prev[j] - a * prev[k - j];
    v *= (1 - a * a);
    (*pacf)[k] = a;
    prev = *phi;
  }
}
}  // namespace

std::vector<double> partialAutocorrelations(const std::vector<double>& r) {
  if (r.size() < 2) return {};
  std::vector<double> pacf, phi;
  durbinLevinson(r, static_cast<int>(r.size()) - 1, &pacf, &phi);
  return pacf;
}

// Fits an autoregression of the given order and returns the autocorrelations of its coefficient
// sequence 1, -phi[1], -phi[2] and so on, which are those of the dual moving-average model. With
// r[1] = 0.5 and order 1 the sequence is {1, -0.5}, so lag 1 gives -0.5 / 1.25 = -0.4. Lags beyond
// the order stay 0.
std::vector<double> inverseAutocorrelations(const std::vector<double>& r, int order, int lags) {
  if (r.size() < 2 || lags < 0) return {};
  order = std::clamp(order, 1, static_cast<int>(r.size()) - 1);
  std::vector<double> pacf, phi;
  durbinLevinson(r, order, &pacf, &phi);
  std::vector<double> a(static_cast<size_t>(order) + 1);
  a[0] = 1;
  for (int j = 1; j <= order; ++j) a[j] = -phi[j];
  // At least 1, since a[0] is 1, so the division below cannot meet a zero.
  double denom = 0;
  for (double v : a) denom += v * v;
  std::vector<double> out(static_cast<size_t>(lags) + 1, 0.0);
  for (int k = 0; k <= lags && k <= order; ++k) {
    double s = 0;
    for (int j = 0; j + k <= order; ++j) s += a[j] * a[j + k];
    out[k] = s / denom;
  }
  return out;
}

// The statistic at lag k is n(n + 2) times the running sum of r[j]^2 / (n - j), so one pass serves
// every lag. Entry 0 of both vectors stays missing, to keep the index equal to the lag.
WhiteNoise ljungBox(const std::vector<double>& r, int n, int lags, int parms) {
  WhiteNoise w;
  lags = std::min(lags, static_cast<int>(r.size()) - 1);
  if (lags < 1 || n < 2) return w;
  w.statistic.assign(static_cast<size_t>(lags) + 1, kMissing);
  w.probability.assign(static_cast<size_t>(lags) + 1, kMissing);
  double sum = 0;
  for (int k = 1; k <= lags; ++k) {
    if (n - k > 0) sum += r[k] * r[k] / (n - k);
    double q = static_cast<double>(n) * (n + 2) * sum;
    w.statistic[k] = q;
    // Estimated parameters cost degrees of freedom: with parms = 2, lags 1 and 2 have a statistic
    // but a missing probability, and lag 3 is tested with 1 degree.
    int df = k - std::max(parms, 0);
    if (df >= 1) w.probability[k] = distChiSquareProb(q, df);
  }
  return w;
}

namespace {
// cos and sin of 2 pi m / n for m = 0..n-1.
void unitCircle(int n, std::vector<double>* c, std::vector<double>* s) {
  c->resize(static_cast<size_t>(n));
  s->resize(static_cast<size_t>(n));
  for (int m = 0; m < n; ++m) {
    double a = kTwoPi * m / n;
    (*c)[m] = std::cos(a);
    (*s)[m] = std::sin(a);
  }
}

// |sum d_t exp(-2 pi i k t / n)|^2 / n for k = 0..last.
std::vector<double> ordinates(const std::vector<double>& d, int last) {
  const int n = static_cast<int>(d.size());
  std::vector<double> c, s;
  unitCircle(n, &c, &s);
  std::vector<double> out(static_cast<size_t>(last) + 1);
  for (int k = 0; k <= last; ++k) {
    double re = 0, im = 0;
    int m = 0;
    for (int t = 0; t < n; ++t) {
      re += d[t] * c[m];
      im -= d[t] * s[m];
      // m is k * t modulo n, kept by addition so that the product cannot overflow. One subtraction
      // is enough because k is at most n - 1, which callers must respect through last.
      m += k;
      if (m >= n) m -= n;
    }
    out[k] = (re * re + im * im) / n;
  }
  return out;
}
}  // namespace

// Returns the ordinates for k = 0 to n / 2; for real data the rest mirror these. Without centring,
// the mean shows up in ordinate 0.
std::vector<double> periodogram(const std::vector<double>& x, bool centre) {
  const int n = static_cast<int>(x.size());
  if (n < 2) return {};
  std::vector<double> d = x;
  if (centre) {
    double mean = 0;
    for (double v : x) mean += v;
    mean /= n;
    for (double& v : d) v -= mean;
  }
  return ordinates(d, n / 2);
}

// Half the square root of n, rounded down, and at least 1: n = 100 gives 5.
int defaultBandwidth(int n) { return std::max(1, static_cast<int>(std::floor(std::sqrt(static_cast<double>(std::max(n, 0))) / 2))); }

// Smooths the periodogram with triangular weights and adds chi-square confidence limits. A q below
// 1 asks for the default bandwidth, and fewer than 4 points give an empty spectrum.
Spectrum bartlettSpectrum(const std::vector<double>& x, double alpha, int q, bool centre) {
  Spectrum sp;
  const int n = static_cast<int>(x.size());
  if (n < 4) return sp;
  if (q < 1) q = defaultBandwidth(n);
  // Keeps the window of 2q + 1 ordinates within n, so that none is counted twice when it wraps
  // round.
  q = std::min(q, (n - 1) / 2);
  if (q < 1) return sp;
  sp.q = q;
  double mean = 0;
  if (centre) {
    for (double v : x) mean += v;
    mean /= n;
  }
  std::vector<double> d(x.size());
  for (int t = 0; t < n; ++t) d[t] = x[t] - mean;
  std::vector<double> full = ordinates(d, n - 1);
  // Centring forces ordinate 0 to nothing, which would pull down the estimates at low frequencies;
  // the mean of its two neighbours stands in for it.
  if (centre) full[0] = 0.5 * (full[1] + full[n - 1]);
  std::vector<double> w(static_cast<size_t>(q) + 1);
  double sumSq = 0;
  for (int j = 0; j <= q; ++j) {
    // The weights over -q..q sum to 1. For q = 1 they are 0.25, 0.5, 0.25, their squares sum to
    // 0.375, and the degrees of freedom come to 2 / 0.375, about 5.33.
    w[j] = static_cast<double>(q + 1 - j) / ((q + 1.0) * (q + 1.0));
    sumSq += (j == 0 ? 1 : 2) * w[j] * w[j];
  }
  sp.df = 2 / sumSq;
  if (!(alpha > 0 && alpha < 1)) alpha = 0.5;
  // The larger quantile gives the lower limit and the smaller one the upper, as both are divisors
  // below.
  const double lowQ = chiSquareQuantile(1 - alpha / 2, sp.df);
  const double highQ = chiSquareQuantile(alpha / 2, sp.df);
  for (int k = 1; k <= n / 2; ++k) {
    double s = 0;
    // The periodogram repeats with period n, so indexes below 0 or past n - 1 wrap; hence all n
    // ordinates were computed.
    for (int j = -q; j <= q; ++j) s += w[static_cast<size_t>(std::abs(j))] * full[static_cast<size_t>(((k + j) % n + n) % n)];
    double f = s / kTwoPi;
    sp.frequency.push_back(kTwoPi * k / n);
    sp.density.push_back(f);
    sp.lower.push_back(sp.df * f / lowQ);
    sp.upper.push_back(sp.df * f / highQ);
  }
  return sp;
}

// Inverts the distribution by bracketing and then bisection. NaN comes back for p outside the open
// interval 0 to 1, for df not above 0, and when the incomplete gamma function fails.
double chiSquareQuantile(double p, double df) {
  if (!(p > 0 && p < 1 && df > 0)) return kNaN;
  auto cdf = [df](double x, bool upperTail) {
    double lo = 0, up = 0, dens = 0;
    if (distIncompleteGamma(x / 2, df / 2, &lo, &up, &dens) != IncompleteGammaStatus::kDone) return kNaN;
    return upperTail ? up : lo;
  };
  const bool useUpper = p > 0.5;  // compare in the tail that keeps its digits
  const double target = useUpper ? 1 - p : p;
  double lo = 0, hi = std::max(1.0, df);
  // Doubles hi until it reaches the quantile; lo follows as a point known to lie below it.
  for (int i = 0; i < 2000; ++i) {
    double v = cdf(hi, useUpper);
    if (std::isnan(v)) return kNaN;
    if (useUpper ? v <= target : v >= target) break;
    lo = hi;
    hi *= 2;
  }
  for (int i = 0; i < 200; ++i) {
    double mid = 0.5 * (lo + hi);
    // The midpoint meets an end once no double lies between them, so more halving gains nothing.
    if (mid <= lo || mid >= hi) break;
    double v = cdf(mid, useUpper);
    if (std::isnan(v)) return kNaN;
    bool below = useUpper ? v > target : v < target;
    if (below) lo = mid;
    else hi = mid;
  }
  return 0.5 * (lo + hi);
}

Histogram histogram(const std::vector<double>& values) {
  Histogram h;
  std::vector<double> x = present(values);
  h.n = static_cast<int>(x.size());
  if (x.empty()) return h;
  double lo = *std::min_element(x.begin(), x.end()), hi = *std::max_element(x.begin(), x.end());
  double sum = 0;
  for (double v : x) sum += v;
  h.mean = sum / h.n;
  double ss = 0;
  for (double v : x) ss += (v - h.mean) * (v - h.mean);
  h.sd = h.n > 1 ? std::sqrt(ss / (h.n - 1)) : 0;
  // Sturges' rule: 100 values give 7 + 1 = 8 bins as a first guess; rounding the width below can
  // change the number.
  int bins = static_cast<int>(std::ceil(std::log2(static_cast<double>(h.n)))) + 1;
  bins = std::clamp(bins, 1, 50);
  double range = hi - lo;
  // Equal values have no range to divide, so they share one bin of width 1 around them.
  if (!(range > 0)) {
    h.edges = {lo - 0.5, lo + 0.5};
    h.counts = {h.n};
    return h;
  }
  // A round bin width: 1, 2 or 5 times a power of ten.
  double raw = range / bins;
  double p10 = std::pow(10.0, std::floor(std::log10(raw)));
  // With values from 3 to 40 and 8 bins, raw is 4.625 and the step becomes 5; the edges then run
  // from 0 to 40.
  double step = raw / p10 <= 1 ? p10 : raw / p10 <= 2 ? 2 * p10 : raw / p10 <= 5 ? 5 * p10 : 10 * p10;
  double start = std::floor(lo / step) * step;
  // The small tolerance keeps rounding noise from adding an empty bin; the next line restores a
  // bin if the maximum would fall outside.
  int count = std::max(1, static_cast<int>(std::ceil((hi - start) / step - 1e-9)));
  if (start + count * step < hi) ++count;
  for (int i = 0; i <= count; ++i) h.edges.push_back(start + i * step);
  h.counts.assign(static_cast<size_t>(count), 0);
  for (double v : x) {
    int b = static_cast<int>(std::floor((v - start) / step));
    // The maximum can sit exactly on the last edge and would index one past the end, so it is
    // counted in the last bin.
    h.counts[static_cast<size_t>(std::clamp(b, 0, count - 1))]++;
  }
  return h;
}

namespace {
// The format must take exactly one double. snprintf returns the length it wanted, so the count is
// capped at the 63 characters that fit.
void appendf(std::string* s, const char* fmt, double v) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, v);
  if (n > 0) s->append(buf, static_cast<size_t>(std::min(n, 63)));
}
const char kInfinityEscape[] = "(*ESC*){unicode '221e'x}";
const char kPiEscape[] = "(*ESC*){unicode pi}";
}  // namespace

// Spreads 2 to 12 ticks evenly from 0 to the maximum, then makes room for the seasonal frequency 2
// pi / s. Values are frequencies while labels are the matching periods, with infinity at frequency
// 0. A maximum outside (0, pi] falls back to pi.
TickLists frequencyTicks(int n, int s, double maxFrequency) {
  TickLists out;
  double F = (!std::isnan(maxFrequency) && maxFrequency > 0 && maxFrequency <= kPi) ? maxFrequency : kPi;
  double fs = s > 0 ? kTwoPi / s : kNaN;
  int k = std::max(n, 4) / 2;
  int c = std::min(k, 12);
  double h = c > 1 ? F / (c - 1) : F;
  std::vector<double> t;
  double acc = 0;
  for (int j = 0; j < c; ++j) {
    t.push_back(acc);
    acc += h;
  }
  // Repeated addition may miss the end by a rounding error, so the last tick is set exactly.
  if (c > 1) t.back() = F;
  if (!std::isnan(fs) && fs <= F && c >= 2) {
    int j = -1;
    for (int i = 1; i < c; ++i)
      if (t[i] > fs) { j = i; break; }
    if (j == 1) {
      if (s <= 52) t[1] = fs;
    } else if (j >= 2) {
      // A tick within 0.1 of the seasonal frequency moves onto it, the left one tried first;
      // otherwise it replaces both neighbours, so labels do not crowd. For n = 100 and s = 12,
      // 0.524 lies between 0.286 and 0.571, and the right tick moves.
      if (fs - t[j - 1] < 0.1) t[j - 1] = fs;
      else if (j < c - 1 && t[j] - fs < 0.1) t[j] = fs;
      else {
        t[j - 1] = fs;
        t.erase(t.begin() + j);
      }
    }
  }
  for (size_t i = 0; i < t.size(); ++i) {
    const bool last = i + 1 == t.size();
    appendf(&out.values, last ? "%5.3f" : "%5.3f ", t[i]);
    out.labels += '"';
    if (t[i] > 0) {
      double p = kTwoPi / t[i];
      // A period just above a whole number is shown without decimals: 5.05 becomes 5, while 7.33
      // becomes 7.3.
      if (p - std::floor(p) < 0.1) appendf(&out.labels, "%.0f", std::floor(p));
      else appendf(&out.labels, "%.1f", p);
    } else {
      out.labels += kInfinityEscape;
    }
    out.labels += last ? "\"" : "\" ";
  }
  out.seasonal = fs;
  return out;
}

int gcd(int a, int b) {
  if (a < 1 || b < 1) return 0;
  int r = b % a;
  while (r != 0) {
    int t = a % r;
    a = r;
    r = t;
  }
  return a;
}

// Places five ticks at quarters of a maximum approximated as a / d times pi, with d a power of
// two, and labels them as reduced fractions. For pi / 2 the search stops at a = 1, d = 2, and the
// labels are 0, pi/8, pi/4, 3pi/8 and pi/2.
TickLists piTicks(double maxFrequency) {
  TickLists out;
  double F = (!std::isnan(maxFrequency) && maxFrequency > 0) ? maxFrequency : kPi;
  double r = F / kPi;
  int a = 1, d = 1;
  for (d = 1; d <= (1 << 20); d *= 2) {
    a = static_cast<int>(std::floor(r * d + 0.5));
    if (std::fabs(static_cast<double>(a) / d - r) < 0.1 * F) break;
  }
  for (int j = 0; j <= 4; ++j) appendf(&out.values, " %5.3f", j * a / (4.0 * d) * kPi);
  out.labels = "\"0\"";
  for (int j = 1; j <= 4; ++j) {
    int g = gcd(j * a, 4 * d);
    // gcd returns 0 when a rounded to 0, which a tiny maximum can cause; 1 avoids the division by
    // zero.
    if (g < 1) g = 1;
    int p = j * a / g, q = 4 * d / g;
    out.labels += " \"";
    if (p == 1 && q == 1) out.labels += kPiEscape;
    else if (p == 1) out.labels += std::string(kPiEscape) + "/" + std::to_string(q);
    else out.labels += std::to_string(p) + kPiEscape + "/" + std::to_string(q);
    out.labels += '"';
  }
  out.seasonal = kNaN;
  return out;
}

namespace {
// Expects a valid code point, which interpretEscapes checks beforehand. U+221E takes the
// three-byte branch and becomes E2 88 9E.
void appendUtf8(std::string* s, uint32_t cp) {
  if (cp < 0x80) s->push_back(static_cast<char>(cp));
  else if (cp < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

// Replaces the pi and hexadecimal unicode escapes with UTF-8. Anything malformed is copied through
// unchanged, one character at a time.
std::string interpretEscapes(const std::string& label) {
  static const std::string head = "(*ESC*){unicode ";
  std::string out;
  size_t i = 0;
  while (i < label.size()) {
    if (label.compare(i, head.size(), head) == 0) {
      size_t j = i + head.size();
      if (label.compare(j, 3, "pi}") == 0) {
        out += "\xCF\x80";  // π
        i = j + 3;
        continue;
      }
      if (j < label.size() && label[j] == '\'') {
        size_t k = j + 1;
        uint32_t cp = 0;
        int digits = 0;
        // Reads up to seven digits so that a number longer than the six allowed is noticed and
        // refused; seven still fit in 32 bits.
        while (k < label.size() && digits < 7 && std::isxdigit(static_cast<unsigned char>(label[k]))) {
          char c = label[k];
          cp = cp * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
          ++k;
          ++digits;
        }
        // Control characters below 0x20, surrogates and values past 0x10FFFF are refused, as is a
        // missing closing part.
        bool valid = digits >= 1 && digits <= 6 && cp >= 0x20 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
                     label.compare(k, 3, "'x}") == 0;
        if (valid) {
          appendUtf8(&out, cp);
          i = k + 3;
          continue;
        }
      }
    }
    out += label[i++];
  }
  return out;
}

// Values are separated by blanks and labels enclosed in double quotes; the two are paired by
// position and the surplus of the longer list is dropped.
std::vector<AxisTick> parseTicks(const std::string& values, const std::string& labels) {
  std::vector<double> v;
  size_t i = 0;
  while (i < values.size()) {
    while (i < values.size() && values[i] == ' ') ++i;
    size_t j = i;
    while (j < values.size() && values[j] != ' ') ++j;
    if (j > i) {
      std::string tok = values.substr(i, j - i);
      char* end = nullptr;
      double d = std::strtod(tok.c_str(), &end);
      // A token counts only if strtod consumes all of it and the number is finite.
      if (end && *end == '\0' && !std::isnan(d) && !std::isinf(d)) v.push_back(d);
    }
    i = j;
  }
  std::vector<std::string> l;
  i = 0;
  while (i < labels.size()) {
    size_t a = labels.find('"', i);
    if (a == std::string::npos) break;
    size_t b = labels.find('"', a + 1);
    if (b == std::string::npos) break;
    l.push_back(interpretEscapes(labels.substr(a + 1, b - a - 1)));
    i = b + 1;
  }
  std::vector<AxisTick> out;
  for (size_t k = 0; k < v.size() && k < l.size(); ++k) out.push_back({v[k], l[k]});
  return out;
}

}  // namespace qtx::platform::output::stats
