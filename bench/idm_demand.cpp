// Intermittent demand: 10,000 intermittent series of 120 periods, series per second of each
// step: the demand series (base detection, transforms, class), the whole fit with the default
// options (BEST over CROSTON and ADEM, each component chosen among SIMPLE, LINEAR and
// DAMPTREND on both scales) and the fit of CROSTON with SIMPLE components.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "numeric/basics.h"
#include "smoothing/idm_model.h"
#include "tests/support/test_session.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  using namespace qtx;
  constexpr int kSeries = 10000;
  constexpr int kLength = 120;
  test::TestSession host;  // pools of the smoothing states come from the host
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
  if (idmDemandSeriesCreate(host.pool(), nullptr, kLength, kLength, nullptr, "B", 0, &ds) != IdmSeriesStatus::kOk ||
      idmCreate(host.pool(), nullptr, kLength, kLength, &st) != IdmModelStatus::kOk)
    return 1;

  int32_t classes[4] = {0, 0, 0, 0};
  auto start = Clock::now();
  for (const auto& s : series) {
    if (idmSeriesFailed(idmDemandSeriesBuild(ds, kLength, s.data(), nullptr, nullptr, kMissing, 0, 0))) return 1;
    // A scale that cannot be transformed is no candidate; the fit goes on without it.
    (void)idmDemandTransform(ds, 10, 0.0, 10, 0.0, 10, 0.0);
    int32_t c = 0;
    if (idmDemandClass(ds, 0, nullptr, &c) == IdmSeriesStatus::kOk) ++classes[c];
  }
  double prepare = seconds(start);

  auto fitAll = [&](const IdmOptions* options, int32_t* chosen) {
    if (idmSetOptions(st, options, 1) != IdmModelStatus::kOk) return -1.0;
    auto begin = Clock::now();
    for (const auto& s : series) {
      // Each series built once above, so it builds again.
      (void)idmDemandSeriesBuild(ds, kLength, s.data(), nullptr, nullptr, kMissing, 0, 0);
      const IdmOptions& o = st->options;
      (void)idmDemandTransform(ds, o.intervalSpec.transform, 0.0, o.sizeSpec.transform, 0.0,
                               o.averageDemandSpec.transform, 0.0);
      if (idmSetDemandSeries(st, ds) != IdmModelStatus::kOk) return -1.0;
      if (idmFit(st, 0.05) == IdmModelStatus::kOk) ++chosen[st->chosenMethod];
    }
    return seconds(begin);
  };
  int32_t best[3] = {0, 0, 0}, croston[3] = {0, 0, 0};
  double bestTime = fitAll(nullptr, best);
  IdmOptions o;
  (void)idmOptionsDefault(&o);
  o.specified = 1;
  o.method = kIdmCroston;
  for (EsmSpecRecord* s : {&o.intervalSpec, &o.sizeSpec}) s->modelCode = kEsmSimple, s->transform = 0;
  double crostonTime = fitAll(&o, croston);
  if (bestTime < 0 || crostonTime < 0) return 1;

  std::printf("%-52s %14s\n", "step (10,000 series of 120 periods)", "series/second");
  std::printf("%-52s %14.0f\n", "demand series, transforms and class", kSeries / prepare);
  std::printf("%-52s %14.0f\n", "fit, default options (BEST, automatic components)", kSeries / bestTime);
  std::printf("%-52s %14.0f\n", "fit, CROSTON with SIMPLE components", kSeries / crostonTime);
  std::printf("classes: 1 %d, 2 %d, 3 %d; BEST kept CROSTON %d, ADEM %d; CROSTON fitted %d\n", classes[1],
              classes[2], classes[3], best[1], best[2], croston[1]);
  idmFree(&st);
  idmDemandSeriesFree(&ds);
  return 0;
}
