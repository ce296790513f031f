// Models and series the UCM tests share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_session.h"
#include "ucm/ucm_filter.h"
#include "ucm/ucm_model.h"

namespace qtx::test {

// A component description with room for seasons and cycles, everything off.
struct UcmModelSpec {
  UcmComponentSettings c{};
  // Both vectors get their full size here and are filled by index. Appending could move the
  // storage and leave the pointers in c behind.
  std::vector<UcmSeasonSpec> seasons = std::vector<UcmSeasonSpec>(kUcmMaxSeasons);
  std::vector<UcmCycleSpec> cycles = std::vector<UcmCycleSpec>(4);
  // c points into this object's own vectors, so a copy's c would still refer to the source's
  // storage; hand a model on by reference.
  UcmModelSpec() {
    c.seasons = seasons.data();
    c.cycles = cycles.data();
  }
  UcmModelSpec& irregular(double v, bool fixed = false) {
    c.irregularOn = 1;
    c.irregularVariance = v;
    c.irregularFixedVariance = fixed;
    return *this;
  }
  UcmModelSpec& level(double v, bool fixed = false) {
    c.levelOn = 1;
    c.levelVariance = v;
    c.levelFixedVariance = fixed;
    return *this;
  }
  UcmModelSpec& slope(double v, bool fixed = false) {
    c.slopeOn = 1;
    c.slopeVariance = v;
    c.slopeFixedVariance = fixed;
    return *this;
  }
  UcmModelSpec& season(int length, bool trig, double v, bool fixed = false) {
    // Takes the next free slot, so a model can have at most kUcmMaxSeasons seasons; cycle() works
    // likewise with four slots.
    seasons[c.seasonCount++] = UcmSeasonSpec{length, {v}, {static_cast<uint8_t>(trig)}, static_cast<uint8_t>(fixed), 0};
    return *this;
  }
  UcmModelSpec& cycle(int order, double rho, double lambda, double v, bool stationary = true) {
    UcmCycleSpec& s = cycles[c.cycleCount++];
    s = UcmCycleSpec{};
    s.order = order;
    s.dampingFactor = rho;
    s.frequency = lambda;
    s.variance = v;
    s.stationary = stationary;
    return *this;
  }
  UcmModelSpec& autoreg(double phi, double v) {
    c.arOn = 1;
    c.arDampingFactor = phi;
    c.arVariance = v;
    c.arStationary = 1;
    return *this;
  }
};

// Returns the last field of the lines whose first field is name, in file order. The comma in the
// prefix keeps a name from matching a longer one. An unknown name or an unreadable file gives an
// empty vector.
inline std::vector<double> seriesValues(const std::string& name, bool log = false) {
  std::ifstream in(std::string(sourceDir()) + "/tests/ucm/data/series.csv");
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

// BJsales and its leading indicator three months back, on the 147 months where both exist.
inline void bjsalesLead3(std::vector<double>* sales, std::vector<double>* lead3) {
  std::ifstream in(std::string(sourceDir()) + "/tests/ucm/data/bjsales_lead3.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    // stod stops at the comma, so a line "200.1,10.5" gives 200.1 here and 10.5 below.
    sales->push_back(std::stod(line));
    lead3->push_back(std::stod(line.substr(line.find(',') + 1)));
  }
}

// The file is parsed on the first call and shared afterwards.
inline const nlohmann::json& reference() {
  static nlohmann::json j = [] {
    std::ifstream in(std::string(sourceDir()) + "/tests/ucm/data/reference.json");
    return nlohmann::json::parse(in);
  }();
  return j;
}

// Sets a model up with its start values as they stand (profiling off unless asked).
inline UcmStateSpace* setUp(UcmModelSpec& spec, HostPool* pool, bool profiling = false, int32_t varianceTransform = 2) {
  UcmStateSpace* s = nullptr;
  EXPECT_EQ(ucmStateLayout(&spec.c, 0, pool, &s), UcmSystemStatus::kDone);
  // EXPECT_EQ does not leave the function, so a failed layout must return here before s is used.
  // Callers check for null.
  if (!s) return nullptr;
  // Both settings go in before the parameter vector and the matrices are built, so the two builds
  // see them.
  s->profiling = profiling;
  s->varianceTransform = varianceTransform;
  EXPECT_EQ(ucmParameterVectorBuild(&spec.c, s), UcmSystemStatus::kDone);
  EXPECT_EQ(ucmSystemBuild(s), UcmSystemStatus::kDone);
  return s;
}

}  // namespace qtx::test
