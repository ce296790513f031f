// Runs the engine's BY-group loop over many monthly series with a stand-in model tree (every
// series selects, fits and writes at once) and, on the same data, the series reader alone
// (the BY-group reading a procedure step does before any model work); prints series per second and peak memory side by side for a small and a large data
// set: memory should stay bounded by the largest BY group, not grow with the data set.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/series_read.h"
#include "engine/eng_state.h"
#include "tests/support/test_session.h"

int32_t engEntry(void*, void*, void*, void*);

using namespace qtx;
using qtx::bench::peakKilobytes;
using qtx::bench::writeData;

namespace {

ModelNode g_list, g_member;
ModelNode* g_members[1] = {&g_member};

void ranges(EngineRunState* run, VariableRecord* v) {
  run->seriesFirst = v->firstIndex + 1;
  run->seriesLast = v->lastIndex + 1;
  run->seriesExtraPeriods = run->leadCount;
}
ListStatus load(EngineRunState*, VariableRecord*, int32_t, ModelNode** list, Name32*) {
  g_list = ModelNode{};
  g_list.type = kModelList;
  g_list.members = g_members;
  g_list.memberCount = 1;
  *list = &g_list;
  return ListStatus::kDone;
}
SelectStatus select(EngineRunState*, VariableRecord*, ModelNode* list, int32_t, int32_t) {
  list->selected = &g_member;
  return SelectStatus::kDone;
}
ModelFitStatus builtin(EngineRunState*, VariableRecord*, int32_t, int32_t, ModelNode*, ModelNode**) { return ModelFitStatus::kFailed; }
StepStatus releaseFit(EngineRunState*, ModelNode*, int32_t) { return StepStatus::kDone; }
ModelFitStatus fit(EngineRunState*, VariableRecord*, ModelNode*, int32_t) { return ModelFitStatus::kDone; }
StepStatus write(EngineRunState*, VariableRecord*, ModelNode*, int32_t) { return StepStatus::kDone; }
StepStatus fallback(EngineRunState*, VariableRecord*, int32_t, SeriesStatus) { return StepStatus::kDone; }
void release(EngineRunState*, ModelNode*) {}
const EngModelTree kStandIn = {&ranges, &load, &select, &builtin, &releaseFit, &fit, &write, &fallback, &release};

double timed(test::TestSession& host, int32_t (*entry)(void*, void*, void*, void*), const std::string& text) {
  auto start = std::chrono::steady_clock::now();
  int rc = host.runAsStep([entry] { entry(nullptr, nullptr, nullptr, nullptr); }, text);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "step ended with %d:\n%s\n", rc, host.log().c_str());
    std::exit(1);
  }
  host.clearLog();
  return seconds;
}

}  // namespace

int main() {
  test::TestSession host;
  engModelTree = &kStandIn;
  const int periods = 120;
  std::printf("%-22s %8s %16s %16s %16s\n", "data set", "series", "engine series/s", "reader series/s",
              "peak RSS (MB)");
  for (int series : {1000, 10000}) {
    std::string member = "s" + std::to_string(series);
    writeData(host.session().workDir() / (member + ".csv"), series, periods);
    const std::string statements = " DATA=work." + member + "; BY id; ID date INTERVAL=MONTH; FORECAST value;";
    double engine = timed(host, &engEntry, statements);
    bench::Result reader = bench::readAll(host, member);
    std::printf("%-22s %8d %16.0f %16.0f %16.1f\n",
                (std::to_string(series) + " x " + std::to_string(periods) + " months").c_str(), series,
                series / engine, reader.groups / reader.seconds, peakKilobytes() / 1024.0);
  }
  engModelTree = nullptr;
  return 0;
}
