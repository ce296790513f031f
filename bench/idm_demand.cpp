// Intermittent demand: series per second of preparing 10,000 intermittent series (demand
// series with base detection, component transforms, demand class) and of their two methods'
// demand forecasts from given component predictions.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "numeric/basics.h"
#include "smoothing/idm_model.h"

namespace {

using Clock = std::chrono::steady_clock;

void* poolAlloc(qtx::HostPool*, int64_t bytes, uint32_t) { return std::calloc(1, static_cast<size_t>(bytes)); }
void poolFree(qtx::HostPool*, void* block, int64_t, int32_t) { std::free(block); }

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  using namespace qtx;
  constexpr int kSeries = 10000;
  constexpr int kLength = 120;
  HostPool pool{poolAlloc, poolFree};
  std::mt19937 random(20261214);
  std::bernoulli_distribution demand(0.25);
  std::geometric_distribution<int> size(0.3);
  std::vector<std::vector<double>> series(kSeries, std::vector<double>(kLength, 0.0));
  for (auto& s : series) {
    s[0] = 1.0 + size(random);
    for (double& v : s)
      if (demand(random)) v = 1.0 + size(random);
  }

  IdmDemandSeries* ds = nullptr;
  IdmState* st = nullptr;
  if (idmDemandSeriesCreate(&pool, nullptr, kLength, kLength, nullptr, "B", 0, &ds) != 0 ||
      idmCreate(&pool, nullptr, kLength, kLength, &st) != 0 || idmSetOptions(st, nullptr, 0) != 0)
    return 1;

  int32_t classes[4] = {0, 0, 0, 0};
  auto start = Clock::now();
  for (const auto& s : series) {
    if (idmDemandSeriesBuild(ds, kLength, s.data(), nullptr, nullptr, kMissing, 0, 0) < 0) return 1;
    idmDemandTransform(ds, 10, 0.0, 10, 0.0, 10, 0.0);
    int32_t c = idmDemandClass(ds, 0, nullptr);
    if (c >= 1 && c <= 3) ++classes[c];
  }
  double prepare = seconds(start);

  start = Clock::now();
  for (const auto& s : series) {
    idmDemandSeriesBuild(ds, kLength, s.data(), nullptr, nullptr, 0.0, 0, 0);
    if (idmSetDemandSeries(st, ds) != 0) return 1;
    int32_t k = st->demandCount;
    // Level predictions in place of fitted components: the running means.
    for (IdmComponent* c : {&st->interval, &st->size, &st->average}) {
      double sum = c->actual[0];
      for (int32_t t = 0; t <= k; ++t) {
        c->predicted[t] = sum / (t + 1);
        c->standardError[t] = 0.5;
        if (t < k) sum += c->actual[t];
      }
      c->nextForecast = c->predicted[k];
    }
    if (idmCrostonDemands(st, k, 0.05) != 0 || idmAdemDemands(st, k, 0.05) != 0) return 1;
  }
  double forecast = seconds(start);

  std::printf("%-44s %14s\n", "step (10,000 series of 120 periods)", "series/second");
  std::printf("%-44s %14.0f\n", "demand series, transforms and class", kSeries / prepare);
  std::printf("%-44s %14.0f\n", "demand forecasts of CROSTON and ADEM", kSeries / forecast);
  std::printf("classes: 1 %d, 2 %d, 3 %d\n", classes[1], classes[2], classes[3]);
  idmFree(&st);
  idmDemandSeriesFree(&ds);
  return 0;
}
