// Maximum-likelihood fits of unobserved components models, with the optimiser differencing the
// objective and with the analytic gradient: milliseconds per fit, objective evaluations and
// the log-likelihood reached, per model.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "numeric/basics.h"
#include "platform/session/session.h"
#include "tests/support/test_session.h"
#include "ucm/ucm_fit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rows are matched on the name plus its comma, so a name that is a prefix of another picks up only
// its own rows. The number is taken after the last comma, whatever columns lie between, and the
// header row is dropped first.
std::vector<double> series(const std::string& name, bool log) {
  std::ifstream in(std::string(qtx::test::sourceDir()) + "/tests/ucm/data/series.csv");
  std::string line;
  std::vector<double> out;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.rfind(name + ",", 0) != 0) continue;
    double v = std::stod(line.substr(line.rfind(',') + 1));
    out.push_back(log ? std::log(v) : v);
  }
  return out;
}

// Holds the season, cycle and ARMA storage that the settings refer to by pointer. main sets those
// pointers after build has run, so a Model must stay where it is from then until the fit returns.
struct Model {
  qtx::UcmComponentSettings c{};
  qtx::UcmSeasonSpec season{};
  qtx::UcmCycleSpec cycle{};
  double ar[1] = {qtx::kMissing}, ma[1] = {qtx::kMissing};
};

}  // namespace

int main() {
  using namespace qtx;
  const double M = kMissing;
  struct Case {
    const char* name;
    const char* series;
    bool log;
    // Sets switches, orders and values; the array pointers are left to the timing loop.
    std::function<void(Model&)> build;
  };
  const std::vector<Case> cases = {
      {"Nile local level", "Nile", false,
       [&](Model& m) {
         m.c.irregularOn = m.c.levelOn = 1;
         m.c.irregularVariance = m.c.levelVariance = M;
       }},
      {"USAccDeaths trend + dummy season", "USAccDeaths", false,
       [&](Model& m) {
         m.c.irregularOn = m.c.levelOn = m.c.slopeOn = 1;
         m.c.irregularVariance = m.c.levelVariance = m.c.slopeVariance = M;
         // The one-element season array matches seasonCount = 1; a second season would need more
         // storage in Model.
         m.season = UcmSeasonSpec{12, {M}, {0}, 0, 0};
         m.c.seasonCount = 1;
       }},
      {"USAccDeaths trend + trig season", "USAccDeaths", false,
       [&](Model& m) {
         m.c.irregularOn = m.c.levelOn = m.c.slopeOn = 1;
         m.c.irregularVariance = m.c.levelVariance = m.c.slopeVariance = M;
         // Differs from the dummy-season case in the third field alone, so the two rows compare
         // the seasonal forms on the same data.
         m.season = UcmSeasonSpec{12, {M}, {1}, 0, 0};
         m.c.seasonCount = 1;
       }},
      {"log AirPassengers BSM", "AirPassengers", true,
       [&](Model& m) {
         m.c.irregularOn = m.c.levelOn = m.c.slopeOn = 1;
         m.c.irregularVariance = m.c.levelVariance = m.c.slopeVariance = M;
         // With the series logged on reading, additive components here stand for multiplicative
         // ones on the original scale.
         m.season = UcmSeasonSpec{12, {M}, {0}, 0, 0};
         m.c.seasonCount = 1;
       }},
      {"Nile level + cycle", "Nile", false,
       [&](Model& m) {
         m.c.irregularOn = m.c.levelOn = 1;
         m.c.irregularVariance = m.c.levelVariance = M;
         m.cycle.order = 1;
         m.cycle.frequency = M;
         m.cycle.dampingFactor = M;
         m.cycle.variance = M;
         m.cycle.stationary = 1;
         m.c.cycleCount = 1;
       }},
      {"Nile level + ARMA(1,1)", "Nile", false,
       [&](Model& m) {
         m.c.irregularOn = m.c.levelOn = 1;
         m.c.irregularVariance = m.c.levelVariance = M;
         // Orders of 1 match the one-element ar and ma arrays in Model; a higher order needs
         // longer arrays.
         m.c.irregularP = m.c.irregularQ = 1;
       }},
  };
  test::TestSession host;
  std::printf("%-34s %8s %12s %8s %14s\n", "model", "gradient", "ms/fit", "calls", "log-likelihood");
  const int rc = host.runAsStep([&] {
    platform::Pool* pool = host.session().createPool(nullptr);
    for (const Case& c : cases) {
      std::vector<double> y = series(c.series, c.log);
      for (int32_t method : {0, 2}) {
        // One session serves the repeated fits of a model and method, and is released after the
        // loop.
        OptimizerSession session{};
        UcmFitOptions o;
        o.gradientMethod = method;
        o.iterationLimit = 200;
        int64_t fits = 0;
        double spent = 0, logLik = 0, calls = 0;
        const auto t0 = Clock::now();
        // Repeats until both 1.5 seconds and three fits are reached: fits of 0.4 s run four times,
        // fits of 2 s three times.
        while (spent < 1.5 || fits < 3) {
          // A fresh Model per repeat gives each fit the same starting settings.
          Model m;
          c.build(m);
          m.c.seasons = &m.season;
          m.c.cycles = &m.cycle;
          m.c.irregularArCoefficients = m.ar;
          m.c.irregularMaCoefficients = m.ma;
          UcmSeries s{int32_t(y.size()), y.data(), 0, nullptr};
          UcmFitResult r;
          // A failed fit shows as a missing log-likelihood and the loop goes on. Later repeats
          // overwrite it, so the table shows the last fit.
          if (ucmFit(&m.c, &s, &o, &session, pool, &r) != UcmFitStatus::kDone) logLik = kMissing;
          else logLik = r.logLik;
          // Read while the session is still held; like logLik, it describes the last repeat, not a
          // total.
          calls = *session.iface.results->report;
          // Keeps memory from piling up over the repeats; the figures needed were copied out
          // above.
          pool->reset();
          ++fits;
          spent = std::chrono::duration<double>(Clock::now() - t0).count();
        }
        ucmOptimizerRelease(&session);
        // The time is a mean that includes building the model and resetting the pool: 4 fits in
        // 1.6 s print as 400.00.
        std::printf("%-34s %8s %12.2f %8.0f %14.4f\n", c.name, method ? "analytic" : "differ.", 1000 * spent / fits,
                    calls, logLik);
      }
    }
    host.session().destroyPool(pool);
  });
  if (rc != 0) {
    std::fprintf(stderr, "the fits stopped the step: %s\n", host.log().c_str());
    return 1;
  }
  return 0;
}
