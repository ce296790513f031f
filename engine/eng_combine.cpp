// Combinations: every member of a combination list fitted by its own family, the members with
// a statistic combined by the list's weights (equal, or the user's), the combined forecasts
// kept in a small model object so that the outputs read them like any family's, and the
// combination's score document.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "engine/eng_combine.h"
#include "engine/eng_family.h"
#include "engine/eng_output.h"
#include "engine/output/eng_cslscore.h"
#include "engine/output/eng_score.h"
#include "spec/naming.h"
#include "engine/eng_tree.h"
#include "engine/output/eng_print.h"
#include "host/util/outvar.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "numeric/decomp.h"
#include "numeric/dist.h"
#include "numeric/fit.h"
#include "numeric/normal.h"
#include "spec/selection.h"
#include "message_refs.h"

namespace qtx {

namespace {

// The combined results: arrays from period 0, one WEIGHT estimate per used member.
class CombinedModel final : public ExtensionModel {
 public:
  void destroy() override { delete this; }
  ExtStatus reset(int32_t) override { return ExtStatus::kOk; }
  ExtStatus setOption(int32_t, const void*) override { return ExtStatus::kOk; }
  ExtStatus getAttribute(int32_t id, void* out) override {
    if (!out) return ExtStatus::kFailed;
    switch (id) {
      case kExtAttrParameterCount: *static_cast<int32_t*>(out) = 0; return ExtStatus::kOk;
      case kExtAttrFitCount: *static_cast<int32_t*>(out) = fitEnd; return ExtStatus::kOk;
      case kExtAttrFitFirst: *static_cast<int32_t*>(out) = 0; return ExtStatus::kOk;
      case kExtAttrFlags: *static_cast<int32_t*>(out) = flags; return ExtStatus::kOk;
      default: return ExtStatus::kUnknownId;
    }
  }
  ExtStatus declareSeries(int32_t, const char*, int32_t, int32_t*) override { return ExtStatus::kFailed; }
  ExtStatus setSeriesValues(int32_t, const ExtArray*) override { return ExtStatus::kFailed; }
  ExtStatus estimate(int32_t) override { return ExtStatus::kOk; }
  ExtStatus checkEstimates() override { return ExtStatus::kOk; }
  ExtStatus forecast() override { return ExtStatus::kOk; }
  ExtStatus resultArray(int32_t kind, ExtArray* out) override {
    if (!out || kind < 0 || kind > 4) return ExtStatus::kFailed;
    *out = {region, 0, arrays[kind].data()};
    return ExtStatus::kOk;
  }
  ExtStatus copyResultArray(int32_t kind, ExtArray* out) override {
    if (!out || kind < 0 || kind > 4 || out->count < 0 || (out->count > 0 && !out->values)) return ExtStatus::kFailed;
    for (int32_t i = 0; i < out->count; ++i) {
      int32_t at = out->start + i;
      out->values[i] = at >= 0 && at < region ? arrays[kind][static_cast<size_t>(at)] : kMissing;
    }
    return ExtStatus::kOk;
  }
  ExtStatus addInputRow(const ExtInputRow*) override { return ExtStatus::kOk; }
  ExtStatus statisticsRow(int32_t which, int32_t, FitStatisticsRecord* row) override {
    if (intermittent) return demandStatistics(which, row);
    const int32_t from = which == kExtRegionHoldout ? fitEnd : 0;
    const int32_t n = which == kExtRegionHoldout ? holdout : fitEnd;
    if (!row || n <= 0 || from + n > static_cast<int32_t>(actual.size())) return ExtStatus::kFailed;
    // A statistic undefined for the data (constant values, one point) is missing in the row.
    return fitRecordFilled(fitStatisticsCompute(kMissing, actual.data() + from, arrays[0].data() + from, n, 0, row))
               ? ExtStatus::kOk
               : ExtStatus::kFailed;
  }
  ExtStatus estimatesTable(int32_t* count, const ExtEstimateRecord** rows) override {
    if (!count || !rows) return ExtStatus::kFailed;
    *count = static_cast<int32_t>(estimates.size());
    *rows = estimates.empty() ? nullptr : estimates.data();
    return ExtStatus::kOk;
  }
  // One component per used member: its weighted share of the predictions, its name as info.
  ExtStatus componentArrays(int32_t, ExtComponentCollection** out) override {
    if (!out) return ExtStatus::kFailed;
    auto* c = new RecordComponents();
    partTexts.clear();
    for (size_t k = 0; k < partNames.size(); ++k)
      partTexts.push_back({static_cast<int32_t>(partNames[k].size()), 0, partNames[k].data()});
    for (size_t k = 0; k < parts.size() && k < partTexts.size(); ++k)
      c->add({static_cast<int32_t>(k) + 1, 0, static_cast<int32_t>(parts[k].size()), 0, parts[k].data(),
              k < partStdErrors.size() ? partStdErrors[k].data() : nullptr, nullptr, nullptr},
             &partTexts[k]);
    *out = c;
    return ExtStatus::kOk;
  }
  ExtStatus reportError(ExtStatus) override { return ExtStatus::kOk; }
  // The steps of the forecast: each used member's predictions times its weight, then (weights
  // that average) the sum divided by the weights' sum.
  ExtStatus snapshot(void* out, int64_t* index) override {
    if (!out || !index || *index < 0) return ExtStatus::kFailed;
    auto* row = static_cast<EtabSnapshotRow*>(out);
    const int64_t members = static_cast<int64_t>(weights.size());
    static const std::u16string kMultiply = u"MULTIPLY", kWeight = u"WEIGHT", kDivide = u"DIVIDE", kSum = u"SUM";
    auto put = [row](int32_t i, const std::u16string& t) {
      row->texts[i] = t.data();
      row->lengths[i] = static_cast<int32_t>(t.size());
    };
    if (*index < members && static_cast<size_t>(*index) < wideNames.size()) {
      const size_t k = static_cast<size_t>(*index);
      put(0, kMultiply);
      put(1, kWeight);
      put(2, wideNames[k]);
      row->result = weights[k];
    } else if (*index == members && !regression) {
      double sum = 0;
      for (double w : weights) sum += w;
      put(0, kDivide);
      put(1, kSum);
      row->result = sum;
    } else {
      *index = -1;
      return ExtStatus::kOk;
    }
    ++*index;
    return ExtStatus::kOk;
  }

  int32_t region = 0, fitEnd = 0, holdout = 0, flags = 0;
  int32_t transform = 0;               // the members' transformation (engModelTransform), else unknown
  bool regression = false;             // weights from a regression: the weighted sum as it is
  std::vector<std::u16string> wideNames;  // the used members' names for the snapshot
  std::vector<double> actual;
  std::vector<double> arrays[5];  // predicted, error, standard error, upper, lower
  std::vector<ExtEstimateRecord> estimates;
  std::vector<int32_t> memberAt;   // positions of the used members
  std::vector<double> weights;
  std::vector<double> correlations;  // ESTCORR: the members' error correlations, flat
  int32_t seMode = 0;
  std::vector<std::vector<double>> parts;  // per used member, its share of each prediction
  std::vector<std::vector<double>> partStdErrors;  // and that share's standard error
  std::vector<std::string> partNames;
  std::vector<ExtText> partTexts;  // the names as the components' info
  // With intermittent-demand members the combination is judged where its reference demand
  // model is: at that model's demand points, each forecast being the combined forecast per
  // period at the demand times its interval.
  bool intermittent = false;
  ModelNode* reference = nullptr;  // the demand model the intermittent members agree with
  int32_t demandCount = 0, extraCount = 0, holdoutCount = 0;
  double base = 0;
  std::vector<double> intervals, sizes;  // per demand point

 private:
  ~CombinedModel() = default;

  // The fit region holds points 1 .. D+S-1, the hold-out D+S .. D+S+H-1 with the size before
  // it as the reference value.
  ExtStatus demandStatistics(int32_t which, FitStatisticsRecord* row) const {
    if (!row) return ExtStatus::kFailed;
    const bool fit = which != kExtRegionHoldout;
    const int32_t first = fit ? 1 : demandCount + extraCount;
    const int32_t count = fit ? demandCount + extraCount - 1 : holdoutCount;
    const int32_t points = static_cast<int32_t>(std::min(intervals.size(), sizes.size()));
    if (count <= 0 || first + count > points) return ExtStatus::kFailed;
    const double previous = fit ? kMissing : sizes[static_cast<size_t>(first - 1)];
    const std::vector<double>& combined = arrays[kExtResultPredicted];
    // The period of point i: the sum of the whole intervals up to and including it, less one.
    int64_t p = 0;
    for (int32_t i = 0; i < first; ++i)
      if (!numIsNonFinite(intervals[static_cast<size_t>(i)])) p += static_cast<int64_t>(intervals[static_cast<size_t>(i)]);
    std::vector<double> forecasts(static_cast<size_t>(count), kMissing);
    for (int32_t j = 0; j < count; ++j) {
      const double interval = intervals[static_cast<size_t>(first + j)];
      if (!numIsNonFinite(interval)) p += static_cast<int64_t>(interval);
      const double f = p >= 1 && p <= static_cast<int64_t>(combined.size()) ? combined[static_cast<size_t>(p - 1)] : kMissing;
      if (!numIsNonFinite(sizes[static_cast<size_t>(first + j)]) && !numIsNonFinite(interval) && !numIsNonFinite(f))
        forecasts[static_cast<size_t>(j)] = interval * (f - base);
    }
    if (!fitRecordFilled(fitStatisticsCompute(previous, sizes.data() + first, forecasts.data(), count, 0, row)))
      return ExtStatus::kFailed;
    if (row->dfe < 0) row->dfe = 0;
    return ExtStatus::kOk;
  }
};

void setName(ExtName32* n, const char* text, int32_t length) {
  length = std::max(0, std::min(length, 32));
  std::memset(n->text, ' ', sizeof n->text);
  std::memcpy(n->text, text, static_cast<size_t>(length));
  n->length = length;
}

}  // namespace

namespace {

// Least squares of y on the columns `cols` of X (n rows, m columns, row-major), with the
// coefficients summing to one when `sumOne`. Coefficients of other columns are 0.
// false when the normal equations are singular.
bool leastSquares(const std::vector<double>& x, const std::vector<double>& y, int32_t n, int32_t m,
                  const std::vector<int32_t>& cols, bool sumOne, std::vector<double>* w, double* sse) {
  const int32_t k = static_cast<int32_t>(cols.size());
  const int32_t order = k + (sumOne ? 1 : 0);
  std::vector<double> a(static_cast<size_t>(order) * order, 0.0), b(static_cast<size_t>(order), 0.0);
  for (int32_t i = 0; i < k; ++i) {
    for (int32_t j = 0; j < k; ++j) {
      double s = 0;
      for (int32_t t = 0; t < n; ++t) s += x[static_cast<size_t>(t) * m + cols[i]] * x[static_cast<size_t>(t) * m + cols[j]];
      a[static_cast<size_t>(i) * order + j] = s;
    }
    double s = 0;
    for (int32_t t = 0; t < n; ++t) s += x[static_cast<size_t>(t) * m + cols[i]] * y[static_cast<size_t>(t)];
    b[static_cast<size_t>(i)] = s;
    if (sumOne) a[static_cast<size_t>(i) * order + k] = a[static_cast<size_t>(k) * order + i] = 1.0;
  }
  if (sumOne) b[static_cast<size_t>(k)] = 1.0;
  std::vector<double> work(static_cast<size_t>(numLuWorkSize(order)) + 1);
  if (numLuSolve(a.data(), b.data(), order, 1, work.data(), 0) != LuStatus::kDone) return false;
  w->assign(static_cast<size_t>(m), 0.0);
  for (int32_t i = 0; i < k; ++i) {
    if (numIsNonFinite(b[static_cast<size_t>(i)])) return false;
    (*w)[static_cast<size_t>(cols[i])] = b[static_cast<size_t>(i)];
  }
  double s = 0;
  for (int32_t t = 0; t < n; ++t) {
    double e = y[static_cast<size_t>(t)];
    for (int32_t i = 0; i < m; ++i) e -= (*w)[static_cast<size_t>(i)] * x[static_cast<size_t>(t) * m + i];
    s += e * e;
  }
  *sse = s;
  return true;
}

// Weights minimising the largest scaled absolute error: Lawson's reweighting, then the exact
// solution through the m + 1 periods of largest error, with the signs their errors have, when
// that is no worse.
template <typename Objective>
CombineStatus minimaxWeights(const std::vector<double>& xs, const std::vector<double>& ys,
                             const std::vector<double>& scale, int32_t rows, int32_t m, Objective objective,
                             std::vector<double>* weights) {
  std::vector<double> u(static_cast<size_t>(rows), 1.0 / rows), w, sx(xs.size()), sy(ys.size());
  std::vector<int32_t> all(static_cast<size_t>(m));
  for (int32_t k = 0; k < m; ++k) all[static_cast<size_t>(k)] = k;
  auto residual = [&](const std::vector<double>& v, int32_t t) {
    double e = ys[static_cast<size_t>(t)];
    for (int32_t k = 0; k < m; ++k) e -= v[static_cast<size_t>(k)] * xs[static_cast<size_t>(t) * m + k];
    return scale[static_cast<size_t>(t)] * e;
  };
  double sse = 0;
  for (int32_t iteration = 0; iteration < 2000; ++iteration) {
    for (int32_t t = 0; t < rows; ++t) {
      const double r = std::sqrt(u[static_cast<size_t>(t)]) * scale[static_cast<size_t>(t)];
      sy[static_cast<size_t>(t)] = r * ys[static_cast<size_t>(t)];
      for (int32_t k = 0; k < m; ++k) sx[static_cast<size_t>(t) * m + k] = r * xs[static_cast<size_t>(t) * m + k];
    }
    std::vector<double> next;
    if (!leastSquares(sx, sy, rows, m, all, false, &next, &sse)) break;
    double change = 0;
    for (int32_t k = 0; k < m && !w.empty(); ++k)
      change = std::max(change, std::fabs(next[static_cast<size_t>(k)] - w[static_cast<size_t>(k)]));
    const bool settled = !w.empty() && change < 1e-12;
    w = next;
    if (settled) break;
    double total = 0;
    for (int32_t t = 0; t < rows; ++t) total += (u[static_cast<size_t>(t)] *= std::fabs(residual(w, t)));
    if (!(total > 0)) break;
    for (double& v : u) v /= total;
  }
  if (w.empty()) return CombineStatus::kNotEstimated;
  // Polish: the m + 1 periods of largest error, each error equal to +-z with its sign.
  std::vector<std::pair<double, int32_t>> largest;
  for (int32_t t = 0; t < rows; ++t) largest.push_back({-std::fabs(residual(w, t)), t});
  std::sort(largest.begin(), largest.end());
  const int32_t order = m + 1;
  if (rows >= order) {
    std::vector<double> a(static_cast<size_t>(order) * order), b(static_cast<size_t>(order));
    for (int32_t i = 0; i < order; ++i) {
      const int32_t t = largest[static_cast<size_t>(i)].second;
      const double c = scale[static_cast<size_t>(t)];
      for (int32_t k = 0; k < m; ++k) a[static_cast<size_t>(i) * order + k] = c * xs[static_cast<size_t>(t) * m + k];
      a[static_cast<size_t>(i) * order + m] = residual(w, t) >= 0 ? 1.0 : -1.0;
      b[static_cast<size_t>(i)] = c * ys[static_cast<size_t>(t)];
    }
    std::vector<double> work(static_cast<size_t>(numLuWorkSize(order)) + 1);
    if (numLuSolve(a.data(), b.data(), order, 1, work.data(), 0) == LuStatus::kDone) {
      std::vector<double> exact(b.begin(), b.begin() + m);
      bool finite = true;
      for (double v : exact) finite = finite && !numIsNonFinite(v);
      if (finite && objective(exact) <= objective(w)) w = exact;
    }
  }
  for (double v : w)
    if (numIsNonFinite(v)) return CombineStatus::kNotEstimated;
  *weights = w;
  return CombineStatus::kDone;
}

}  // namespace

CombineStatus engCombineWeights(const CombineWeightInput& in, std::vector<double>* weights, int32_t* bad) {
  const int32_t m = static_cast<int32_t>(in.predicted.size());
  if (m <= 0) return CombineStatus::kNotEstimated;
  weights->assign(static_cast<size_t>(m), 1.0 / m);
  if (in.method == kWeightAverage) return CombineStatus::kDone;
  if (in.method == kWeightUserDef) {
    double sum = 0;
    for (int32_t k = 0; k < m; ++k) {
      double w = k < static_cast<int32_t>(in.user.size()) ? in.user[static_cast<size_t>(k)] : kMissing;
      if (numIsNonFinite(w) || w < 0) {
        if (bad) *bad = k;
        return CombineStatus::kWeightUnusable;
      }
      (*weights)[static_cast<size_t>(k)] = w;
      // Told before the sum overflows (the addition would trap).
      if (sum > std::numeric_limits<double>::max() - w) return CombineStatus::kWeightsOverflow;
      sum += w;
    }
    if (!(sum > 0)) return CombineStatus::kNotEstimated;
    for (double& w : *weights) w /= sum;
    return CombineStatus::kDone;
  }
  // The data-driven methods use the periods where the actual value and every member are known.
  std::vector<double> x, y;
  for (int32_t t = 0; t < in.n; ++t) {
    bool ok = in.actual && !numIsNonFinite(in.actual[t]);
    for (int32_t k = 0; ok && k < m; ++k) ok = !numIsNonFinite(in.predicted[static_cast<size_t>(k)][t]);
    if (!ok) continue;
    y.push_back(in.actual[t]);
    for (int32_t k = 0; k < m; ++k) x.push_back(in.predicted[static_cast<size_t>(k)][t]);
  }
  const int32_t n = static_cast<int32_t>(y.size());
  if (n < 1) return CombineStatus::kNotEstimated;
  std::vector<double> sse(static_cast<size_t>(m), 0.0);
  for (int32_t t = 0; t < n; ++t)
    for (int32_t k = 0; k < m; ++k) {
      double e = y[static_cast<size_t>(t)] - x[static_cast<size_t>(t) * m + k];
      sse[static_cast<size_t>(k)] += e * e;
    }
  auto normalise = [&]() -> CombineStatus {
    double sum = 0;
    for (double w : *weights) sum += w;
    if (!(sum > 0) || numIsNonFinite(sum)) return CombineStatus::kNotEstimated;
    for (double& w : *weights) w /= sum;
    return CombineStatus::kDone;
  };
  switch (in.method) {
    case kWeightRmse: {
      // Inverse root mean squared errors; members that fit exactly share the whole weight.
      bool exact = false;
      for (double s : sse) exact = exact || s == 0;
      for (int32_t k = 0; k < m; ++k) {
        double s = sse[static_cast<size_t>(k)];
        (*weights)[static_cast<size_t>(k)] = exact ? (s == 0 ? 1.0 : 0.0) : 1.0 / std::sqrt(s / n);
      }
      return normalise();
    }
    case kWeightRank: {
      // The best member (smallest error) gets m, the worst 1; tied members share their ranks.
      for (int32_t k = 0; k < m; ++k) {
        double below = 0, tied = 0;
        for (int32_t j = 0; j < m; ++j) {
          if (sse[static_cast<size_t>(j)] > sse[static_cast<size_t>(k)]) below += 1;
          else if (sse[static_cast<size_t>(j)] == sse[static_cast<size_t>(k)]) tied += 1;
        }
        (*weights)[static_cast<size_t>(k)] = below + (tied + 1) / 2;
      }
      return normalise();
    }
    case kWeightAicc: {
      const AiccOptions* o = in.options && in.options->methodOptionsKind == kMethodOptionsAicc
                                 ? static_cast<const AiccOptions*>(in.options->methodOptions)
                                 : nullptr;
      const double lambda = o && !numIsNonFinite(o->lambda) && o->lambda > 0 ? o->lambda : 1.0;
      std::vector<double> aicc(static_cast<size_t>(m), kMissing);
      double best = kMissing;
      for (int32_t k = 0; k < m; ++k) {
        const double p = k < static_cast<int32_t>(in.parameters.size()) ? std::max(0, in.parameters[static_cast<size_t>(k)]) : 0;
        const double s = sse[static_cast<size_t>(k)];
        // No corrected criterion without a residual degree of freedom: the member is left out.
        if (n - p - 1 <= 0 || !(s > 0)) continue;
        double a = n * std::log(s / n) + 2 * p + 2 * p * (p + 1) / (n - p - 1);
        aicc[static_cast<size_t>(k)] = a;
        if (numIsNonFinite(best) || a < best) best = a;
      }
      if (numIsNonFinite(best)) return CombineStatus::kNotEstimated;
      std::vector<int32_t> order;
      for (int32_t k = 0; k < m; ++k)
        if (!numIsNonFinite(aicc[static_cast<size_t>(k)])) order.push_back(k);
      std::stable_sort(order.begin(), order.end(),
                       [&](int32_t a, int32_t b) { return aicc[static_cast<size_t>(a)] < aicc[static_cast<size_t>(b)]; });
      size_t keep = order.size();
      const int32_t select = o ? o->select : 0;
      const double value = o ? o->value : kMissing;
      // A count or percentage beyond what it can be is refused before it reaches an integer.
      if ((select == 3 && !numIsNonFinite(value) && value > kInt32MaxDouble) ||
          (select == 2 && !numIsNonFinite(value) && value > 100))
        return CombineStatus::kSelectUnusable;
      if (select == 3 && !numIsNonFinite(value) && value >= 1) keep = std::min(keep, static_cast<size_t>(value));
      if (select == 2 && !numIsNonFinite(value) && value > 0)
        keep = std::min(keep, std::max<size_t>(1, static_cast<size_t>(std::ceil(value / 100.0 * m - 1e-9))));
      weights->assign(static_cast<size_t>(m), 0.0);
      for (size_t i = 0; i < keep; ++i) {
        const int32_t k = order[i];
        // A weight below the smallest double is 0: the product is not formed when it would
        // overflow (a lambda of 1e308 leaves the best member the whole weight).
        const double half = 0.5 * (aicc[static_cast<size_t>(k)] - best);
        (*weights)[static_cast<size_t>(k)] = half > 0 && std::log(lambda) + std::log(half) > std::log(800.0) ? 0.0 : std::exp(-lambda * half);
      }
      if (normalise() != CombineStatus::kDone) return CombineStatus::kNotEstimated;
      if (select == 1 && !numIsNonFinite(value) && value > 0) {
        // Members below the weight bound drop out; the best always stays.
        for (size_t i = 1; i < order.size(); ++i)
          if ((*weights)[static_cast<size_t>(order[i])] < value) (*weights)[static_cast<size_t>(order[i])] = 0;
        return normalise();
      }
      return CombineStatus::kDone;
    }
    case kWeightOls:
    case kWeightErls:
    case kWeightNrls:
    case kWeightNerls: {
      const bool sumOne = in.method == kWeightErls || in.method == kWeightNerls;
      const bool positive = in.method == kWeightNrls || in.method == kWeightNerls;
      if (n < m + (sumOne ? 0 : 1) - 1 || n < 2) return CombineStatus::kNotEstimated;
      std::vector<int32_t> all(static_cast<size_t>(m));
      for (int32_t k = 0; k < m; ++k) all[static_cast<size_t>(k)] = k;
      double s = 0;
      if (!positive)
        return leastSquares(x, y, n, m, all, sumOne, weights, &s) ? CombineStatus::kDone : CombineStatus::kNotEstimated;
      // Non-negative weights: the optimum is the least-squares fit on its own support, so the
      // best feasible fit over the supports is the solution (members are few).
      if (m > 16) return CombineStatus::kNotEstimated;
      double bestSse = kMissing;
      std::vector<double> w, bestW;
      for (uint32_t mask = 1; mask < (1u << m); ++mask) {
        std::vector<int32_t> cols;
        for (int32_t k = 0; k < m; ++k)
          if (mask & (1u << k)) cols.push_back(k);
        if (!leastSquares(x, y, n, m, cols, sumOne, &w, &s)) continue;
        bool feasible = true;
        for (int32_t k : cols) feasible = feasible && w[static_cast<size_t>(k)] >= 0;
        if (feasible && (numIsNonFinite(bestSse) || s < bestSse - 1e-12 * (1 + s))) {
          bestSse = s;
          bestW = w;
        }
      }
      if (bestW.empty()) return CombineStatus::kNotEstimated;
      *weights = bestW;
      return CombineStatus::kDone;
    }
    case kWeightLad: {
      // Least absolute (scaled) errors, the L1 analogue of OLS: iteratively reweighted least
      // squares, then the exact vertex through the m smallest residuals when it is no worse.
      const LadOptions* o = in.options && in.options->methodOptionsKind == kMethodOptionsLad
                                ? static_cast<const LadOptions*>(in.options->methodOptions)
                                : nullptr;
      if (o && o->objType != 0 && o->objType != 1) return CombineStatus::kNotProvided;
      const bool minimax = o && o->objType == 1;
      const int32_t errType = o ? o->errType : 0;
      // Scale of each period: 1; 1/|y| for APE; 1/|y - previous y| for RAE (the random walk's error).
      std::vector<double> xs, ys, scale;
      double previous = kMissing;
      int32_t row = 0;
      for (int32_t t = 0; t < in.n; ++t) {
        const double a = in.actual ? in.actual[t] : kMissing;
        bool ok = !numIsNonFinite(a);
        for (int32_t k = 0; ok && k < m; ++k) ok = !numIsNonFinite(in.predicted[static_cast<size_t>(k)][t]);
        double c = 1;
        if (errType == 1) c = ok && a != 0 ? 1 / std::fabs(a) : kMissing;
        if (errType == 2) c = ok && !numIsNonFinite(previous) && a != previous ? 1 / std::fabs(a - previous) : kMissing;
        if (!numIsNonFinite(a)) previous = a;
        if (!ok || numIsNonFinite(c)) continue;
        ys.push_back(a);
        for (int32_t k = 0; k < m; ++k) xs.push_back(in.predicted[static_cast<size_t>(k)][t]);
        scale.push_back(c);
        ++row;
      }
      const int32_t rows = row;
      if (rows < m + 1) return CombineStatus::kNotEstimated;
      auto objective = [&](const std::vector<double>& w) {
        double s = 0;
        for (int32_t t = 0; t < rows; ++t) {
          double e = ys[static_cast<size_t>(t)];
          for (int32_t k = 0; k < m; ++k) e -= w[static_cast<size_t>(k)] * xs[static_cast<size_t>(t) * m + k];
          const double v = scale[static_cast<size_t>(t)] * std::fabs(e);
          s = minimax ? std::max(s, v) : s + v;
        }
        return s;
      };
      std::vector<int32_t> all(static_cast<size_t>(m));
      for (int32_t k = 0; k < m; ++k) all[static_cast<size_t>(k)] = k;
      std::vector<double> w, sx(xs.size()), sy(ys.size());
      double sse = 0;
      for (int32_t t = 0; t < rows; ++t) {
        sy[static_cast<size_t>(t)] = scale[static_cast<size_t>(t)] * ys[static_cast<size_t>(t)];
        for (int32_t k = 0; k < m; ++k)
          sx[static_cast<size_t>(t) * m + k] = scale[static_cast<size_t>(t)] * xs[static_cast<size_t>(t) * m + k];
      }
      if (!leastSquares(sx, sy, rows, m, all, false, &w, &sse)) return CombineStatus::kNotEstimated;
      if (minimax) return minimaxWeights(xs, ys, scale, rows, m, objective, weights);
      for (int32_t iteration = 0; iteration < 200; ++iteration) {
        for (int32_t t = 0; t < rows; ++t) {
          double e = ys[static_cast<size_t>(t)];
          for (int32_t k = 0; k < m; ++k) e -= w[static_cast<size_t>(k)] * xs[static_cast<size_t>(t) * m + k];
          const double r = std::sqrt(scale[static_cast<size_t>(t)] / std::max(std::fabs(e), 1e-10 * (1 + std::fabs(ys[static_cast<size_t>(t)]))));
          sy[static_cast<size_t>(t)] = r * ys[static_cast<size_t>(t)];
          for (int32_t k = 0; k < m; ++k) sx[static_cast<size_t>(t) * m + k] = r * xs[static_cast<size_t>(t) * m + k];
        }
        std::vector<double> next;
        if (!leastSquares(sx, sy, rows, m, all, false, &next, &sse)) break;
        double change = 0;
        for (int32_t k = 0; k < m; ++k) change = std::max(change, std::fabs(next[static_cast<size_t>(k)] - w[static_cast<size_t>(k)]));
        w = next;
        if (change < 1e-13) break;
      }
      // The solution passes through m periods exactly: solve through the m smallest residuals.
      std::vector<std::pair<double, int32_t>> residuals;
      for (int32_t t = 0; t < rows; ++t) {
        double e = ys[static_cast<size_t>(t)];
        for (int32_t k = 0; k < m; ++k) e -= w[static_cast<size_t>(k)] * xs[static_cast<size_t>(t) * m + k];
        residuals.push_back({std::fabs(e), t});
      }
      std::sort(residuals.begin(), residuals.end());
      std::vector<double> a(static_cast<size_t>(m) * m), b(static_cast<size_t>(m));
      for (int32_t i = 0; i < m; ++i) {
        const int32_t t = residuals[static_cast<size_t>(i)].second;
        b[static_cast<size_t>(i)] = ys[static_cast<size_t>(t)];
        for (int32_t k = 0; k < m; ++k) a[static_cast<size_t>(i) * m + k] = xs[static_cast<size_t>(t) * m + k];
      }
      std::vector<double> work(static_cast<size_t>(numLuWorkSize(m)) + 1);
      if (numLuSolve(a.data(), b.data(), m, 1, work.data(), 0) == LuStatus::kDone && objective(b) <= objective(w))
        w = b;
      for (double v : w)
        if (numIsNonFinite(v)) return CombineStatus::kNotEstimated;
      *weights = w;
      return CombineStatus::kDone;
    }
    default:
      return CombineStatus::kNotProvided;
  }
}

CombineStatus engCombineEncompass(const CombineWeightInput& in, int32_t test, double alpha,
                                  std::vector<uint8_t>* keep) {
  const int32_t m = static_cast<int32_t>(in.predicted.size());
  keep->assign(static_cast<size_t>(m), 1);
  if (test == 0 || m < 2) return CombineStatus::kDone;
  if (test != 1 && test != 2) return CombineStatus::kNotProvided;
  if (numIsNonFinite(alpha) || !(alpha > 0 && alpha < 1)) alpha = 0.05;
  // Errors over the periods where the actual value and every member are known.
  std::vector<std::vector<double>> e(static_cast<size_t>(m));
  for (int32_t t = 0; t < in.n; ++t) {
    bool ok = in.actual && !numIsNonFinite(in.actual[t]);
    for (int32_t k = 0; ok && k < m; ++k) ok = !numIsNonFinite(in.predicted[static_cast<size_t>(k)][t]);
    if (!ok) continue;
    for (int32_t k = 0; k < m; ++k) e[static_cast<size_t>(k)].push_back(in.actual[t] - in.predicted[static_cast<size_t>(k)][t]);
  }
  const int32_t n = static_cast<int32_t>(e[0].size());
  if (n < 3) return CombineStatus::kNotEstimated;
  int32_t best = 0;
  double bestSse = kMissing;
  for (int32_t k = 0; k < m; ++k) {
    double s = 0;
    for (double v : e[static_cast<size_t>(k)]) s += v * v;
    if (numIsNonFinite(bestSse) || s < bestSse) {
      bestSse = s;
      best = k;
    }
  }
  const std::vector<double>& eb = e[static_cast<size_t>(best)];
  for (int32_t k = 0; k < m; ++k) {
    if (k == best) continue;
    const std::vector<double>& ek = e[static_cast<size_t>(k)];
    double stat = kMissing;
    if (test == 1) {
      // Harvey-Leybourne-Newbold: d = (eb - ek) eb, its mean over its standard error, with the
      // small-sample factor for one-step forecasts.
      double mean = 0, var = 0;
      for (int32_t t = 0; t < n; ++t) mean += (eb[static_cast<size_t>(t)] - ek[static_cast<size_t>(t)]) * eb[static_cast<size_t>(t)];
      mean /= n;
      for (int32_t t = 0; t < n; ++t) {
        double d = (eb[static_cast<size_t>(t)] - ek[static_cast<size_t>(t)]) * eb[static_cast<size_t>(t)] - mean;
        var += d * d;
      }
      var /= n;
      if (var > 0) stat = mean / std::sqrt(var / n) * std::sqrt((n - 1.0) / n);
    } else {
      // Regression of eb on (eb - ek) through the origin; the t value of its slope.
      double sxy = 0, sxx = 0;
      for (int32_t t = 0; t < n; ++t) {
        double x = eb[static_cast<size_t>(t)] - ek[static_cast<size_t>(t)];
        sxy += x * eb[static_cast<size_t>(t)];
        sxx += x * x;
      }
      if (sxx > 0) {
        double lambda = sxy / sxx, rss = 0;
        for (int32_t t = 0; t < n; ++t) {
          double r = eb[static_cast<size_t>(t)] - lambda * (eb[static_cast<size_t>(t)] - ek[static_cast<size_t>(t)]);
          rss += r * r;
        }
        double se = std::sqrt(rss / (n - 1) / sxx);
        if (se > 0) stat = lambda / se;
      }
    }
    // One-sided: the member adds information when the statistic is large and positive.
    double p = 1;
    if (!numIsNonFinite(stat)) {
      double two = distStudentTProb(stat * stat, n - 1);
      if (two >= 0) p = stat > 0 ? two / 2 : 1 - two / 2;
    }
    if (!(p < alpha)) (*keep)[static_cast<size_t>(k)] = 0;
  }
  return CombineStatus::kDone;
}

namespace {

// The members that take part, in member order: each one's predictions and standard errors
// (from period 0), its position in the list and its number of estimated parameters.
struct TakingPart {
  std::vector<ExtArray> predicted, stdErrors;
  std::vector<int32_t> at, parameters;
  int32_t region = -1;  // periods every member forecasts (the shortest)
  int32_t fitEnd = 0, holdout = 0;
  ModelNode* reference = nullptr;  // the demand model the intermittent members agree with
  // The members' arrays as they were when each was fitted: a list or combination the tree
  // shares may be fitted again by a later member (a list that selects it), which releases
  // the model the first member's arrays belong to.
  std::vector<std::vector<double>> kept;

  size_t size() const { return at.size(); }
  // Member k takes no part after all.
  void drop(ModelNode* node, size_t k) {
    node->used[at[k]] = 0;
    predicted.erase(predicted.begin() + static_cast<ptrdiff_t>(k));
    stdErrors.erase(stdErrors.begin() + static_cast<ptrdiff_t>(k));
    at.erase(at.begin() + static_cast<ptrdiff_t>(k));
    parameters.erase(parameters.begin() + static_cast<ptrdiff_t>(k));
  }
};

// The series' name for the messages ("Y" without a series).
int32_t seriesNameLength(const VariableRecord* v) { return v ? (v->name.length > 32 ? 32 : v->name.length) : 1; }
const char* seriesNameText(const VariableRecord* v) { return v ? v->name.text : "Y"; }

// Clears the node's last fit and takes the parent's settings. Failed: not a combination that
// can be fitted.
ModelFitStatus startFit(EngineRunState* run, ModelNode* node, const ModelNode* list, int32_t depth) {
  engReleaseFit(node);
  node->fitFailed = 1;
  node->statistic = kMissing;
  if (!node->combination || node->memberCount == 0 || depth > 64) return ModelFitStatus::kFailed;
  // The members are fitted under the parent's settings.
  node->criterion = list->criterion;
  node->holdout = list->holdout;
  node->holdoutPercent = list->holdoutPercent;
  node->alpha = list->alpha;
  if (!node->used) {
    node->used = static_cast<uint8_t*>(hostPoolAlloc(run->nodePool, node->memberCount, kPoolFlagsZero));
    if (!node->used) return ModelFitStatus::kNoMemory;
  }
  std::memset(node->used, 0, static_cast<size_t>(node->memberCount));
  return ModelFitStatus::kDone;
}

// The selection and the refit meet the same members: what they find wrong is told by the
// first fit of the combination for the series only.
bool toldAlready(const EngineRunState* run, const ModelNode* node) {
  return run->seriesSerial != 0 && node->warnedSerial == run->seriesSerial;
}

// The demand model that stands for an intermittent member (a demand model, a list that chose
// one, or a combination with intermittent members), or null.
ModelNode* referenceDemandModel(ModelNode* member) {
  for (int32_t depth = 0; member && depth <= 64; ++depth) {
    ModelNode* leaf = engLeafOf(member);
    if (!leaf) return nullptr;
    if (leaf->type == kModelIdm) return leaf;
    if (leaf->type != kModelCombination || !leaf->fit || !leaf->fit->model) return nullptr;
    auto* model = static_cast<CombinedModel*>(leaf->fit->model);
    if (!model->intermittent) return nullptr;
    member = model->reference;
  }
  return nullptr;
}

bool intermittentMember(ModelNode* member) {
  ModelNode* leaf = engLeafOf(member);
  if (!leaf) return false;
  if (leaf->type == kModelIdm) return true;
  return leaf->type == kModelCombination && leaf->fit && leaf->fit->model &&
         static_cast<CombinedModel*>(leaf->fit->model)->intermittent;
}

const ExtIdmResults* demandResults(const ModelNode* idm) {
  const ExtIdmResults* r = nullptr;
  if (!idm || !idm->fit || !idm->fit->model || !extSucceeded(idm->fit->model->getAttribute(kExtAttrResults, &r)))
    return nullptr;
  return r;
}

// Fits every member by its own family, in the candidate order (demand models first); those
// with a statistic and predictions take part, listed in member order. Once an intermittent
// member takes part, later members of the other families are not fitted (they model a series
// that is not intermittent), and each later intermittent member takes part only when its
// demand model agrees with the first one's (the same reference value).
ModelFitStatus fitMembers(EngineRunState* run, const VariableRecord* v, ModelNode* node, bool refit, int32_t depth,
                     EngMemberFit fitMember, TakingPart* part) {
  struct Taken {
    bool taken = false;
    ExtArray predicted{}, stdErrors{};
    int32_t parameters = 0;
  };
  std::vector<Taken> taken(static_cast<size_t>(node->memberCount));
  double referenceValue = kMissing;
  bool counted = false;
  for (int32_t k = 0; k < node->memberCount; ++k) {
    ModelNode* member = node->order ? node->order[k] : node->members[k];
    int32_t i = 0;
    while (i < node->memberCount && node->members[i] != member) ++i;
    if (i == node->memberCount) continue;
    if (member->type == kModelInactive) continue;  // fitted never: it forecasts nothing
    if (counted && member->type != kModelIdm && member->type != kModelList && member->type != kModelCombination) {
      engReleaseFit(member);
      member->statistic = kMissing;
      continue;
    }
    const ModelFitStatus r = fitMember(run, v, member, node, refit, depth);
    if (r == ModelFitStatus::kNoMemory) return ModelFitStatus::kNoMemory;
    if (r != ModelFitStatus::kDone) continue;
    ModelNode* leaf = engLeafOf(member);
    if (!leaf || !leaf->fit || !leaf->fit->model || numIsNonFinite(member->statistic)) continue;
    ExtArray p{}, s{};
    if (!extSucceeded(leaf->fit->model->resultArray(kExtResultPredicted, &p)) || p.start != 0 || !p.values) continue;
    if (!extSucceeded(leaf->fit->model->resultArray(kExtResultStdError, &s)) || s.start != 0) s = {};
    for (ExtArray* a : {&p, &s}) {
      if (!a->values) continue;
      part->kept.emplace_back(a->values, a->values + std::max(a->count, 0));
      a->values = part->kept.back().data();
    }
    if (intermittentMember(member)) {
      ModelNode* idm = referenceDemandModel(member);
      const ExtIdmResults* results = demandResults(idm);
      const double value = results ? results->referenceValue : kMissing;
      if (idm && results && numIsNonFinite(referenceValue)) {
        part->reference = idm;
        referenceValue = value;
      }
      if (!idm || numIsNonFinite(value) || value != referenceValue) {
        if (!toldAlready(run, node))
          engIssue(run, MSG762_FOR_SERIES_INTERMITTENT_DEMAND_MEMBER, seriesNameLength(v), seriesNameText(v),
                   nameTrimmed(member->name), member->name.text);
        continue;
      }
      counted = true;
    }
    Taken& t = taken[static_cast<size_t>(i)];
    t.taken = true;
    t.predicted = p;
    t.stdErrors = s;
    if (!extSucceeded(leaf->fit->model->getAttribute(kExtAttrParameterCount, &t.parameters))) t.parameters = 0;
    if (part->region < 0 || p.count < part->region) part->region = p.count;
    part->fitEnd = leaf->fit->fitEnd;
    part->holdout = leaf->fit->holdout;
  }
  for (int32_t i = 0; i < node->memberCount; ++i) {
    const Taken& t = taken[static_cast<size_t>(i)];
    if (!t.taken) continue;
    part->predicted.push_back(t.predicted);
    part->stdErrors.push_back(t.stdErrors);
    part->at.push_back(i);
    part->parameters.push_back(t.parameters);
    node->used[i] = 1;
  }
  return ModelFitStatus::kDone;
}

// Members missing too many predictions over the fit (MissPct) or the horizon (HorizonMissPct)
// take no part.
void screenMissing(const CombinationOptions* options, ModelNode* node, TakingPart* part) {
  const int32_t region = part->region;
  if (region <= 0 || (numIsNonFinite(options->missPct) && numIsNonFinite(options->horizonMissPct))) return;
  const int32_t end = std::min(part->fitEnd, region);
  for (size_t k = part->size(); k-- > 0;) {
    int32_t fitMissing = 0, horizonMissing = 0;
    for (int32_t t = 0; t < region; ++t) {
      bool missing = t >= part->predicted[k].count || numIsNonFinite(part->predicted[k].values[t]);
      if (missing) (t < end ? fitMissing : horizonMissing) += 1;
    }
    bool drop = (!numIsNonFinite(options->missPct) && end > 0 && 100.0 * fitMissing / end > options->missPct) ||
                (!numIsNonFinite(options->horizonMissPct) && region > end &&
                 100.0 * horizonMissing / (region - end) > options->horizonMissPct);
    if (drop) part->drop(node, k);
  }
}

// The combination's settings for this fit, after the restrictions of intermittent members.
struct CombineSettings {
  int32_t method, encompassTest, seMode;
};

// Intermittent-demand members forecast demand sizes at their own points: only the plain
// averages, no encompassing test and independent errors make sense for them (a note each).
void restrictForDemand(EngineRunState* run, const VariableRecord* v, const ModelNode* node, const TakingPart& part,
                       CombineSettings* s) {
  if (!part.reference) return;
  // Told by the first fit of the combination for the series only, as the settings stay so.
  auto note = [&](int32_t number) {
    if (!toldAlready(run, node))
      engIssue(run, 762, number, nameTrimmed(node->name), node->name.text, seriesNameLength(v), seriesNameText(v));
  };
  if (s->method != kWeightAverage && s->method != kWeightUserDef) {
    s->method = kWeightAverage;
    note(811);
  }
  if (s->encompassTest > 0) {
    s->encompassTest = 0;
    note(812);
  }
  if (s->seMode != 0) {
    s->seMode = 0;
    note(813);
  }
}

// The encompassing test leaves out members whose forecasts the best member's encompass.
void screenEncompassed(EngineRunState* run, ModelNode* node, double alpha, int32_t test, const double* actual,
                       int32_t weightEnd, TakingPart* part) {
  if (test <= 0 || part->size() < 2) return;
  CombineWeightInput in;
  in.actual = actual;
  in.n = weightEnd;
  for (const ExtArray& p : part->predicted) in.predicted.push_back(p.values);
  std::vector<uint8_t> keep;
  CombineStatus r = engCombineEncompass(in, test, alpha, &keep);
  if (r == CombineStatus::kNotProvided) {
    if (!toldAlready(run, node)) engIssue(run, MSG762_COMBINATION_DOES_NOT_PROVIDE, nameTrimmed(node->name), node->name.text, "DSEP");
  } else if (r == CombineStatus::kDone) {
    for (size_t k = keep.size(); k-- > 0;)
      if (!keep[k]) part->drop(node, k);
  }
}

// The weights of the members taking part, estimated over the fit periods. 0; 1 the
// combination failed (told).
ModelFitStatus estimateWeights(EngineRunState* run, const VariableRecord* v, ModelNode* node, const ModelNode* list,
                               int32_t method, const double* actual, int32_t weightEnd, TakingPart* part,
                               std::vector<double>* weights) {
  const CombinationOptions* options = node->combination;
  CombineWeightInput in;
  in.method = method;
  in.options = options;
  in.actual = actual;
  in.n = weightEnd;
  in.parameters = part->parameters;
  for (size_t k = 0; k < part->size(); ++k) {
    in.predicted.push_back(part->predicted[k].values);
    const int32_t at = part->at[k];
    in.user.push_back(options->weights && at < options->weightCount ? options->weights[at] : kMissing);
  }
  int32_t bad = -1;
  CombineStatus r = engCombineWeights(in, weights, &bad);
  if (r == CombineStatus::kWeightUnusable) {
    const ModelNode* member = node->members[part->at[static_cast<size_t>(bad)]];
    engIssue(run, MSG762_MEMBER_COMBINATION_CANNOT_COMBINED_TAKES, nameTrimmed(member->name), member->name.text);
    return ModelFitStatus::kFailed;
  }
  if (r == CombineStatus::kNotProvided) {
    engIssue(run, MSG762_COMBINATION_WEIGHTS_MEMBERS_WHICH_BUILD, nameTrimmed(node->name), node->name.text, selWeightMethodName(method));
    return ModelFitStatus::kFailed;
  }
  // The list's document cannot be used as it stands: an error naming it, the list and the
  // series; the list's other models still compete.
  const int32_t listLength = list ? nameTrimmed(list->name) : 0;
  const char* listText = list ? list->name.text : "";
  if (r == CombineStatus::kWeightsOverflow) {
    engIssue(run, MSG762_COMBINATION_LIST_CANNOT_USED_FOR, nameTrimmed(node->name), node->name.text, listLength,
                   listText, seriesNameLength(v), seriesNameText(v));
    return ModelFitStatus::kFailed;
  }
  if (r == CombineStatus::kSelectUnusable) {
    const AiccOptions* o = static_cast<const AiccOptions*>(options->methodOptions);
    const bool count = o->select == 3;
    engIssue(run, MSG762_COMBINATION_LIST_CANNOT_USED_FOR_221, nameTrimmed(node->name), node->name.text,
                   listLength, listText, seriesNameLength(v), seriesNameText(v), o->value,
                   count ? "BESTN count" : "BESTPCT percentage", count ? "2147483647" : "100");
    return ModelFitStatus::kFailed;
  }
  if (r != CombineStatus::kDone) {
    engIssue(run, MSG762_COMBINATION_CANNOT_ESTIMATE_WEIGHTS_FOR, nameTrimmed(node->name), node->name.text, seriesNameLength(v), seriesNameText(v));
    return ModelFitStatus::kFailed;
  }
  // Members the selecting methods gave no weight take no part.
  if (method == kWeightAicc || method == kWeightNrls || method == kWeightNerls) {
    for (size_t k = weights->size(); k-- > 0;) {
      if ((*weights)[k] != 0) continue;
      weights->erase(weights->begin() + static_cast<ptrdiff_t>(k));
      part->drop(node, k);
    }
  }
  return ModelFitStatus::kDone;
}

// ESTCORR: the correlations of the members' errors over the fit periods (flat, used x used);
// DIAG: the identity.
std::vector<double> errorCorrelations(const TakingPart& part, const double* actual, int32_t weightEnd, bool estimate) {
  const size_t used = part.size();
  std::vector<double> corr(used * used, 0.0);
  for (size_t i = 0; i < used; ++i) corr[i * used + i] = 1.0;
  if (!estimate) return corr;
  for (size_t i = 0; i < used; ++i)
    for (size_t j = i + 1; j < used; ++j) {
      double si = 0, sj = 0, sii = 0, sjj = 0, sij = 0, c = 0;
      for (int32_t t = 0; t < weightEnd; ++t) {
        double a = actual[t], pi = part.predicted[i].values[t], pj = part.predicted[j].values[t];
        if (numIsNonFinite(a) || numIsNonFinite(pi) || numIsNonFinite(pj)) continue;
        double ei = a - pi, ej = a - pj;
        si += ei; sj += ej; sii += ei * ei; sjj += ej * ej; sij += ei * ej; c += 1;
      }
      double r = 0;
      if (c > 1) {
        double vi = sii - si * si / c, vj = sjj - sj * sj / c;
        if (vi > 0 && vj > 0) r = (sij - si * sj / c) / std::sqrt(vi * vj);
      }
      corr[i * used + j] = corr[j * used + i] = std::max(-1.0, std::min(1.0, r));
    }
  return corr;
}

// The combined forecasts of every period with their standard errors and limits, and each
// member's share of them. A period a member has no forecast for is missing, or (RESCALE) the
// other members' weights are rescaled.
void combineForecasts(CombinedModel* model, const TakingPart& part, const std::vector<double>& weights,
                      const std::vector<double>& corr, bool rescale, double z) {
  const size_t used = part.size();
  const int32_t region = model->region;
  const bool regression = model->regression;
  auto valueAt = [](const ExtArray& a, int32_t t) { return a.values && t < a.count ? a.values[t] : kMissing; };
  model->parts.assign(used, std::vector<double>(static_cast<size_t>(region), kMissing));
  model->partStdErrors = model->parts;
  for (int32_t t = 0; t < region; ++t) {
    double sum = 0, variance = 0, weight = 0;
    bool complete = true, seComplete = true;
    for (size_t k = 0; k < used; ++k) {
      double p = valueAt(part.predicted[k], t);
      if (numIsNonFinite(p)) {
        complete = false;
        continue;
      }
      double s = valueAt(part.stdErrors[k], t);
      sum += weights[k] * p;
      weight += weights[k];
      if (numIsNonFinite(s)) seComplete = false;
      for (size_t j = 0; j < used && !numIsNonFinite(s); ++j) {
        double pj = valueAt(part.predicted[j], t);
        double sj = valueAt(part.stdErrors[j], t);
        if (numIsNonFinite(pj) || numIsNonFinite(sj)) continue;
        variance += weights[k] * weights[j] * corr[k * used + j] * s * sj;
      }
    }
    if (!complete && !rescale) continue;
    if (!regression && !(weight > 0)) continue;
    const double p = regression ? sum : sum / weight;
    model->arrays[kExtResultPredicted][static_cast<size_t>(t)] = p;
    for (size_t k = 0; k < used; ++k) {
      const double pk = valueAt(part.predicted[k], t);
      if (numIsNonFinite(pk)) continue;
      const double share = weights[k] / (regression ? 1.0 : weight);
      model->parts[k][static_cast<size_t>(t)] = share * pk;
      const double sk = valueAt(part.stdErrors[k], t);
      if (!numIsNonFinite(sk)) model->partStdErrors[k][static_cast<size_t>(t)] = std::fabs(share) * sk;
    }
    const double a = model->actual[static_cast<size_t>(t)];
    if (!numIsNonFinite(a)) model->arrays[kExtResultError][static_cast<size_t>(t)] = a - p;
    if (seComplete) {
      // DIAG takes the member errors as independent; ESTCORR uses their fit correlations.
      const double se = std::sqrt(std::max(0.0, variance)) / (regression ? 1.0 : weight);
      model->arrays[kExtResultStdError][static_cast<size_t>(t)] = se;
      model->arrays[kExtResultUpper][static_cast<size_t>(t)] = p + z * se;
      model->arrays[kExtResultLower][static_cast<size_t>(t)] = p - z * se;
    }
  }
}

// A transformation code no family gives: the members are not transformed alike.
constexpr int32_t kTransformUnknown = 99;

// The combination's model information from the members taking part: a flag (season, trend,
// inputs, ...) is set when some member's is; the transformation is the members' own when they
// all have the same one, else unknown.
void setModelInformation(CombinedModel* model, const ModelNode* node, const TakingPart& part) {
  model->flags = 0;
  model->transform = 0;
  for (size_t k = 0; k < part.size(); ++k) {
    ModelNode* leaf = engLeafOf(node->members[part.at[k]]);
    ExtensionModel* m = leaf && leaf->fit ? leaf->fit->model : nullptr;
    if (!m) continue;
    int32_t flags = 0;
    const int32_t attribute = leaf->type == kModelUcm     ? kExtAttrUcmModelFlags
                              : leaf->type == kModelArima ? kExtAttrArimaModelFlags
                                                          : kExtAttrFlags;
    if (!extSucceeded(m->getAttribute(attribute, &flags))) flags = 0;
    model->flags |= flags & (kExtFlagSeasonal | kExtFlagTrend);
    const int32_t transform = engModelTransform(leaf->type, m);
    if (k == 0) model->transform = transform;
    else if (transform != model->transform) model->transform = kTransformUnknown;
  }
}

// One WEIGHT estimate per member taking part, with the member's name for the snapshot and
// the components.
void addWeightEstimates(CombinedModel* model, const ModelNode* node, const TakingPart& part,
                        const std::vector<double>& weights) {
  for (size_t k = 0; k < part.size(); ++k) {
    const ModelNode* member = node->members[part.at[k]];
    ExtEstimateRecord e{};
    for (ExtName32* n : {&e.dataSetVariable, &e.modelVariable, &e.variableType, &e.component, &e.tableComponent,
                         &e.componentModel, &e.parameter, &e.transformation})
      setName(n, "", 0);
    setName(&e.component, member->name.text, nameTrimmed(member->name));
    setName(&e.tableComponent, member->name.text, nameTrimmed(member->name));
    setName(&e.parameter, "WEIGHT", 6);
    setName(&e.variableType, "DEPENDENT", 9);
    setName(&e.modelVariable, "Y", 1);
    const char* transform = engTransformName(model->transform);
    setName(&e.transformation, transform, static_cast<int32_t>(std::strlen(transform)));
    e.estimate = weights[k];
    e.standardError = e.tValue = e.pValue = kMissing;
    model->estimates.push_back(e);
    model->memberAt.push_back(part.at[k]);
    model->weights.push_back(weights[k]);
    model->partNames.emplace_back(member->name.text, static_cast<size_t>(nameTrimmed(member->name)));
    model->wideNames.emplace_back(model->partNames.back().begin(), model->partNames.back().end());
  }
}

// The combination's selection statistic: the criterion over the hold-out, else over the fit;
// a selection fit writes its OUTSTATSELECT= row and prints it as a candidate. Failed: no
// statistic.
ModelFitStatus scoreCombination(EngineRunState* run, const VariableRecord* v, ModelNode* node, const ModelNode* list,
                           CombinedModel* model, bool refit) {
  const int32_t holdout = model->holdout;
  const int32_t from = holdout > 0 ? model->fitEnd : 0;
  const int32_t n = holdout > 0 ? std::min(holdout, model->region - model->fitEnd) : model->fitEnd;
  double statistic = kMissing;
  if (n > 0) {
    std::vector<double> work(static_cast<size_t>(n));
    if (fitStatistic(kMissing, model->actual.data() + from, model->arrays[0].data() + from, n, 0,
                     node->criterion > 0 ? node->criterion : kFitRmse, work.data(), &statistic) < FitStatus::kDone)
      statistic = kMissing;
  }
  node->fit->statistic = node->statistic = statistic;
  node->fitFailed = numIsNonFinite(statistic) ? 1 : 0;
  if (!refit && v && n > 0) {
    // The candidate's row holds what the selection compared: the periods the statistic was
    // taken over, per period as every candidate's (a demand combination's too).
    FitStatisticsRecord stats{};
    if (engSelectStatWanted(run) &&
        fitRecordFilled(fitStatisticsCompute(kMissing, model->actual.data() + from, model->arrays[0].data() + from, n, 0,
                                             &stats)) &&
        engWriteSelectStatRow(run, v, holdout > 0 ? "FORECAST" : "FIT", &list->name, &node->name, &stats) ==
            StepStatus::kNoMemory)
      return ModelFitStatus::kNoMemory;
    if (!node->fitFailed) engPrintCandidate(run, const_cast<VariableRecord*>(v), node, model, holdout);
  }
  return node->fitFailed ? ModelFitStatus::kFailed : ModelFitStatus::kDone;
}

// The weights of the combination's input-estimates rows (its WEIGHT rows, by member name);
// false unless they give one for every member taking part.
constexpr double kMaxRowWeight = 1e6;

bool weightsFromRows(EngineRunState* run, const VariableRecord* v, const ModelNode* node, const ModelNode* list,
                     const TakingPart& part, int32_t method, std::vector<double>* weights, bool* refused) {
  if (!v || !run->inputRowIndex || engInputRowsFind(run, v, &node->name, &list->name) != InputIndexStatus::kDone)
    return false;
  std::vector<double> w(part.size(), kMissing);
  InputRowEntry* cursor = nullptr;
  const uint8_t* image = nullptr;
  auto text = [&](int32_t offset, int32_t* length) {
    const char* t = reinterpret_cast<const char*>(image + offset + 2);
    *length = static_cast<int32_t>(strTrimLength(t, 32));
    return t;
  };
  for (int32_t guard = 0; guard < 1000000; ++guard) {
    InputRowEntry* before = cursor;
    if (engInputRowsNext(run, &cursor, &image) != InputIndexStatus::kDone || !image || cursor == before) break;
    int32_t parmLength = 0, componentLength = 0;
    const char* parm = text(kInRowParm, &parmLength);
    const char* component = text(kInRowComponent, &componentLength);
    if (!strEqualNoCase(parm, parmLength, "WEIGHT", 6)) continue;
    double estimate;
    std::memcpy(&estimate, image + kInRowEst, 8);
    for (size_t k = 0; k < part.size(); ++k) {
      const Name32& name = node->members[part.at[k]]->name;
      if (strEqualNoCase(component, componentLength, name.text, nameTrimmed(name))) w[k] = estimate;
    }
  }
  for (double x : w)
    if (numIsNonFinite(x)) return false;
  // A weight edited past any a combination fits is refused by its row: the products it would
  // enter overflow.
  for (size_t k = 0; k < part.size(); ++k) {
    if (std::fabs(w[k]) <= kMaxRowWeight) continue;
    const Name32& name = node->members[part.at[k]]->name;
    engIssue(run, MSG762_INPUT_ESTIMATES_GIVE_MEMBER_COMBINATION, nameTrimmed(name), name.text, nameTrimmed(node->name),
             node->name.text, w[k], seriesNameLength(v), seriesNameText(v));
    *refused = true;
    return false;
  }
  // Only a regression's weights may fall below 0: the other methods' weights share the
  // forecast out, and a negative one is no weight they could have given.
  const bool regression = (method >= kWeightOls && method <= kWeightNerls) || method == kWeightLad;
  for (size_t k = 0; k < part.size() && !regression; ++k) {
    if (w[k] >= 0) continue;
    const Name32& name = node->members[part.at[k]]->name;
    engIssue(run, MSG762_INPUT_ESTIMATES_GIVE_MEMBER_COMBINATION_9001, nameTrimmed(name), name.text, nameTrimmed(node->name),
             node->name.text, w[k], seriesNameLength(v), seriesNameText(v), selWeightMethodName(method));
    *refused = true;
    return false;
  }
  *weights = w;
  return true;
}

ModelFitStatus fitBody(EngineRunState* run, const VariableRecord* v, ModelNode* node, const ModelNode* list, bool refit,
                  int32_t depth, EngMemberFit fitMember, int32_t mode) {
  if (ModelFitStatus r = startFit(run, node, list, depth); r != ModelFitStatus::kDone) return r;
  const CombinationOptions* options = node->combination;
  TakingPart part;
  if (fitMembers(run, v, node, refit, depth, fitMember, &part) == ModelFitStatus::kNoMemory) return ModelFitStatus::kNoMemory;
  screenMissing(options, node, &part);
  if (part.size() == 0 || part.region <= 0) {
    engIssue(run, MSG762_COMBINATION_NO_MEMBER_FORECASTS_FOR, nameTrimmed(node->name), node->name.text, seriesNameLength(v), seriesNameText(v));
    return ModelFitStatus::kFailed;
  }
  const int32_t region = part.region;
  // The weights are estimated over the fit periods only; the hold-out judges them.
  const double* actual = run->seriesUnadjusted ? run->seriesUnadjusted : run->seriesValues;
  const int32_t weightEnd = std::min(std::min(part.fitEnd, region), run->rangeFitEnd);
  CombineSettings settings{options->weightMethod, options->encompassTest, options->stderrMode == 1 ? 1 : 0};
  restrictForDemand(run, v, node, part, &settings);
  const int32_t method = settings.method;
  if (method < kWeightAverage || method > kWeightLad) {
    engIssue(run, MSG762_COMBINATION_WEIGHTS_MEMBERS_WHICH_BUILD, nameTrimmed(node->name), node->name.text, selWeightMethodName(method));
    return ModelFitStatus::kFailed;
  }
  std::vector<double> weights;
  // A forecast from input estimates takes the weights as the rows give them, members and all;
  // an update estimates them again from the updated members (the rows' weights only tell
  // whether the rows describe this combination).
  const bool withRows = refit && (mode == 2 || mode == 3);
  bool rowRefused = false;
  const bool rowsDescribe = withRows && weightsFromRows(run, v, node, list, part, method, &weights, &rowRefused);
  if (withRows && !rowsDescribe && !rowRefused)
    engIssue(run, MSG762_INPUT_ESTIMATES_DO_NOT_DESCRIBE, nameTrimmed(node->name), node->name.text, seriesNameLength(v),
             seriesNameText(v), engByGroupClause(run).c_str());
  const bool fromRows = rowsDescribe && mode == 3;
  if (!fromRows) {
    screenEncompassed(run, node, options->encompassAlpha, settings.encompassTest, actual, weightEnd, &part);
    if (estimateWeights(run, v, node, list, method, actual, weightEnd, &part, &weights) != ModelFitStatus::kDone)
      return ModelFitStatus::kFailed;
  }

  auto* model = new CombinedModel();
  auto* fit = static_cast<EngFittedModel*>(hostPoolAlloc(run->nodePool, sizeof(EngFittedModel), kPoolFlagsZero));
  if (!fit) {
    model->destroy();
    return ModelFitStatus::kNoMemory;
  }
  fit->model = model;
  node->fit = fit;
  // The regression weights need not sum to one: no rescaling over missing members.
  model->regression = (method >= kWeightOls && method <= kWeightNerls) || method == kWeightLad;
  model->region = region;
  model->fitEnd = std::min(part.fitEnd, region);
  model->holdout = part.holdout;
  model->seMode = settings.seMode;
  const int32_t known = std::min(region, refit ? run->rangeFitEnd + run->rangeBack : run->rangeFitEnd);
  model->actual.assign(static_cast<size_t>(region), kMissing);
  for (int32_t i = 0; i < known; ++i) model->actual[static_cast<size_t>(i)] = actual[i];
  for (auto& a : model->arrays) a.assign(static_cast<size_t>(region), kMissing);
  std::vector<double> corr = errorCorrelations(part, actual, weightEnd, model->seMode == 1);
  if (model->seMode == 1) model->correlations = corr;
  const double alpha = numIsNonFinite(node->alpha) ? 0.05 : node->alpha;
  const bool rescale = options->missingMode == 2 && !model->regression;
  combineForecasts(model, part, weights, corr, rescale, distNormalQuantile(1 - alpha / 2));
  if (const ExtIdmResults* demand = demandResults(part.reference); demand && demand->demandSeries) {
    const ExtIdmDemandSeries& d = *demand->demandSeries;
    const int32_t points = std::max(0, std::min(d.pointCount, demand->finalState));
    model->intermittent = true;
    model->reference = part.reference;
    model->demandCount = demand->demandCount;
    model->extraCount = demand->extraCount;
    model->holdoutCount = demand->holdoutCount;
    model->base = numIsNonFinite(d.base) ? 0 : d.base;
    if (d.intervals) model->intervals.assign(d.intervals, d.intervals + points);
    if (d.values) model->sizes.assign(d.values, d.values + points);
  }
  setModelInformation(model, node, part);
  addWeightEstimates(model, node, part, weights);
  fit->values = known;
  fit->fitEnd = model->fitEnd;
  fit->region = region;
  fit->holdout = part.holdout;
  return scoreCombination(run, v, node, list, model, refit);
}

void releaseMembers(ModelNode* node) {
  for (int32_t i = 0; i < node->memberCount; ++i) {
    ModelNode* m = node->members[i];
    if (m && (m->type == kModelList || m->type == kModelCombination)) releaseMembers(m);
    engReleaseFit(m);
  }
  engReleaseFit(node);
}

}  // namespace

ModelFitStatus engFitCombination(EngineRunState* run, const VariableRecord* v, ModelNode* node, const ModelNode* list,
                            bool refit, int32_t depth, EngMemberFit fitMember, int32_t mode) {
  // A candidate that failed keeps no model, nor do its members: no later release of the
  // chosen tree would reach them.
  // The combination's own arithmetic (weights from the document's or the input estimates'
  // numbers) runs under the fit's recovery: a trap ends this combination alone, told by name.
  ModelFitStatus r = ModelFitStatus::kFailed;
  const EngFitCall call = engGuardedFitCall(run, node, seriesNameText(v), seriesNameLength(v), [&] {
    r = fitBody(run, v, node, list, refit, depth, fitMember, mode);
    return ExtStatus::kOk;
  });
  if (call.trapped) r = ModelFitStatus::kFailed;
  node->warnedSerial = run->seriesSerial;
  if (r != ModelFitStatus::kDone) releaseMembers(node);
  return r;
}

int32_t engCombinationTransform(ExtensionModel* model) {
  return model ? static_cast<CombinedModel*>(model)->transform : 0;
}

bool engCombinationIntermittent(const ModelNode* node) {
  return node && node->type == kModelCombination && node->fit && node->fit->model &&
         static_cast<const CombinedModel*>(node->fit->model)->intermittent;
}

ModelNode* engCombinationReference(const ModelNode* node) {
  return engCombinationIntermittent(node) ? static_cast<const CombinedModel*>(node->fit->model)->reference : nullptr;
}

void engCombinationUsedMembers(ModelNode* node, std::vector<ModelNode*>* out) {
  out->clear();
  if (!node || node->type != kModelCombination || !node->fit || !node->fit->model) return;
  auto* model = static_cast<CombinedModel*>(node->fit->model);
  for (int32_t at : model->memberAt)
    if (at >= 0 && at < node->memberCount) out->push_back(node->members[at]);
}

bool engStoresNoScore(ModelNode* node) {
  if (!node) return false;
  if (node->type == kModelIdm) return true;
  if (node->type != kModelCombination) return false;
  std::vector<ModelNode*> used;
  engCombinationUsedMembers(node, &used);
  for (ModelNode* m : used)
    if (engStoresNoScore(engLeafOf(m))) return true;
  return false;
}

StepStatus engCombinationStoreScore(EngineRunState* run, VariableRecord* v, ModelNode* node, int32_t request,
                                    StepStatus (*storeMember)(EngineRunState*, VariableRecord*, ModelNode*, int32_t)) {
  std::memset(&node->scoreEntry, 0, sizeof node->scoreEntry);
  if (!node->fit || !node->fit->model || !run->scoreEntryRepo) return StepStatus::kDone;
  auto* model = static_cast<CombinedModel*>(node->fit->model);
  const int32_t used = static_cast<int32_t>(model->memberAt.size());
  std::vector<uint8_t> names(static_cast<size_t>(used > 0 ? used : 1) * 34, ' ');
  // The members' entries are kept only with the document that names them: a member that
  // cannot be scored gives back those stored before it.
  EngPendingScore* const mark = run->pendingScoresLast;
  auto giveBack = [&](int32_t upTo) {
    engDropScoreEntries(run, mark);
    for (int32_t j = 0; j <= upTo && j < used; ++j)
      if (ModelNode* l = engLeafOf(node->members[model->memberAt[static_cast<size_t>(j)]]))
        std::memset(&l->scoreEntry, 0, sizeof l->scoreEntry);
  };
  for (int32_t k = 0; k < used; ++k) {
    ModelNode* member = node->members[model->memberAt[static_cast<size_t>(k)]];
    ModelNode* leaf = engLeafOf(member);
    // The members' documents carry no adjustments: the combination's own applies them once.
    StepStatus r = leaf ? storeMember(run, v, leaf, 2) : StepStatus::kDone;
    if (r != StepStatus::kDone) {
      giveBack(k);
      return r;
    }
    uint16_t n = leaf ? static_cast<uint16_t>(nameTrimmed(leaf->scoreEntry)) : 0;
    // A document naming no entry for a member could not be scored from: none is stored. Demand
    // models store none by design (a note); any other member that stored none is warned of.
    if (n == 0) {
      giveBack(k);
      if (engStoresNoScore(leaf))
        engIssue(run, MSG762_COMBINATION_USES_MEMBERS_STORE_NO, nameTrimmed(node->name), node->name.text,
                 seriesNameLength(v), seriesNameText(v));
      else
        engIssue(run, MSG762_COMBINATION_COULD_NOT_STORE_SCORE, nameTrimmed(node->name), node->name.text,
                 member ? nameTrimmed(member->name) : 0, member ? member->name.text : "", seriesNameLength(v),
                 seriesNameText(v));
      return StepStatus::kDone;
    }
    std::memcpy(names.data() + k * 34, &n, 2);
    std::memcpy(names.data() + k * 34 + 2, leaf->scoreEntry.text, n);
  }
  // The forecasts from the earlier of the forecast origin and the fit end.
  const int32_t origin = std::min(run->rangeFitEnd, node->fit->fitEnd);
  const int32_t lead = std::max(0, model->region - origin);
  HostPool* pool = run->modelPool ? run->modelPool : run->nodePool;
  double* postValues = nullptr;
  int32_t* postCodes = nullptr;
  int32_t postLength = 0;
  if (request == 1 && engVariable(v)->scoreRequested == 1 && run->adjustStmtCount > 0 && lead > 0) {
    const AdjustStatus r = engCollectAdjustments(run, pool, origin, lead, v, &postValues, &postCodes, &postLength);
    if (r == AdjustStatus::kNoMemory) return StepStatus::kNoMemory;
    if (r != AdjustStatus::kDone) postLength = 0;
  }
  CslScoreRecord record{};
  record.pool = pool;
  record.depVar = v->name.text;
  record.depVarLength = v->name.length > 32 ? 32 : v->name.length;
  record.modelName = node->name.text;
  record.modelNameLength = nameTrimmed(node->name);
  record.modelLabel = "";
  record.sourceScores = names.data();
  record.weights = model->weights.data();
  record.nSources = used;
  record.seMode = model->seMode;
  if (model->seMode == 1) {
    record.estcorr = model->correlations.data();
    record.estcorrCount = static_cast<int32_t>(model->correlations.size());
  }
  record.postValues = postValues;
  record.postCodes = postCodes;
  record.postLength = postLength;
  record.lead = lead;
  char* text = nullptr;
  int32_t length = 0;
  ScoreDocStatus r = scoreWriteCsl(&record, &text, &length);
  if (r != ScoreDocStatus::kDone) {
    giveBack(used);
    hostMessageIssue(MSG762_SCORE_SERIES_COULD_NOT_STORED, record.depVarLength, record.depVar);
    return r == ScoreDocStatus::kNoMemory ? StepStatus::kNoMemory : StepStatus::kDone;
  }
  char tag[19] = {0};
  specSignature(1, 0, 26, 3, 2, 2, 2, 0, 0, 0, tag);
  char name[33] = {0};
  int32_t nameLength = 0;
  const StepStatus stored = engStoreScoreEntry(run, v, text, length, tag, name, &nameLength);
  if (stored == StepStatus::kDone && nameLength > 0) nameSet(&node->scoreEntry, name, nameLength);
  else giveBack(used);
  return stored;
}

}  // namespace qtx
