// The smoothed innovations and the components' smoothed disturbances of a forecast, kept by
// the smoother's hooks.
#include <cmath>
#include <cstring>

#include "numeric/basics.h"
#include "ucm/ucm_fit.h"

namespace qtx {
namespace {

using pool::take;

// One component's selector over the state, sparse: its value is sum weight x element.
struct Selector {
  int32_t count;
  const int32_t* index;
  const double* weight;
  UcmComponentSeries* out;
};

struct Keeper {
  UcmStateSpace* s;
  const double* y;
  int32_t n;
  int32_t selectorCount;
  Selector* selectors;
  double* q;   // Q s (m)
  double* Rq;  // R' Q s (d)
  UcmComponentSeries* innovation;
};

// sel' Q sel, and q = Q sel.
double quadraticQ(const UcmStateSpace* s, const Selector& c, double* q) {
  const int32_t m = s->m;
  for (int32_t i = 0; i < m; ++i) {
    double acc = 0;
    for (int32_t k = 0; k < c.count; ++k) acc += s->Q[int64_t(i) * m + c.index[k]] * c.weight[k];
    q[i] = acc;
  }
  double v = 0;
  for (int32_t k = 0; k < c.count; ++k) v += c.weight[k] * q[c.index[k]];
  return v;
}

// Before the elements of time t r, N and R carry the sample after t: the disturbance from t to
// t + 1 of a component is q'(r + R b) with variance sel'Q sel - q'N q + (R'q)' G (R'q).
void beforeTime(void* context, int32_t t, const double* b, const double* G, double, const UcmSmootherState* st) {
  auto* k = static_cast<Keeper*>(context);
  const UcmStateSpace* s = k->s;
  const int32_t m = st->m, d = st->d;
  for (int32_t c = 0; c < k->selectorCount; ++c) {
    const Selector& sel = k->selectors[c];
    double var = quadraticQ(s, sel, k->q);
    double mean = 0;
    for (int32_t i = 0; i < m; ++i) {
      mean += k->q[i] * st->r[i];
      double acc = 0;
      for (int32_t j = 0; j < m; ++j) acc += st->N[int64_t(i) * m + j] * k->q[j];
      var -= k->q[i] * acc;
    }
    for (int32_t j = 0; j < d; ++j) {
      double acc = 0;
      for (int32_t i = 0; i < m; ++i) acc += st->R[int64_t(i) * d + j] * k->q[i];
      k->Rq[j] = acc;
      mean += acc * b[j];
    }
    for (int32_t j = 0; j < d; ++j)
      for (int32_t l = 0; l < d; ++l) var += k->Rq[j] * G[int64_t(j) * d + l] * k->Rq[l];
    sel.out->value[t] = mean;
    sel.out->stdErr[t] = var > 0 ? std::sqrt(var) : 0.0;
  }
}

void afterElements(void* context, const UcmSmoothedElements* e) {
  auto* k = static_cast<Keeper*>(context);
  const int32_t t = e->t;
  const bool present = !numIsNonFinite(k->y[t]);
  k->innovation->value[t] = present ? e->u[0] : kMissing;
  k->innovation->stdErr[t] = present && e->D[0] > 0 ? std::sqrt(e->D[0]) : kMissing;
}

}  // namespace

UcmMemoryStatus ucmDisturbanceHooks(UcmStateSpace* s, const double* y, int32_t n, int32_t lead, HostPool* pool,
                                    UcmForecastResult* out, UcmSmootherHooks* hooks) {
  *hooks = UcmSmootherHooks{};
  const int32_t m = s->m, w = n + (lead > 0 ? lead : 0);
  auto* k = take<Keeper>(pool, 1);
  if (!k) return UcmMemoryStatus::kNoMemory;
  k->s = s;
  k->y = y;
  k->n = n;
  auto series = [&](UcmComponentSeries* c, int32_t count) {
    c->value = take<double>(pool, count);
    c->stdErr = take<double>(pool, count);
    return c->value && c->stdErr;
  };
  if (!series(&out->innovation, n)) return UcmMemoryStatus::kNoMemory;
  k->innovation = &out->innovation;
  auto many = [&](int32_t count) { return count > 0 ? take<UcmComponentSeries>(pool, count) : nullptr; };
  out->seasonDisturbances = many(s->seasonCount);
  out->blockSeasonDisturbances = many(s->blockSeasonCount);
  out->cycleDisturbances = many(s->cycleCount);
  const int32_t most = 3 + s->seasonCount + s->blockSeasonCount + s->cycleCount;
  k->selectors = take<Selector>(pool, most);
  k->q = take<double>(pool, m);
  k->Rq = take<double>(pool, s->d);
  if ((s->seasonCount && !out->seasonDisturbances) || (s->blockSeasonCount && !out->blockSeasonDisturbances) ||
      (s->cycleCount && !out->cycleDisturbances) || !k->selectors || !k->q || !k->Rq)
    return UcmMemoryStatus::kNoMemory;
  // A season's value is its observation row over its block (the reduced one in the
  // dependent-lag form), as the components are formed.
  const double* z = s->depLagsOn ? s->reducedZ : s->z;
  auto add = [&](int32_t first, int32_t count, UcmComponentSeries* to) {
    auto* index = take<int32_t>(pool, count);
    auto* weight = take<double>(pool, count);
    if (!index || !weight || !series(to, w)) return false;
    int32_t used = 0;
    for (int32_t i = first; i < first + count; ++i) {
      const double zi = count == 1 ? 1.0 : z[i];
      if (zi == 0) continue;
      index[used] = i;
      weight[used++] = zi;
    }
    Selector& sel = k->selectors[k->selectorCount++];
    sel = Selector{used, index, weight, to};
    // After the sample: no information, the disturbance's own variance.
    for (int32_t t = n; t < w; ++t) {
      to->value[t] = 0.0;
      const double v = quadraticQ(s, sel, k->q);
      to->stdErr[t] = v > 0 ? std::sqrt(v) : 0.0;
    }
    return true;
  };
  bool ok = true;
  if (s->levelOn) ok = add(s->levelStart, 1, &out->levelDisturbance);
  if (ok && s->slopeOn) ok = add(s->slopeStart, 1, &out->slopeDisturbance);
  if (ok && s->arOn) ok = add(s->arStart, 1, &out->autoregDisturbance);
  for (int32_t j = 0; ok && j < s->seasonCount; ++j)
    ok = add(s->seasons[j].start, s->seasons[j].dimension, &out->seasonDisturbances[j]);
  for (int32_t j = 0; ok && j < s->blockSeasonCount; ++j)
    ok = add(s->blockSeasons[j].start, s->blockSeasons[j].dimension, &out->blockSeasonDisturbances[j]);
  for (int32_t j = 0; ok && j < s->cycleCount; ++j) ok = add(s->cycles[j].start, 1, &out->cycleDisturbances[j]);
  if (!ok) return UcmMemoryStatus::kNoMemory;
  *hooks = UcmSmootherHooks{k, 1, beforeTime, afterElements, nullptr};
  return UcmMemoryStatus::kDone;
}

}  // namespace qtx
