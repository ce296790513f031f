// Series, reference values and the step wrapper shared by the smoothing tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "smoothing/esm.h"
#include "tests/support/test_session.h"

namespace qtx::test {

using Vec = std::vector<double>;

// A series of data/series.csv by name.
inline Vec loadSeries(const std::string& name) {
  std::ifstream in(std::string(sourceDir()) + "/tests/smoothing/data/series.csv");
  std::string line;
  Vec out;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream row(line);
    std::string series, date, value;
    std::getline(row, series, ',');
    std::getline(row, date, ',');
    std::getline(row, value, ',');
    if (series == name) out.push_back(std::stod(value));
  }
  return out;
}

// Reference values "model,series,what,index,value" by "model,series,what".
inline std::map<std::string, Vec> loadReference(const std::string& file) {
  std::ifstream in(std::string(sourceDir()) + "/tests/smoothing/data/" + file);
  std::map<std::string, Vec> out;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const size_t cut = line.rfind(',');
    const size_t indexCut = line.rfind(',', cut - 1);
    out[line.substr(0, indexCut)].push_back(std::stod(line.substr(cut + 1)));
  }
  return out;
}

// Runs the body as one step of a live host, floating-point traps on.
inline void underStep(const std::function<void(TestSession&)>& body) {
  TestSession host;
  EXPECT_EQ(host.runAsStep([&] { body(host); }), 0) << host.log();
}

inline void expectRelative(double got, double want, double tolerance, const std::string& what) {
  EXPECT_NEAR(got, want, tolerance * std::fmax(1.0, std::fabs(want))) << what;
}

}  // namespace qtx::test
