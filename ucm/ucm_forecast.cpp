#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "numeric/basics.h"
#include "numeric/normal.h"
#include "numeric/transform.h"
#include "ucm/ucm_design.h"
#include "ucm/ucm_filter.h"
#include "ucm/ucm_fit.h"

namespace qtx {
namespace {

using pool::take;

double root(double v) { return !numIsNonFinite(v) && v > 0 ? std::sqrt(v) : kMissing; }

// A component at time t: a selector over the state (m values) and over the augmented vector (d
// values: the diffuse elements, then the fixed coefficients) with a constant; its value is the
// combination of the state and the augmented estimate.
using Fill = std::function<void(int32_t t, double* sel, double* aug, double* constant)>;

struct Component {
  Fill fill;
  UcmComponentSeries* to;
  bool filtered;    // it also gets its one-step pair
  double additive;  // variance added to the combination's
};

// One time's state: mean a and covariance P; X is the state's covariance C with the augmented
// estimate b (covariance G) once the augmented part has collapsed, else (loading set) the
// state's loading A on the augmented vector, the state then being a + A delta. map, when the
// sample left part of the augmented vector unresolved, is the state's loading on it.
struct StateView {
  const double* a;
  const double* P;
  const double* X;
  bool loading;
  const double* map;
  const double* b;
  const double* G;
};

// Combinations of one time's state. With igs (I - GS, G a generalised inverse of the diffuse
// information S, whose columns span the directions the sample did not resolve), a combination
// whose loading on the augmented vector has a part in those directions above the tolerance has
// no estimate: value and variance missing.
class Extractor {
 public:
  Extractor(int32_t m, int32_t d, const double* igs)
      : m_(m), d_(d), igs_(igs), sel_(size_t(m) + 1), aug_(size_t(d) + 1), load_(size_t(d) + 1) {}

  // The value and the variance of c at time t.
  void eval(const Component& c, int32_t t, const StateView& v, double* value, double* variance) {
    std::fill(sel_.begin(), sel_.end(), 0.0);
    std::fill(aug_.begin(), aug_.end(), 0.0);
    double constant = 0;
    c.fill(t, sel_.data(), aug_.data(), &constant);
    at_.clear(), ag_.clear();
    for (int32_t i = 0; i < m_; ++i)
      if (sel_[i] != 0) at_.push_back(i);
    for (int32_t k = 0; k < d_; ++k)
      if (aug_[k] != 0) ag_.push_back(k);
    *value = *variance = kMissing;
    if (igs_ && v.map && !estimable(v.map)) return;
    double x = constant, q = c.additive;
    for (int32_t i : at_) {
      x += sel_[i] * v.a[i];
      for (int32_t j : at_) q += sel_[i] * v.P[int64_t(i) * m_ + j] * sel_[j];
    }
    if (d_ > 0 && v.loading) {
      // a + A b with covariance P + A G A': over the augmented vector the loading is s'A + g.
      for (int32_t k = 0; k < d_; ++k) {
        double l = aug_[k];
        for (int32_t i : at_) l += sel_[i] * v.X[int64_t(i) * d_ + k];
        load_[k] = l;
      }
      for (int32_t k = 0; k < d_; ++k) {
        if (load_[k] == 0) continue;
        x += load_[k] * v.b[k];
        for (int32_t l = 0; l < d_; ++l) q += load_[k] * v.G[int64_t(k) * d_ + l] * load_[l];
      }
    } else if (d_ > 0) {
      for (int32_t k : ag_) {
        x += aug_[k] * v.b[k];
        for (int32_t l : ag_) q += aug_[k] * v.G[int64_t(k) * d_ + l] * aug_[l];
        for (int32_t i : at_) q += 2 * sel_[i] * v.X[int64_t(i) * d_ + k] * aug_[k];
      }
    }
    if (std::isfinite(x) && std::isfinite(q)) *value = x, *variance = q;
  }

 private:
  // The loading s'map + g times I - GS: every entry within the tolerance. The state's part and
  // the coefficients' are taken together, for they load on the same vector: a level and a
  // regressor that is constant over the sample are each unresolved, their sum is not.
  bool estimable(const double* map) {
    for (int32_t k = 0; k < d_; ++k) {
      double l = aug_[k];
      for (int32_t i : at_) l += sel_[i] * map[int64_t(i) * d_ + k];
      load_[k] = l;
    }
    for (int32_t j = 0; j < d_; ++j) {
      double acc = 0;
      for (int32_t k = 0; k < d_; ++k) acc += load_[k] * igs_[int64_t(k) * d_ + j];
      if (std::fabs(acc) > kUcmTolerance) return false;
    }
    return true;
  }

  int32_t m_, d_;
  const double* igs_;
  std::vector<double> sel_, aug_, load_;
  std::vector<int32_t> at_, ag_;
};


// The components of a forecast as combinations of the state and the augmented vector, with the
// series they go to (allocated here, missing): irregular (in the state), level, slope,
// autoregression, seasons, block seasons and cycles; the aggregates, the spline seasons, the
// regressors' effects and coefficients. False when memory runs out.
bool componentList(const UcmComponentSettings* c, const UcmSeries* series, UcmStateSpace* s, int32_t w,
                   const double* offset, const double* rows, HostPool* pool, UcmForecastResult* out,
                   std::vector<Component>* list) {
  const int32_t m = s->m, d = s->d, nr = s->regressorCount, e = s->randomCount;
  const UcmRandomDesign* design = series->random;
  const bool constrained = series->constraints && series->constraints->columns > 0;
  // What each column of the fixed and the random design belongs to.
  auto fixedOwner = [=](int32_t j) -> UcmDesignColumn {
    if (constrained) return {kUcmColumnPlain, -1};
    if (design && design->fixedOwners && design->fixedColumns == nr) return design->fixedOwners[j];
    return {kUcmColumnPlain, j};
  };
  auto randomOwner = [=](int32_t j) -> UcmDesignColumn {
    return design && design->randomOwners && j < design->columns ? design->randomOwners[j]
                                                                  : UcmDesignColumn{kUcmColumnPlain, -1};
  };
  auto randomAt = [=](int32_t t, int32_t j) {
    if (t >= s->randomRowCount || !s->randomRows) return 0.0;
    double v = s->randomRows[int64_t(t) * e + j];
    return numIsNonFinite(v) ? 0.0 : v;
  };
  // The fixed design as the filter takes it (filtered in the dependent-lag form), and as given.
  auto fixedAt = [=](const double* x, int32_t t, int32_t j) { return x ? x[int64_t(t) * nr + j] : 0.0; };
  const int32_t first = d - nr;  // the fixed coefficients' place in the augmented vector
  bool seasonColumns = false, regressionColumns = false;
  for (int32_t j = 0; j < nr; ++j) (fixedOwner(j).kind == kUcmColumnSplineSeason ? seasonColumns : regressionColumns) = true;
  for (int32_t j = 0; j < e; ++j)
    (randomOwner(j).kind == kUcmColumnSplineSeason ? seasonColumns : regressionColumns) = true;

  auto series_ = [&](UcmComponentSeries* to, bool filtered) {
    to->value = take<double>(pool, w);
    to->stdErr = take<double>(pool, w);
    to->filtered = filtered ? take<double>(pool, w) : nullptr;
    to->filteredStdErr = filtered ? take<double>(pool, w) : nullptr;
    if (!to->value || !to->stdErr || (filtered && (!to->filtered || !to->filteredStdErr))) return false;
    for (int32_t t = 0; t < w; ++t) {
      to->value[t] = to->stdErr[t] = kMissing;
      if (filtered) to->filtered[t] = to->filteredStdErr[t] = kMissing;
    }
    return true;
  };
  bool ok = true;
  auto add = [&](Fill fill, UcmComponentSeries* to, bool filtered = true) {
    ok = ok && series_(to, filtered);
    if (ok) list->push_back({std::move(fill), to, filtered, 0.0});
  };

  // The components of the state: one element, or the observation row over a block.
  const double* z = s->depLagsOn ? s->reducedZ : s->z;
  auto block = [=](int32_t from, int32_t count) {
    return [=](int32_t, double* q, double*, double*) {
      for (int32_t i = from; i < from + count; ++i) q[i] = count == 1 ? 1.0 : z[i];
    };
  };
  auto components = [&](int32_t count) { return count > 0 ? take<UcmComponentSeries>(pool, count) : nullptr; };
  out->seasonCount = s->seasonCount;
  out->blockSeasonCount = s->blockSeasonCount;
  out->cycleCount = s->cycleCount;
  out->seasons = components(s->seasonCount);
  out->blockSeasons = components(s->blockSeasonCount);
  out->cycles = components(s->cycleCount);
  if ((s->seasonCount && !out->seasons) || (s->blockSeasonCount && !out->blockSeasons) ||
      (s->cycleCount && !out->cycles))
    return false;
  if (s->irregularInState) add(block(0, 1), &out->irregular);
  if (s->levelOn) add(block(s->levelStart, 1), &out->level);
  if (s->slopeOn) add(block(s->slopeStart, 1), &out->slope);
  if (s->arOn) add(block(s->arStart, 1), &out->autoreg);
  for (int32_t j = 0; j < s->seasonCount; ++j) add(block(s->seasons[j].start, s->seasons[j].dimension), &out->seasons[j]);
  for (int32_t j = 0; j < s->blockSeasonCount; ++j)
    add(block(s->blockSeasons[j].start, s->blockSeasons[j].dimension), &out->blockSeasons[j]);
  for (int32_t j = 0; j < s->cycleCount; ++j) add(block(s->cycles[j].start, 1), &out->cycles[j]);

  // The aggregates. In the dependent-lag form the series is a state element (less the fixed
  // regression, which the filter adds through the augmented vector): the aggregates are it
  // less the components they leave out.
  const int32_t irregularWidth = s->irregularInState ? (s->armaDim > 0 ? s->armaDim : 1) : 0;
  auto minus = [=](double* to, int32_t from, int32_t count) {
    for (int32_t i = from; i < from + count; ++i) to[i] -= z[i];
  };
  auto seasonsOut = [=](double* to) {
    for (int32_t j = 0; j < s->seasonCount; ++j) minus(to, s->seasons[j].start, s->seasons[j].dimension);
    for (int32_t j = 0; j < s->blockSeasonCount; ++j) minus(to, s->blockSeasons[j].start, s->blockSeasons[j].dimension);
  };
  auto cyclesOut = [=](double* to) {
    if (s->arOn) to[s->arStart] -= 1.0;
    for (int32_t j = 0; j < s->cycleCount; ++j) minus(to, s->cycles[j].start, 2 * s->cycles[j].order);
  };
  // The fixed coefficients' row (the whole of it, or without the spline seasons' columns).
  auto fixedRow = [=](int32_t t, double* g, double* constant, bool withSeasons) {
    for (int32_t j = 0; j < nr; ++j)
      if (withSeasons || fixedOwner(j).kind != kUcmColumnSplineSeason) g[first + j] = fixedAt(rows, t, j);
    if (offset) *constant += offset[t];
  };
  auto randomRow = [=](int32_t t, double* q, bool withSeasons) {
    for (int32_t j = 0; j < e; ++j)
      if (withSeasons || randomOwner(j).kind != kUcmColumnSplineSeason) q[s->randomStart + j] = randomAt(t, j);
  };
  // kind: 1 trend and regression, 2 with autoregression and cycles, 3 all but the irregular.
  auto aggregate = [=](int32_t kind) {
    return [=](int32_t t, double* q, double* g, double* constant) {
      if (s->depLagsOn) {
        q[s->reducedDim] = 1.0;
        minus(q, 0, irregularWidth);
        if (kind <= 2) {
          seasonsOut(q);
          // A stochastic spline season is in the series element, a deterministic one in the
          // fixed regression.
          for (int32_t j = 0; j < e; ++j)
            if (randomOwner(j).kind == kUcmColumnSplineSeason) q[s->randomStart + j] -= randomAt(t, j);
        }
        if (kind <= 1) cyclesOut(q);
        fixedRow(t, g, constant, kind == 3);
        return;
      }
      if (kind == 3) {
        for (int32_t i = 0; i < m; ++i) q[i] = z[i];
        for (int32_t i = 0; i < irregularWidth; ++i) q[i] = 0.0;
        randomRow(t, q, true);
        fixedRow(t, g, constant, true);
        return;
      }
      if (s->levelOn) q[s->levelStart] = 1.0;
      randomRow(t, q, false);
      fixedRow(t, g, constant, false);
      if (kind == 2) {
        if (s->arOn) q[s->arStart] = 1.0;
        for (int32_t j = 0; j < s->cycleCount; ++j) q[s->cycles[j].start] = 1.0;
      }
    };
  };
  if (s->levelOn) add(block(s->levelStart, 1), &out->aggregates[kUcmAggregateTrend]);
  if (regressionColumns || s->depLagsOn) add(aggregate(1), &out->aggregates[kUcmAggregateRegression]);
  if (s->arOn || s->cycleCount > 0) add(aggregate(2), &out->aggregates[kUcmAggregateCycles]);
  if (s->seasonCount > 0 || s->blockSeasonCount > 0 || seasonColumns)
    add(aggregate(3), &out->aggregates[kUcmAggregateSignal]);
  if (!ok) return false;

  // A spline season or regressor's effect: its columns of either design at the time's design
  // row (as given, not as the dependent lags filter it).
  auto effect = [=](int32_t kind, int32_t element) {
    return [=](int32_t t, double* q, double* g, double*) {
      for (int32_t j = 0; j < nr; ++j) {
        UcmDesignColumn o = fixedOwner(j);
        if (o.kind == kind && o.element == element) g[first + j] = fixedAt(series->x, t, j);
      }
      for (int32_t j = 0; j < e; ++j) {
        UcmDesignColumn o = randomOwner(j);
        if (o.kind == kind && o.element == element) q[s->randomStart + j] = randomAt(t, j);
      }
    };
  };
  const auto* seasons = static_cast<const UcmSplineSeasonTerm*>(c->splineSeasons);
  out->splineSeasonCount = seasons ? c->splineSeasonCount : 0;
  if (out->splineSeasonCount > 0) {
    out->splineSeasons = take<UcmComponentSeries>(pool, out->splineSeasonCount);
    if (!out->splineSeasons) return false;
    for (int32_t j = 0; j < out->splineSeasonCount; ++j) add(effect(kUcmColumnSplineSeason, j), &out->splineSeasons[j]);
  }
  const auto* slots = static_cast<const UcmRegressorSlot*>(c->regressorSlots);
  // Without slots every regressor is a plain fixed one.
  out->slotCount = !constrained && c->regressorCount > 0 ? c->regressorCount : 0;
  if (out->slotCount > 0) {
    out->effects = take<UcmComponentSeries>(pool, out->slotCount);
    out->coefficientCounts = take<int32_t>(pool, out->slotCount);
    out->coefficients = take<UcmComponentSeries*>(pool, out->slotCount);
    if (!out->effects || !out->coefficientCounts || !out->coefficients) return false;
    for (int32_t i = 0; ok && i < out->slotCount; ++i) {
      const bool spline = slots && slots[i].spline, random = slots && slots[i].random;
      const int32_t kind = spline ? kUcmColumnSpline : kUcmColumnPlain;
      if (spline || random) add(effect(kind, i), &out->effects[i], false);
      // Its coefficients: a fixed one is its element of the augmented vector, a random one its
      // state element; a spline's one per kept basis column.
      std::vector<std::pair<bool, int32_t>> columns;  // (in the state, index)
      for (int32_t j = 0; j < nr; ++j)
        if (fixedOwner(j).kind == kind && fixedOwner(j).element == i) columns.push_back({false, first + j});
      for (int32_t j = 0; j < e; ++j)
        if (randomOwner(j).kind == kind && randomOwner(j).element == i) columns.push_back({true, s->randomStart + j});
      out->coefficientCounts[i] = int32_t(columns.size());
      if (columns.empty()) continue;
      out->coefficients[i] = take<UcmComponentSeries>(pool, int64_t(columns.size()));
      if (!out->coefficients[i]) return false;
      for (size_t k = 0; k < columns.size(); ++k) {
        // Plain names: a lambda may capture structured bindings only from C++20 compilers on.
        const bool state = columns[k].first;
        const int32_t at = columns[k].second;
        add([state, at](int32_t, double* q, double* g, double*) { (state ? q : g)[at] = 1.0; },
            &out->coefficients[i][k]);
      }
    }
  }
  return ok;
}

// The pass-1 hook: each component's one-step pair from the predicted state of the time.
// The state the forecasts start from and the system over the lead, as the first pass has them.
struct LeadCapture {
  const UcmStateSpace* s = nullptr;
  const double* rows = nullptr;    // the regressor rows the filter uses, or null
  const double* offset = nullptr;  // or null
  int32_t n = 0, w = 0;
  bool started = false;  // the hook reached the first period after the sample, collapsed
  bool varying = false;  // T or Q changed over the lead: one of each a period in T and Q
  int32_t transitions = 0;
  std::vector<double> a, P, b, G, C, z, x, off, T, Q;
};

struct PredictedKeeper {
  Extractor* extract;
  const std::vector<Component>* list;
  int32_t n;
  LeadCapture* lead;
};

void keepPredicted(void* context, int32_t t, const double* a, const double* P, const double* C, const double* b,
                   const double* G) {
  auto* k = static_cast<PredictedKeeper*>(context);
  if (t >= k->n) {  // the forecasts come from the second pass
    LeadCapture& c = *k->lead;
    const UcmStateSpace* s = c.s;
    const int32_t m = s->m, d = s->d, nr = s->regressorCount;
    if (t == k->n) {
      c.started = true;
      c.a.assign(a, a + m);
      c.P.assign(P, P + int64_t(m) * m);
      for (int32_t j = d - nr; j < d; ++j) {
        c.b.push_back(b[j]);
        for (int32_t l = d - nr; l < d; ++l) c.G.push_back(G[int64_t(j) * d + l]);
      }
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = d - nr; j < d; ++j) c.C.push_back(C[int64_t(i) * d + j]);
    }
    if (!c.started) return;
    c.z.insert(c.z.end(), s->z, s->z + m);
    for (int32_t j = 0; j < nr; ++j) c.x.push_back(c.rows ? c.rows[int64_t(t) * nr + j] : 0.0);
    c.off.push_back(c.offset ? c.offset[t] : 0.0);
    return;
  }
  const StateView v{a, P, C, false, nullptr, b, G};
  for (const Component& c : *k->list)
    if (c.filtered) k->extract->eval(c, t, v, &c.to->filtered[t], &c.to->filteredStdErr[t]);
}

// One T and Q while every period has the first's; from the first that differs, one a period.
void keepTransition(void* context, int32_t t, const UcmStateSpace* s) {
  LeadCapture& c = *static_cast<PredictedKeeper*>(context)->lead;
  if (t < c.n || !c.started) return;
  const size_t mm = size_t(s->m) * size_t(s->m);
  if (c.T.empty()) {
    c.T.assign(s->T, s->T + mm);
    c.Q.assign(s->Q, s->Q + mm);
    c.transitions = 1;
    return;
  }
  if (!c.varying) {
    if (std::equal(s->T, s->T + mm, c.T.begin()) && std::equal(s->Q, s->Q + mm, c.Q.begin())) {
      ++c.transitions;
      return;
    }
    c.varying = true;
    std::vector<double> T, Q;
    for (int32_t k = 0; k < c.transitions; ++k) {
      T.insert(T.end(), c.T.begin(), c.T.begin() + std::ptrdiff_t(mm));
      Q.insert(Q.end(), c.Q.begin(), c.Q.begin() + std::ptrdiff_t(mm));
    }
    c.T.swap(T);
    c.Q.swap(Q);
  }
  c.T.insert(c.T.end(), s->T, s->T + mm);
  c.Q.insert(c.Q.end(), s->Q, s->Q + mm);
  ++c.transitions;
}

// The captured state into the result's pool: one T and Q when every period has the same.
bool keepLeadState(const LeadCapture& c, HostPool* pool, UcmForecastState* out) {
  const int32_t m = c.s->m, k = c.s->regressorCount;
  const int32_t periods = c.started ? int32_t(c.off.size()) : 0;
  *out = UcmForecastState{};
  out->m = m, out->k = k;
  if (periods < 1) return true;
  const int64_t mm = int64_t(m) * m;
  // The last period carries the state nowhere: its T and Q, like those of a lead of one, are
  // the system's as it stands.
  std::vector<double> T(c.T), Q(c.Q);
  if (T.empty()) {
    T.assign(c.s->T, c.s->T + mm);
    Q.assign(c.s->Q, c.s->Q + mm);
  }
  const bool varying = c.varying;
  while (varying && int64_t(T.size()) < periods * mm) {
    T.insert(T.end(), c.s->T, c.s->T + mm);
    Q.insert(Q.end(), c.s->Q, c.s->Q + mm);
  }
  const int64_t tq = varying ? periods * mm : mm;
  auto copy = [&](const std::vector<double>& v, int64_t count, double** to) {
    *to = take<double>(pool, count);
    if (!*to) return false;
    if (count > 0) std::memcpy(*to, v.data(), sizeof(double) * size_t(count));
    return true;
  };
  if (!copy(c.a, m, &out->a) || !copy(c.P, mm, &out->P) || !copy(c.b, k, &out->b) || !copy(c.G, int64_t(k) * k, &out->G) ||
      !copy(c.C, int64_t(m) * k, &out->C) || !copy(c.z, int64_t(periods) * m, &out->z) ||
      !copy(c.x, int64_t(periods) * k, &out->x) || !copy(c.off, periods, &out->offset) || !copy(T, tq, &out->T) ||
      !copy(Q, tq, &out->Q))
    return false;
  out->periods = periods;
  out->varying = varying ? 1 : 0;
  out->h = c.s->irregularOn && !c.s->irregularInState ? c.s->irregularVariance : 0.0;
  return true;
}

}  // namespace

UcmForecastStatus ucmForecast(UcmComponentSettings* c, const UcmSeries* series, const TransformChoice* transform,
                              int32_t lead, double alpha, HostPool* pool, UcmForecastResult* out) {
  std::memset(out, 0, sizeof(*out));
  const int32_t n = series->n, w = n + (lead > 0 ? lead : 0);
  lead = w - n;
  if (n < 1) return UcmForecastStatus::kTooFewObservations;
  const int32_t code = transform ? transform->code : 0;
  const double param = transform ? transform->parameter : 0.0;
  double* y = take<double>(pool, n);
  if (!y) return UcmForecastStatus::kNoMemory;
  if (code != 0) {
    if (xformForward(series->y, n, code, param, y) < 0) return UcmForecastStatus::kTransformFailed;
  } else {
    std::memcpy(y, series->y, sizeof(double) * n);
  }
  // Under constraints the fixed part of the regression is taken out here and put back into
  // the predictions.
  const UcmConstraintMap* cm = series->constraints && series->constraints->columns > 0 ? series->constraints : nullptr;
  for (int32_t t = 0; cm && t < n; ++t)
    if (!numIsNonFinite(y[t])) y[t] -= cm->offset[t];
  UcmStateSpace* s = nullptr;
  if (UcmSystemStatus st = ucmStateLayout(c, series->regressorCount, pool, &s, series->random, w);
      st != UcmSystemStatus::kDone)
    return forecastStatusOf(st);
  s->profiling = 0;
  s->varianceTransform = 0;
  if (UcmSystemStatus st = ucmParameterVectorBuild(c, s); st != UcmSystemStatus::kDone) return forecastStatusOf(st);
  // An ARMA irregular whose autocovariances cannot be solved leaves the other blocks unbuilt.
  if (UcmSystemStatus st = ucmSystemBuild(s); st != UcmSystemStatus::kDone) return forecastStatusOf(st);
  const double* rows = ucmRegressionRows(s, series->x, w);
  const double* yf = ucmOffsetSeries(s, y, n, cm ? cm->offset : nullptr, w);
  if ((series->x && !rows) || !yf) return UcmForecastStatus::kNoMemory;
  UcmFilterData data{n, lead, yf, rows};
  // The fixed part goes back as the filter took it out (through the lags in their form).
  const double* offset = !cm ? nullptr : s->depLagsOn ? s->lagOffset : cm->offset;

  // The components, and the prediction after the sample as one when the sample leaves part of
  // the augmented vector unresolved.
  std::vector<Component> list;
  if (!componentList(c, series, s, w, offset, rows, pool, out, &list)) return UcmForecastStatus::kNoMemory;
  const int32_t m = s->m, d = s->d;
  const double h = s->irregularOn && !s->irregularInState ? s->irregularVariance : 0.0;
  Component prediction{[&](int32_t t, double* q, double* g, double* constant) {
                         for (int32_t i = 0; i < m; ++i) q[i] = s->z[i];
                         if (!s->depLagsOn)
                           for (int32_t j = 0; j < s->randomCount; ++j)
                             q[s->randomStart + j] =
                                 t < s->randomRowCount && s->randomRows &&
                                         !numIsNonFinite(s->randomRows[int64_t(t) * s->randomCount + j])
                                     ? s->randomRows[int64_t(t) * s->randomCount + j]
                                     : 0.0;
                         for (int32_t j = 0; rows && j < s->regressorCount; ++j)
                           g[d - s->regressorCount + j] = rows[int64_t(t) * s->regressorCount + j];
                         if (offset) *constant += offset[t];
                       },
                       nullptr, false, h};

  // Pass 1: the collapse as soon as the diffuse part is identified gives the one-step
  // predictions after the start-up and the forecasts, and the components' one-step pairs.
  FilterResults* r1 = nullptr;
  UcmFilterStatus st = ucmFilterResultsCreate(pool, s, n, lead, kUcmStoreFilter, &r1);
  if (st != UcmFilterStatus::kDone) return forecastStatusOf(st);
  Extractor predicted(m, d, nullptr);
  LeadCapture capture;
  capture.s = s, capture.rows = rows, capture.offset = offset, capture.n = n, capture.w = w;
  PredictedKeeper keeper{&predicted, &list, n, &capture};
  r1->predictedHook = keepPredicted;
  r1->transitionHook = keepTransition;
  r1->hookContext = &keeper;
  s->collapseTest = 1;
  s->collapseDelay = 0;
  // A pass the filter could not finish (its records refused by the host) gives nothing to use.
  if ((st = ucmKalmanFilter(s, &data, r1)) != UcmFilterStatus::kDone) return forecastStatusOf(st);
  if (!keepLeadState(capture, pool, &out->state)) return UcmForecastStatus::kNoMemory;
  // Pass 2: records for the smoother, collapsing at the end of the sample.
  FilterResults* r2 = nullptr;
  if ((st = ucmFilterResultsCreate(pool, s, n, lead, kUcmStoreRecords, &r2)) != UcmFilterStatus::kDone)
    return forecastStatusOf(st);
  s->collapseTest = 0;
  if ((st = ucmKalmanFilter(s, &data, r2)) != UcmFilterStatus::kDone) return forecastStatusOf(st);
  // Not collapsed at the end of the sample: what leans on the unresolved directions has no
  // estimate (I - GS spans them).
  const bool projection = d > 0 && r2->stillDiffuse;
  double* igs = projection ? take<double>(pool, int64_t(d) * d) : nullptr;
  if (projection && !igs) return UcmForecastStatus::kNoMemory;
  if (projection) ucmUnresolvedProjection(r2, igs);
  double* means = take<double>(pool, int64_t(n) * m);
  double* vars = take<double>(pool, int64_t(n) * m * m);
  if (!means || !vars) return UcmForecastStatus::kNoMemory;
  // The irregular outside the state is the measurement disturbance, smoothed beside the states.
  const bool measured = s->irregularOn && !s->irregularInState;
  UcmSmoothedIrregular disturbance{measured ? take<double>(pool, n) : nullptr, measured ? take<double>(pool, n) : nullptr};
  if (measured && (!disturbance.value || !disturbance.variance)) return UcmForecastStatus::kNoMemory;
  // The state's covariance with the augmented estimate, for combinations that take in the fixed
  // coefficients, and with an unresolved part its loading on the augmented vector.
  double* cross = d > 0 ? take<double>(pool, int64_t(n) * m * d) : nullptr;
  double* map = projection ? take<double>(pool, int64_t(n) * m * d) : nullptr;
  if ((d > 0 && !cross) || (projection && !map)) return UcmForecastStatus::kNoMemory;
  // The smoothed innovations and disturbances, kept by the smoother's hooks.
  UcmSmootherHooks hooks{};
  if (UcmMemoryStatus hs = ucmDisturbanceHooks(s, yf, n, lead, pool, out, &hooks); hs != UcmMemoryStatus::kDone)
    return forecastStatusOf(hs);
  if ((st = ucmKalmanSmoother(s, &data, r2, pool, means, vars, measured ? &disturbance : nullptr, &hooks, cross,
                              map)) != UcmFilterStatus::kDone)
    return forecastStatusOf(st);

  out->n = n;
  out->lead = lead;
  out->diffuseEnd = s->d > 0 ? (r1->collapseTime >= 0 ? r1->collapseTime : n - 1) : -1;
  out->actual = take<double>(pool, n);
  out->predicted = take<double>(pool, w);
  out->stdErr = take<double>(pool, w);
  out->lower = take<double>(pool, w);
  out->upper = take<double>(pool, w);
  double* weights = take<double>(pool, kNormalNodeCount + 1);
  if (!out->actual || !out->predicted || !out->stdErr || !out->lower || !out->upper || !weights)
    return UcmForecastStatus::kNoMemory;

  // Components, smoothed inside the sample and predicted over the lead (the one-step pair takes
  // the lead's too), with their variances (kept in stdErr until the back-transform takes their
  // roots).
  Extractor extract(m, d, igs);
  for (int32_t t = 0; t < w; ++t) {
    StateView v{};
    if (t < n) {
      v = {means + int64_t(t) * m, vars + int64_t(t) * m * m, cross ? cross + int64_t(t) * m * d : nullptr, false,
           map ? map + int64_t(t) * m * d : nullptr, r2->b, r2->G};
    } else {
      const double* rec = ucmStateRecord(r2, t);
      if (!rec) return UcmForecastStatus::kRecordNotWritten;
      // After the sample the records hold C(t) once the augmented part collapsed, else A(t).
      const double* X = rec + m + int64_t(m) * m;
      v = {rec, rec + m, X, projection, projection ? X : nullptr, r2->b, r2->G};
    }
    for (const Component& c : list) {
      extract.eval(c, t, v, &c.to->value[t], &c.to->stdErr[t]);
      if (c.filtered && t >= n) c.to->filtered[t] = c.to->value[t], c.to->filteredStdErr[t] = c.to->stdErr[t];
    }
    // The forecast of a model the sample left unresolved, where it does not lean on that part.
    if (projection && t >= n) {
      double variance = kMissing;
      extract.eval(prediction, t, v, &out->predicted[t], &variance);
      out->stdErr[t] = root(variance);
    }
  }
  if (measured) {
    // The irregular outside the state: the smoothed measurement disturbance inside the sample, 0
    // with the irregular's variance after it and as its one-step pair.
    if (!(out->irregular.value = take<double>(pool, w)) || !(out->irregular.stdErr = take<double>(pool, w)) ||
        !(out->irregular.filtered = take<double>(pool, w)) || !(out->irregular.filteredStdErr = take<double>(pool, w)))
      return UcmForecastStatus::kNoMemory;
    for (int32_t t = 0; t < w; ++t) {
      out->irregular.value[t] = t < n ? disturbance.value[t] : 0.0;
      out->irregular.stdErr[t] = t < n ? disturbance.variance[t] : s->irregularVariance;
      out->irregular.filtered[t] = 0.0;
      out->irregular.filteredStdErr[t] = s->irregularVariance;
    }
  }

  // A diffuse or regression element the sample never resolved leaves every one-step prediction
  // with an unbounded variance: none is given rather than one that leaves that element out.
  const bool resolved = r1->summary.unresolved == 0 && !r1->stillDiffuse;
  out->unresolved = r1->summary.unresolved;
  if (!resolved || projection) out->state.periods = 0;  // no state the forecasts come from
  for (int32_t t = 0; t < w; ++t) {
    if (projection && t >= n) continue;
    bool usable = resolved && t > out->diffuseEnd;
    out->predicted[t] = usable ? r1->predicted[t] + (offset ? offset[t] : 0.0) : kMissing;
    out->stdErr[t] = usable ? root(r1->F[t]) : kMissing;
  }

  // Limits on the model's scale, then back on the series' scale.
  if (!(alpha >= 1e-7 && alpha <= 0.9999999)) alpha = 0.05;
  alpha = std::fmin(std::fmax(alpha, 1e-6), 0.999999);
  const double zq = distNormalQuantile(1 - alpha / 2);
  for (int32_t t = 0; t < w; ++t) {
    bool usable = !numIsNonFinite(out->predicted[t]) && !numIsNonFinite(out->stdErr[t]);
    out->lower[t] = usable ? out->predicted[t] - zq * out->stdErr[t] : kMissing;
    out->upper[t] = usable ? out->predicted[t] + zq * out->stdErr[t] : kMissing;
  }
  std::memcpy(out->actual, series->y, sizeof(double) * n);
  double* mean = code != 0 ? take<double>(pool, w) : nullptr;
  double* se = code != 0 ? take<double>(pool, w) : nullptr;
  if (code != 0 && (!mean || !se)) return UcmForecastStatus::kNoMemory;
  weights[0] = kMissing;
  // The mean (or median) on the series' scale of values with standard errors on the model's.
  auto backTransform = [&](double* values, double* stdErr) {
    if (code == 0) return true;
    int32_t bt = transform->option == kBackTransformMedian
                     ? xformInverseMedian(values, stdErr, w, code, param, kNormalNodeCount, kNormalDivisor, weights,
                                          mean, se)
                     : xformInverseMean(values, stdErr, w, code, param, kNormalNodeCount, kNormalDivisor, weights,
                                        mean, se);
    if (bt < 0) return false;
    std::memcpy(values, mean, sizeof(double) * w);
    std::memcpy(stdErr, se, sizeof(double) * w);
    return true;
  };
  if (code != 0) {
    xformInverseLimits(out->lower, w, code, param, out->lower);
    xformInverseLimits(out->upper, w, code, param, out->upper);
  }
  if (!backTransform(out->predicted, out->stdErr)) return UcmForecastStatus::kBackTransformFailed;
  // Each component: standard errors from its variances, then back on the series' scale (the
  // slope, a change per period, only gets its standard errors); its one-step pair likewise.
  auto finish = [&](UcmComponentSeries* c, bool transformed) {
    for (int32_t pair = 0; pair < 2; ++pair) {
      double* value = pair == 0 ? c->value : c->filtered;
      double* stdErr = pair == 0 ? c->stdErr : c->filteredStdErr;
      if (!value) continue;
      for (int32_t t = 0; t < w; ++t) stdErr[t] = root(stdErr[t]);
      if (transformed && !backTransform(value, stdErr)) return false;
    }
    return true;
  };
  bool ok = finish(&out->irregular, true) && finish(&out->level, true) && finish(&out->slope, false) &&
            finish(&out->autoreg, true);
  for (int32_t j = 0; ok && j < s->seasonCount; ++j) ok = finish(&out->seasons[j], true);
  for (int32_t j = 0; ok && j < s->cycleCount; ++j) ok = finish(&out->cycles[j], true);
  for (int32_t j = 0; ok && j < s->blockSeasonCount; ++j) ok = finish(&out->blockSeasons[j], true);
  for (int32_t j = 0; ok && j < kUcmAggregateCount; ++j) ok = finish(&out->aggregates[j], true);
  for (int32_t j = 0; ok && j < out->splineSeasonCount; ++j) ok = finish(&out->splineSeasons[j], true);
  // The regressors' effects and coefficients stay on the model's scale, as the inputs' do.
  for (int32_t j = 0; ok && j < out->slotCount; ++j) {
    ok = finish(&out->effects[j], false);
    for (int32_t k = 0; ok && k < out->coefficientCounts[j]; ++k) ok = finish(&out->coefficients[j][k], false);
  }
  if (!ok) return UcmForecastStatus::kBackTransformFailed;
  return UcmForecastStatus::kDone;
}

}  // namespace qtx
