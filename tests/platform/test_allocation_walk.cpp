// Faults at every point of a step: the n-th allocation fails (once, or from there on), the
// n-th rename fails, the n-th write fails as a full disk does, for every n the step reaches.
// Each run ends well: with return code 0, with 1016 after an allocation failed, or with an
// error in the log; each output is the one the run replaced or the one a clean run writes,
// whole, and no temporary file is left. A run that failed leaves its data sets all old or all
// new, never some of each; after an allocation failed, every one as it was. Leaks are LeakSanitizer's to find when the test ends.
//
// make test walks a sample of the points of each step; with QTX_WALK=full (make fuzz) every
// point is walked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/context.h"
#include "platform/storage/atomic.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

namespace fs = std::filesystem;
using platform::storage::storageHooks;

enum class Fault { Allocation, AllocationOnward, Rename, Write };

const char* faultName(Fault f) {
  switch (f) {
    case Fault::Allocation: return "allocation";
    case Fault::AllocationOnward: return "allocation onward";
    case Fault::Rename: return "rename";
    case Fault::Write: return "write";
  }
  return "";
}

struct WalkCase {
  const char* name;
  const char* procedure;
  // The step's statements; DATA=in.@ reads the older series first, then the current one
  // (in.@g: by groups).
  const char* statements;
  // Walked by sample even with QTX_WALK=full: a step too long to walk whole (its paths are
  // walked whole by smaller steps).
  bool sampledOnly = false;
  // Points make test spreads over the step: a diagnosis with UCM runs for seconds a point.
  int sample = 40;
};

// The engine with one candidate of each family (smoothing, ARIMA, unobserved components,
// intermittent demand, external, a combination), every kind of output and a score repository.
constexpr WalkCase kEngineFamilies{
    "engine, every family", "RARUZERIR",
    " DATA=in.@ LEAD=6 MODELREPOSITORY=m GLOBALSELECTION=ALLFAM OUTFOR=out.f OUTEST=out.e OUTSTATSELECT=out.sel\n"
    " OUTSUM=out.sum SCOREREPOSITORY=out.scores;\n"
    "ID date INTERVAL=MONTH; FORECAST v; EXTERNAL fc; SCORE;\n"};
// The ARIMA route alone: the airline model.
constexpr WalkCase kEngineArima{"engine, ARIMA", "RARUZERIR",
                                " DATA=in.@ OUTFOR=out.f OUTPROCINFO=out.summary MODELREPOSITORY=m "
                                "GLOBALSELECTION=AIRLINEONLY;\nID date INTERVAL=MONTH; FORECAST v;\n"};
// The diagnosis: ARIMA identification with the outlier search, and the components' selection
// (about 7,500 allocations: walked by sample; the two below walk its paths whole).
constexpr WalkCase kDiagnoseArimaUcm{"diagnose, ARIMA with outliers and UCM", "QTXDIAGNOSE",
                                     " DATA=in.@ OUTEST=out.est MODELREPOSITORY=out.models OUTOUTLIER=out.outl;\n"
                                     "ID date INTERVAL=MONTH; FORECAST v;\n"
                                     "ARIMAX OUTLIER=(TYPE=(AO LS) MAXNUM=2); UCM;\n",
                                     true, 20};
// The same two paths of a diagnosis apart, each small enough to walk whole: ARIMA
// identification with the outlier search on a two-year series, and the components' selection.
constexpr WalkCase kDiagnoseArimaShort{"diagnose, ARIMA with outliers, short series", "QTXDIAGNOSE",
                                       " DATA=in.@s OUTEST=out.est MODELREPOSITORY=out.models OUTOUTLIER=out.outl;\n"
                                       "ID date INTERVAL=MONTH; FORECAST v;\n"
                                       "ARIMAX OUTLIER=(TYPE=(AO LS) MAXNUM=2);\n"};
constexpr WalkCase kDiagnoseUcm{"diagnose, UCM", "QTXDIAGNOSE",
                                " DATA=in.@s OUTEST=out.est MODELREPOSITORY=out.models;\n"
                                "ID date INTERVAL=MONTH; FORECAST v; UCM;\n",
                                false, 20};
// A small smoothing diagnosis by groups.
constexpr WalkCase kDiagnoseEsm{"diagnose, smoothing", "QTXDIAGNOSE",
                                " DATA=in.@g OUTEST=out.est;\n"
                                "BY s; ID date INTERVAL=MONTH; FORECAST v; ESM;\n"};

bool fullWalk() {
  const char* w = std::getenv("QTX_WALK");
  return w && std::string(w) == "full";
}

class FaultWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(test::buildDir()) / ("fault-walk-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* d : {"in", "out", "models"}) fs::create_directories(root / d);
    // Three years of a monthly series with an external forecast beside it; the older series
    // is its first thirty months. The members ending in g hold two such series by groups; those
    // ending in s a short series: eighteen months, then twenty-four.
    for (const char* member : {"older", "current", "olderg", "currentg", "olders", "currents"}) {
      const std::string name = member;
      std::ofstream csv(root / "in" / (name + ".csv"));
      csv << "s,date,v,fc\n";
      for (const char* s : {"a", "b"}) {
        if (*s == 'b' && !name.ends_with("g")) break;
        const int months = name.ends_with("s") ? (name.starts_with("older") ? 18 : 24)
                                               : (name.starts_with("older") ? 30 : 36);
        for (int i = 0; i < months; ++i) {
          int v = 100 + 2 * i + (i * 7 % 12) + (*s == 'b' ? 5 : 0);
          csv << s << "," << 2018 + i / 12 << "-" << (i % 12 < 9 ? "0" : "") << i % 12 + 1 << "-01," << v << ","
              << v + i % 3 - 1 << "\n";
        }
      }
    }
    const fs::path models = fs::path(test::sourceDir()) / "tests/programs/models";
    for (const char* f : {"airline.xml", "airlineonly.xml", "esmbest.xml", "idmbest.xml", "EXTV.xml", "COMB.xml",
                          "SIMPLE.xml", "LINEAR.xml"})
      fs::copy_file(models / f, root / "models" / f);
    fs::copy_file(fs::path(test::sourceDir()) / "tests/programs/data/ucm_models/SEASLEVEL.xml",
                  root / "models" / "SEASLEVEL.xml");
    std::ofstream(root / "models" / "ALLFAM.xml") << "<ModelSelection name=\"ALLFAM\">\n<Criterion name=\"RMSE\"/>\n"
                                                     "<ModelSpec file=\"ESMBEST\"/>\n<ModelSpec file=\"AIRLINE\"/>\n"
                                                     "<ModelSpec file=\"SEASLEVEL\"/>\n<ModelSpec file=\"IDMBEST\"/>\n"
                                                     "<ModelSpec file=\"EXTV\">\n<External>\n"
                                                     "<Dataset predict=\"Fc\" stderr=\"\" lower=\"\" upper=\"\" "
                                                     "error=\"\"/>\n</External>\n</ModelSpec>\n"
                                                     "<ModelSpec file=\"COMB\"/>\n</ModelSelection>\n";
  }
  void TearDown() override {
    storageHooks().failRenameAfter = storageHooks().failWriteAfter = 0;
    if (!HasFailure()) fs::remove_all(root);
  }

  // Runs the step on a data member in a fresh session with one fault armed at n (0: none);
  // the return code, the log, and the points of that fault's kind the run reached.
  int run(const WalkCase& c, const char* member, Fault fault, int64_t n, std::string* log, int64_t* reached) {
    test::TestSession host;
    host.session().assignLibrary("in", root / "in");
    host.session().assignLibrary("out", root / "out");
    host.session().assignLibrary("m", root / "models");
    std::string text = c.statements;
    text.replace(text.find('@'), 1, member);
    platform::StepSource step{c.procedure, text, {"<walk>", 1, 1}};
    auto& hooks = storageHooks();
    const int64_t allocations = host.session().allocationsCounted();
    const int64_t renames = hooks.renamesCounted, writes = hooks.writesCounted;
    if (n > 0) {
      if (fault == Fault::Allocation || fault == Fault::AllocationOnward)
        host.session().failAllocationAfter(n, fault == Fault::AllocationOnward);
      else if (fault == Fault::Rename)
        hooks.failRenameAfter = n;
      else
        hooks.failWriteAfter = n;
    }
    int rc = host.session().runStep(step);
    host.session().failAllocationAfter(0);
    hooks.failRenameAfter = hooks.failWriteAfter = 0;
    switch (fault) {
      case Fault::Allocation:
      case Fault::AllocationOnward: *reached = host.session().allocationsCounted() - allocations; break;
      case Fault::Rename: *reached = hooks.renamesCounted - renames; break;
      case Fault::Write: *reached = hooks.writesCounted - writes; break;
    }
    *log = host.log();
    return rc;
  }

  // Every file under out/, by its path there. A data set whose sidecar names the generation
  // kept beside it ("<member>.csv.<check>.kept", left when a rename failed between the two
  // files) reads as that generation: so it is shown.
  std::map<std::string, std::string> outputs() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root / "out"))
      if (e.is_regular_file()) files[fs::relative(e.path(), root / "out")] = test::fileText(e.path());
    for (auto it = files.begin(); it != files.end();) {
      const std::string name = it->first;
      const size_t csv = name.find(".csv.");
      if (name.ends_with(".kept") && csv != std::string::npos) {
        const std::string check = name.substr(csv + 5, name.size() - csv - 10);
        const std::string json = name.substr(0, csv) + ".json";
        if (files.count(json) && files[json].find("\"csvCheck\": \"" + check + "\"") != std::string::npos) {
          files[name.substr(0, csv + 4)] = it->second;
          it = files.erase(it);
          continue;
        }
      }
      ++it;
    }
    return files;
  }
  void restore(const std::map<std::string, std::string>& files) {
    fs::remove_all(root / "out");
    for (const auto& [name, text] : files) {
      fs::create_directories((root / "out" / name).parent_path());
      std::ofstream(root / "out" / name, std::ios::binary) << text;
    }
  }

  // Walks one fault over the step: the older outputs in place before each run.
  void walk(const WalkCase& c, Fault fault) {
    SCOPED_TRACE(std::string(c.name) + ", " + faultName(fault) + " failures");
    std::string log;
    int64_t ignored = 0, total = 0;
    fs::remove_all(root / "out");
    fs::create_directories(root / "out");
    ASSERT_EQ(run(c, "older", fault, 0, &log, &ignored), 0) << log;
    const auto old = outputs();
    ASSERT_FALSE(old.empty());
    ASSERT_EQ(run(c, "current", fault, 0, &log, &total), 0) << log;
    ASSERT_EQ(log.find("WARNING"), std::string::npos) << log;
    const auto fresh = outputs();
    ASSERT_GT(total, 0);
    // A sample in make test: the first and last points, and others spread between.
    std::set<int64_t> points;
    const int64_t stride = fullWalk() && !c.sampledOnly ? 1 : std::max<int64_t>(1, total / (fullWalk() ? 400 : c.sample));
    for (int64_t n = 1; n <= total; n += stride) points.insert(n);
    for (int64_t n = 1; n <= std::min<int64_t>(total, 5); ++n) points.insert(n), points.insert(total + 1 - n);
    int failed = 0;
    for (int64_t n : points) {
      restore(old);
      int64_t reached = 0;
      int rc = run(c, "current", fault, n, &log, &reached);
      SCOPED_TRACE("point " + std::to_string(n) + " of " + std::to_string(total) + ", return code " +
                   std::to_string(rc) + "\n" + log);
      EXPECT_EQ(log.find("Internal error"), std::string::npos);
      EXPECT_NE(rc, kRunInternalError);
      const auto now = outputs();
      if (rc == 0) {
        EXPECT_EQ(now, fresh) << "a run that coped with the failure wrote other outputs";
      } else {
        ++failed;
        EXPECT_NE(log.find("ERROR"), std::string::npos);
        if (fault == Fault::Allocation || fault == Fault::AllocationOnward) {
          EXPECT_EQ(rc, kRunOutOfMemory);
          // Said once a failure, however many callers it passed through (a diagnosis that goes
          // on to its next BY group may run out again there: that line names the other group).
          std::vector<std::string> said;
          for (size_t at = log.find("ERROR: Out of memory"); at != std::string::npos;
               at = log.find("ERROR: Out of memory", at + 1))
            said.push_back(log.substr(at, log.find('\n', at) - at));
          EXPECT_FALSE(said.empty());
          std::sort(said.begin(), said.end());
          EXPECT_EQ(std::adjacent_find(said.begin(), said.end()), said.end()) << "said twice: " << log;
          // Its counts match its log: the outputs are kept back, so every series asked for
          // failed; unless the failure came after the counts, while the outputs were stored,
          // and says so.
          const size_t memory = log.find("ERROR: Out of memory");
          for (const std::string what : {"forecasting", "diagnosis"}) {
            const std::string asked = "Series requested for " + what + ": ", failed = "Series whose " + what + " failed: ";
            const size_t askedAt = log.find(asked), failedAt = log.find(failed);
            if (askedAt == std::string::npos || failedAt == std::string::npos) continue;
            if (memory > failedAt && log.substr(memory, log.find('\n', memory) - memory).find(" could not be ") !=
                                         std::string::npos)
              continue;
            EXPECT_EQ(std::atoi(log.c_str() + failedAt + failed.size()), std::atoi(log.c_str() + askedAt + asked.size()))
                << "the counts do not tell of the failure";
          }
          // Data sets stay as they were; a repository may keep the entries written before.
          for (const auto& [name, text] : old) {
            if (name.find('/') == std::string::npos && now.count(name)) {
              EXPECT_EQ(now.at(name), text) << name;
            }
          }
        }
        // A series whose selection list could not be stored has no models for the engine.
        if (log.find("could not be stored") != std::string::npos &&
            log.find("The selection list of the series") != std::string::npos) {
          EXPECT_EQ(log.find("Series whose diagnosis failed: 0."), std::string::npos) << "a list not stored is no failure";
        }
        // Each data set is whole: the older one or the new one. A repository keeps its
        // earlier entries as they were; the entries of the series diagnosed before the failure
        // may stay beside them.
        for (const auto& [name, text] : now) {
          auto o = old.find(name), f = fresh.find(name);
          if (name.find('/') == std::string::npos) {
            EXPECT_TRUE((o != old.end() && o->second == text) || (f != fresh.end() && f->second == text))
                << name << " is neither the older output nor the new one:\n" << text;
          } else if (o != old.end() && !name.ends_with("catalog.json")) {
            EXPECT_EQ(o->second, text) << name << " changed";
          }
        }
        for (const auto& [name, text] : old)
          EXPECT_EQ(now.count(name), 1u) << name << " was lost";
        // The data sets are replaced together: all of them are the older ones, or (a failure
        // after they were put in place) all the new ones.
        bool allOld = true, allFresh = true;
        for (const auto& [name, text] : now) {
          if (name.find('/') != std::string::npos) continue;
          auto o = old.find(name), f = fresh.find(name);
          allOld = allOld && o != old.end() && o->second == text;
          allFresh = allFresh && f != fresh.end() && f->second == text;
        }
        EXPECT_TRUE(allOld || allFresh) << "some data sets were replaced and others not";
      }
      for (const auto& [name, text] : now)
        EXPECT_TRUE(!name.ends_with(".tmp") && !name.ends_with(".part") && !name.ends_with(".kept")) << name;
      if (HasFailure()) return;
    }
    EXPECT_GT(failed, 0);
    std::printf("%s, %s failures: %lld points, %zu walked, %d failed runs\n", c.name, faultName(fault),
                static_cast<long long>(total), points.size(), failed);
  }

  fs::path root;
};

class FaultWalkOf : public FaultWalk, public ::testing::WithParamInterface<Fault> {};

TEST_P(FaultWalkOf, AnEngineStepWithEveryFamily) { walk(kEngineFamilies, GetParam()); }
TEST_P(FaultWalkOf, AnArimaEngineStep) { walk(kEngineArima, GetParam()); }
TEST_P(FaultWalkOf, AnArimaAndUcmDiagnosis) { walk(kDiagnoseArimaUcm, GetParam()); }
TEST_P(FaultWalkOf, AShortArimaDiagnosis) { walk(kDiagnoseArimaShort, GetParam()); }
TEST_P(FaultWalkOf, AUcmDiagnosis) { walk(kDiagnoseUcm, GetParam()); }
TEST_P(FaultWalkOf, ASmoothingDiagnosisByGroups) { walk(kDiagnoseEsm, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faults, FaultWalkOf,
                         ::testing::Values(Fault::Allocation, Fault::AllocationOnward, Fault::Rename, Fault::Write),
                         [](const auto& info) {
                           switch (info.param) {
                             case Fault::Allocation: return std::string("Allocation");
                             case Fault::AllocationOnward: return std::string("AllocationOnward");
                             case Fault::Rename: return std::string("Rename");
                             default: return std::string("Write");
                           }
                         });

}  // namespace
}  // namespace qtx
