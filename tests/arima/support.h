// Test helpers: models built from short descriptions, series and R reference values read from
// tests/arima/data (made by data/make_reference.R).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arima/arima.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"

namespace qtx::arimatest {

using Vec = std::vector<double>;

// Resolves against the session's source directory instead of the working directory. The name is
// appended as it stands, after a slash that is already there.
inline std::string dataPath(const std::string& name) {
  return std::string(test::sourceDir()) + "/tests/arima/data/" + name;
}

// A series file: one value a line, NA for missing.
inline Vec readSeries(const std::string& name) {
  // A file that cannot be opened yields no lines, so the result is then an empty series.
  std::ifstream in(dataPath(name));
  Vec v;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // The NA test has to come first, because std::stod throws on text that is not a number. Blank
    // lines are skipped above for the same reason and take up no position in the series.
    v.push_back(line.find("NA") != std::string::npos ? kMissing : std::stod(line));
  }
  return v;
}

// reference.txt: a name and its values on each line.
inline const std::map<std::string, Vec>& reference() {
  // The file is parsed once, on the first call; later calls share the same map.
  static const std::map<std::string, Vec> values = [] {
    std::map<std::string, Vec> m;
    std::ifstream in(dataPath("reference.txt"));
    std::string name;
    std::string line;
    while (std::getline(in, line)) {
      size_t at = line.find(' ');
      if (at == std::string::npos) continue;
      name = line.substr(0, at);
      Vec v;
      const char* p = line.c_str() + at;
      char* endp = nullptr;
      // When no number is left, strtod sets endp back to p, which ends the loop. The line "a 1.5
      // 2" thus gives the name a with the values 1.5 and 2.
      for (double x = std::strtod(p, &endp); endp != p; x = std::strtod(p, &endp)) {
        v.push_back(x);
        p = endp;
      }
      m[name] = v;
    }
    return m;
  }();
  return values;
}
// Both lookups use at(), so an unknown name or an index past the values throws instead of giving a
// made-up reference.
inline double ref(const std::string& name, size_t i = 0) { return reference().at(name).at(i); }

// Owns the storage of a model whose records point into it.
class ModelBuilder {
 public:
  // The model points at this object's own noise_, so a builder has to stay where it was made: the
  // model in a copy would still refer to the source's records.
  ModelBuilder() { model_.noise = &noise_; noise_.mu = noise_.constValue = noise_.errorVariance = kMissing; }

  // A factor 1 - sum c B^lag; coefficients default to missing (to be started).
  LagFactor factor(std::vector<int32_t> lags, Vec coefs = {}) {
    if (coefs.empty()) coefs.assign(lags.size(), kMissing);
    ints_.push_back(std::move(lags));
    dbls_.push_back(std::move(coefs));
    // Only the number of lags is stored, so coefficients passed explicitly must match the lags one
    // for one. The pointers lead into this builder's storage, and the factor is usable only while
    // the builder lives.
    return LagFactor{static_cast<int32_t>(ints_.back().size()), ints_.back().data(), dbls_.back().data()};
  }
  // A second call replaces the earlier list instead of extending it, so pass all factors together.
  ModelBuilder& ar(std::vector<LagFactor> f) { return list(f, &noise_.arFactorCount, &noise_.arFactors); }
  ModelBuilder& ma(std::vector<LagFactor> f) { return list(f, &noise_.maFactorCount, &noise_.maFactors); }
  ModelBuilder& difference(std::vector<int32_t> lags) {
    noise_.difference = differenceRecord(0, std::move(lags));
    return *this;
  }
  ModelBuilder& mean(double mu) {
    noise_.noIntercept = 0;
    noise_.mu = mu;
    return *this;
  }
  ModelBuilder& noMean() {
    noise_.noIntercept = 1;
    return *this;
  }
  ModelBuilder& transform(int32_t code, int32_t option = 2) {
    noise_.transform = code;
    noise_.option = option;
    return *this;
  }
  // A plain or filtered input.
  ModelBuilder& input(int32_t delay, std::vector<int32_t> lags, double scale = kMissing,
                      std::vector<LagFactor> numerator = {}, std::vector<LagFactor> denominator = {}) {
    TransferFunction tf{};
    tf.difference = differenceRecord(delay, std::move(lags));
    tf.numeratorPolyConstant = scale;
    facs_.push_back(std::move(numerator));
    tf.numeratorFactorCount = static_cast<int32_t>(facs_.back().size());
    // An absent polynomial is a null pointer with a count of 0.
    tf.numerator = facs_.back().empty() ? nullptr : facs_.back().data();
    facs_.push_back(std::move(denominator));
    tf.denominatorFactorCount = static_cast<int32_t>(facs_.back().size());
    tf.denominator = facs_.back().empty() ? nullptr : facs_.back().data();
    inputs_.push_back(tf);
    model_.inputCount = static_cast<int32_t>(inputs_.size());
    // inputs_ is a vector and may move its elements when it grows, so the model's pointer is taken
    // anew after each added input.
    model_.inputs = inputs_.data();
    return *this;
  }
  ArimaNoiseModel& noise() { return noise_; }
  ArimaxModel* get() { return &model_; }

 private:
  ModelBuilder& list(std::vector<LagFactor>& f, int32_t* count, LagFactor** out) {
    // The list is copied into the builder, so the caller's vector may go away afterwards. The lags
    // and coefficients its factors point to are not copied.
    facs_.push_back(f);
    *count = static_cast<int32_t>(f.size());
    *out = facs_.back().data();
    return *this;
  }
  DelayDifference* differenceRecord(int32_t delay, std::vector<int32_t> lags) {
    ints_.push_back(std::move(lags));
    diffs_.push_back(DelayDifference{delay, static_cast<int32_t>(ints_.back().size()),
                                     ints_.back().empty() ? nullptr : ints_.back().data()});
    return &diffs_.back();
  }
  ArimaxModel model_{};
  ArimaNoiseModel noise_{};
  std::vector<TransferFunction> inputs_;
  std::deque<std::vector<int32_t>> ints_;
  std::deque<Vec> dbls_;
  std::deque<std::vector<LagFactor>> facs_;
  // A deque, because appending to it leaves references to existing elements valid. The model holds
  // addresses of these records, which a growing vector would move.
  std::deque<DelayDifference> diffs_;
};

// Series record over vectors the caller keeps alive.
struct Data {
  Vec y;
  std::vector<Vec> x;
  std::vector<double*> xp;
  ArimaxData record{};
  explicit Data(Vec dependent, std::vector<Vec> inputs = {}) : y(std::move(dependent)), x(std::move(inputs)) {
    // The loop must take each vector by reference, since a copy's buffer would be gone after its
    // iteration. Resizing x or y later would likewise leave the record with stale pointers.
    for (Vec& v : x) xp.push_back(v.data());
    record.length = static_cast<int32_t>(y.size());
    record.dependent = y.data();
    record.inputs = xp.empty() ? nullptr : xp.data();
  }
};

// Options not set here stay zero from the value initialization.
inline ArimaEstimationOptions defaultOptions(int32_t method) {
  ArimaEstimationOptions o{};
  o.method = method;
  o.maxiter = 50;
  o.delta = 0.001;
  o.converge = 0.001;
  o.gridval = 0.005;
  o.singular = 1e-7;
  return o;
}

// One estimation's outputs.
struct Fit {
  int32_t status = -1;
  ArimaxModel* start = nullptr;
  ArimaxModel* fitted = nullptr;
  ArimaEstimates* estimates = nullptr;
};

inline Fit estimate(HostPool* pool, ArimaxModel* model, const ArimaxData& data, ArimaSpan span,
                    const ArimaEstimationOptions& options) {
  Fit f;
  f.status = arimaDetailOf(arimaEstimate(model, &data, &span, &options, pool, pool, &f.start, &f.fitted, &f.estimates));
  return f;
}

inline ArimaSpan whole(const Vec& y, int32_t lead = 0) { return ArimaSpan{0, static_cast<int32_t>(y.size()), lead, {0, 0}}; }

inline Vec logOf(const Vec& v) {
  Vec out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = std::log(v[i]);
  return out;
}

// Runs body as one step of a live host (floating-point traps on).
inline void underStep(const std::function<void(HostPool*)>& body) {
  // Each call gets its own session. An ASSERT that fails inside body returns from body only, and
  // the step can still end with 0; gtest records the failure itself.
  test::TestSession host;
  EXPECT_EQ(host.runAsStep([&] { body(host.pool()); }), 0) << host.log();
}

}  // namespace qtx::arimatest
