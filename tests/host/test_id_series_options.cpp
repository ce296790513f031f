// ZEROMISS= and TRIMMISSING= of the ID statement act on every series that does not set its own:
// a stand-in diagnosis records the series as read and the span its missing ends leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnose/diag_services.h"
#include "diagnose/diag_state.h"
#include "host/reader/reader.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"

// Each case runs the whole procedure on one six-month series and checks what the diagnosis was
// handed. The fixture writes the data and registers record in place of the series diagnosis; run
// then builds the statements from the options of the case. The result comes back through the
// global g_seen, so run empties it before the step and expects exactly one entry after it.
int32_t procEntry(void*, void*, void*, void*);

using namespace qtx;

namespace {

struct Seen {
  std::string values;  // the series as read, "." for missing
  // Indexes count from 0. The -1 matches no expected span, so a run that recorded nothing cannot
  // pass.
  int32_t first = -1, last = -1;
};
std::vector<Seen> g_seen;

void record(DiagRunState* run, SeriesReader* reader, int32_t index, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
  run->runCode = 0;
  *a = *b = *c = *d = 1;
  const VariableRecord& v = run->seriesRecords[index];
  std::vector<double> x(static_cast<size_t>(reader->periods));
  // A failed read returns here, before the push, so run then also reports a missing entry.
  ASSERT_EQ(ztsCall<kOpReadSeries>(reader, v.index, x.data()), ReaderStatus::kDone);
  Seen s;
  for (double value : x) s.values += numIsNonFinite(value) ? ". " : std::to_string(static_cast<int>(value)) + " ";
  s.first = v.firstIndex;
  s.last = v.lastIndex;
  g_seen.push_back(s);
}

class IdSeriesOptions : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    std::ofstream(host.session().workDir() / "ends.csv")
        << "date,x\n2020-01-01,0\n2020-02-01,0\n2020-03-01,5\n2020-04-01,0\n2020-05-01,7\n2020-06-01,0\n";
    standIn.series = &record;
    diagStandInSet(&standIn);
  }
  void TearDown() override { diagStandInSet(nullptr); }
  Seen run(const std::string& id, const std::string& forecast = "") {
    g_seen.clear();
    const int rc = host.runAsStep([] { procEntry(nullptr, nullptr, nullptr, nullptr); },
                                  " DATA=work.ends; ID date INTERVAL=MONTH " + id + "; FORECAST x " + forecast + ";");
    EXPECT_EQ(rc, 0) << host.log();
    EXPECT_EQ(g_seen.size(), 1u) << host.log();
    return g_seen.empty() ? Seen{} : g_seen[0];
  }
  DiagStandIn standIn;
};

TEST_F(IdSeriesOptions, ZeroMissAndTrimMissingFromTheIdStatement) {
  // ZEROMISS=BOTH turns months 0, 1 and 5 into missing values but keeps the zero of month 3, which
  // lies between values. The span is then 2 to 4, because missing ends are trimmed on both sides
  // unless TRIMMISSING= says otherwise. With LEFT, month 5 stays a value and the span ends at 5.
  const struct {
    std::string id, forecast, values;
    int32_t first, last;
  } cases[] = {
      {"", "", "0 0 5 0 7 0 ", 0, 5},
      {"ZEROMISS=BOTH", "", ". . 5 0 7 . ", 2, 4},
      {"ZEROMISS=LEFT", "", ". . 5 0 7 0 ", 2, 5},
      {"ZEROMISS=BOTH TRIMMISSING=NONE", "", ". . 5 0 7 . ", 0, 5},
      {"ZEROMISS=BOTH TRIMMISSING=LEFT", "", ". . 5 0 7 . ", 2, 5},
      {"ZEROMISS=BOTH TRIMMISSING=RIGHT", "", ". . 5 0 7 . ", 0, 4},
      // The series' own option wins over the ID statement's.
      {"ZEROMISS=BOTH", "/ ZEROMISS=NONE", "0 0 5 0 7 0 ", 0, 5},
      {"ZEROMISS=BOTH TRIMMISSING=NONE", "/ TRIMMISSING=BOTH", ". . 5 0 7 . ", 2, 4},
  };
  for (const auto& c : cases) {
    host.clearLog();
    const Seen s = run(c.id, c.forecast);
    EXPECT_EQ(s.values, c.values) << c.id << " " << c.forecast;
    EXPECT_EQ(s.first, c.first) << c.id << " " << c.forecast;
    EXPECT_EQ(s.last, c.last) << c.id << " " << c.forecast;
  }
}

}  // namespace
