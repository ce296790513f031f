// Data sets from outside: hostile CSV files and sidecars read as a step reads them (traps on),
// each giving rows or a StorageError, never a trap, a hang or another failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string_view>

#include "numeric/basics.h"
#include "platform/storage/atomic.h"
#include "platform/storage/dataset.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using namespace platform::storage;

void spit(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}


constexpr const char* kTwoNumbers =
    R"({"variables":[{"name":"x","type":"numeric"},{"name":"y","type":"numeric"}]})";

class RobustCsv : public test::SessionTest {
 protected:
  platform::Session& s() { return host.session(); }
  std::filesystem::path work() { return s().workDir(); }

  // Reads the whole member inside a step (by BY groups when given) and counts it; the
  // StorageError text, or "" when all went well. Any other exception fails the step.
  std::string readInStep(const std::string& member, const std::vector<ByVariable>& by = {}, int64_t* count = nullptr) {
    std::string error;
    int rc = host.runAsStep([&] {
      try {
        auto r = DataSetReader::open(s(), "work", member);
        if (!by.empty()) {
          r->setBy(by, false);
          while (r->nextGroup())
            while (r->next()) {
            }
        } else {
          while (r->next()) {
          }
        }
        int64_t n = r->countRows();
        if (count) *count = n;
      } catch (const StorageError& e) {
        error = e.what();
      }
    });
    EXPECT_EQ(rc, 0) << member << "\n" << host.log();
    return error;
  }
};

TEST_F(RobustCsv, AFieldOfMegabytesReadsInLinearTime) {
  // libcsv grew a field's buffer 128 bytes at a time: a field of a few megabytes took minutes.
  const std::string big(5 << 20, 'x');
  spit(work() / "wide.csv", "g,note\n1,\"" + big + "\"\n2,short\n");
  auto r = DataSetReader::open(s(), "work", "wide");
  ASSERT_TRUE(r->next());
  EXPECT_EQ(r->row().texts[1].size(), big.size());
  ASSERT_TRUE(r->next());
  EXPECT_EQ(r->row().texts[1], "short");
  EXPECT_FALSE(r->next());
}

// A line or record that does not end is refused at the bound, naming the file and the line,
// not read on until memory runs out: a line longer than the bound, a file whose lines end in
// CR alone, a quote never closed, a line of more fields than a record may hold.
TEST_F(RobustCsv, ALineOrRecordBeyondTheBoundIsRefusedNamingItsLine) {
  // Bounds of 1 MB and 100,000 fields here: the real ones take files of tens of megabytes
  // (bench_csv_hostile reads a line of 2 GB).
  storageHooks().csvLineLimit = 1 << 20;
  storageHooks().csvFieldLimit = 100000;
  const size_t over = (3 << 19) + 7;
  std::string quoted = "g,note\n1,a\n2,\"";
  const std::string part(999, 'q');
  while (quoted.size() < over) quoted += part + "\n";
  std::string fields = "g\n";
  for (size_t i = 0; i <= 100000; ++i) fields += "1,";
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"g,note\n1,a\n" + std::string(over, '7') + "\n", "l.csv cannot be read at line 3: the line is longer than 1 MB"},
      {[&] {
         std::string t;
         while (t.size() < over) t += "g,note\r1,a\r2,b\r";
         return t;
       }(),
       "l.csv cannot be read at line 1: the line is longer than 1 MB"},
      {quoted, "the record that starts at line 3 is longer than 1 MB"},
      {fields, "l.csv cannot be read at line 2: the record holds more than 100000 fields"},
  };
  for (const auto& c : cases) {
    spit(work() / "l.csv", c.text);
    const std::string error = readInStep("l");
    EXPECT_NE(error.find(c.error), std::string::npos) << c.error << "\n" << error;
  }
  storageHooks().csvLineLimit = storageHooks().csvFieldLimit = 0;
}

// The bounds are exact, also for a record whose quoted line ends make it span lines and that
// ends in the middle of a slice the parser is given: one byte or one field more than the bound
// is refused, naming the file, the line and the line the record starts at; the bound itself
// is read.
TEST_F(RobustCsv, ARecordSpanningLinesIsBoundedExactly) {
  const size_t limit = 1 << 20;
  storageHooks().csvLineLimit = limit;
  storageHooks().csvFieldLimit = 1000;
  // Row 3's note spans lines of 1,000 bytes; its record is "2" and the note, so it holds
  // exactly `bytes` bytes.
  auto spanning = [](size_t bytes, const char* end) {
    std::string note;
    while (note.size() + 1000 <= bytes - 1) note += std::string(999, 'q') + "\n";
    note += std::string(bytes - 1 - note.size(), 'q');
    return "g,note\n1,a\n2,\"" + note + "\"" + end + "3,b\n";
  };
  // 1,000 columns; row 2 (line 3) holds n fields.
  auto fields = [](size_t n) {
    auto line = [](size_t k, const char* value) {
      std::string t;
      for (size_t i = 0; i < k; ++i) t += (i ? "," : "") + (value + std::to_string(i));
      return t + "\n";
    };
    return line(1000, "c") + line(1000, "") + line(n, "") + line(1000, "");
  };
  const struct {
    std::string text;
    const char* error;  // "" when the file reads whole
  } cases[] = {
      {spanning(limit, "\n"), ""},
      {spanning(limit + 1, "\n"), "l.csv cannot be read at line 1051: the record that starts at line 3 is longer than 1 MB"},
      {spanning(limit + 1, "\r\n"), "l.csv cannot be read at line 1051: the record that starts at line 3 is longer than 1 MB"},
      {fields(1000), ""},
      {fields(1001), "l.csv cannot be read at line 3: the record holds more than 1000 fields"},
  };
  for (const auto& c : cases) {
    spit(work() / "l.csv", c.text);
    int64_t rows = 0;
    const std::string error = readInStep("l", {}, &rows);
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.error << "\n" << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(rows, 3);
    }
  }
  // The last record of a file that ends without a line end is bounded too.
  std::string last = fields(1001);
  last.resize(last.rfind('\n', last.size() - 2));
  spit(work() / "l.csv", last);
  EXPECT_NE(readInStep("l").find("l.csv cannot be read at line 3: the record holds more than 1000 fields"),
            std::string::npos);
  storageHooks().csvLineLimit = storageHooks().csvFieldLimit = 0;
}

// Reading waits for the worker that parses a large file ahead; a slow file system makes the
// wait long. SIGTERM stops the step there, with the usual message, not once the read is done.
TEST_F(RobustCsv, SigtermStopsAStepWaitingForASlowRead) {
  std::string text = "g,v\n";
  while (text.size() < (6u << 20)) text += "a,1\n";
  spit(work() / "slow.csv", text);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    test::TestSession session;
    session.session().assignLibrary("d", work());
    platform::Session::catchStopSignals();
    storageHooks().stallReads = true;
    int64_t rows = 0;
    int rc = session.runAsStep([&] {
      auto r = DataSetReader::open(session.session(), "d", "slow");
      while (r->next()) ++rows;
    });
    const bool told = session.log().find("The step was interrupted") != std::string::npos;
    ::_exit(rc != 0 && told && rows == 0 ? 0 : 1);
  }
  ::usleep(500000);
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RobustCsv, SidecarNumbersNoDoubleHoldsAreMalformedNotATrap) {
  for (const char* json : {
           R"({"variables":[{"name":"x","type":"numeric"},{"name":"y","type":"numeric"}],"observations":1e999})",
           R"({"variables":[{"name":"x","type":"numeric"},{"name":"y","type":"character","length":-1e999}]})",
       }) {
    spit(work() / "big.csv", "x,y\n1,2\n");
    spit(work() / "big.json", json);
    EXPECT_NE(readInStep("big").find("big.json is malformed: it holds a number too large for a double"),
              std::string::npos)
        << json;
  }
}

TEST_F(RobustCsv, ASidecarCountThatCannotFitItsFileIsNotBelieved) {
  // "x,y\n1,2\n" is 8 bytes, which the sidecars claim; their counts cannot be true.
  for (const char* count : {"-5", "100", "9223372036854775807"}) {
    spit(work() / "c.csv", "x,y\n1,2\n");
    spit(work() / "c.json", std::string(R"({"observations":)") + count +
                                R"(,"csvBytes":8,"variables":[{"name":"x","type":"numeric"},{"name":"y","type":"numeric"}]})");
    int64_t n = -99;
    EXPECT_EQ(readInStep("c", {}, &n), "");
    EXPECT_EQ(n, 1) << count;
  }
}

TEST_F(RobustCsv, ARowOfAnotherWidthIsRefusedCountingItsFields) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {{"x,y\n1,2\n3\n", " has 1 field; the header has 2."}, {"x\n1\n2,3,4\n", " has 3 fields; the header has 1."}};
  for (const auto& c : cases) {
    spit(work() / "w.csv", c.text);
    const std::string error = readInStep("w");
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n" << error;
  }
}

TEST_F(RobustCsv, APlainCsvCountsTheRowsItReads) {
  // Without a sidecar the count comes from the pass that guesses the types: it must be the rows
  // a reader goes through (a quoted line feed, a missing last line feed, a blank line, a header alone).
  const struct {
    const char* text;
    int64_t rows;
  } cases[] = {{"x,y\n", 0}, {"x,y\n1,2\n3,4\n", 2}, {"x,y\n1,\"a\nb\"\n3,c", 2}, {"x\n1\n\n2\n", 2}};
  for (const auto& c : cases) {
    spit(work() / "p.csv", c.text);
    int64_t counted = -1, read = 0;
    int rc = host.runAsStep([&] {
      auto r = DataSetReader::open(s(), "work", "p");
      while (r->next()) ++read;
      counted = r->countRows();
    });
    EXPECT_EQ(rc, 0) << host.log();
    EXPECT_EQ(read, c.rows) << c.text;
    EXPECT_EQ(counted, c.rows) << c.text;
  }
}

TEST_F(RobustCsv, NumericFieldsOutsideTheDoublesAreErrorsAndNanIsMissing) {
  struct Case {
    const char* field;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"1e999", "row 1 (line 2), variable y: the value \"1e999\" is beyond the range of numbers"},
      {"-1e999", "the value \"-1e999\" is beyond the range of numbers"},
      {"1e-999", nullptr},
      {"nan", nullptr},
      {"-NaN", nullptr},
      {"inf", nullptr},
  };
  for (const Case& c : cases) {
    spit(work() / "n.csv", std::string("x,y\n1,") + c.field + "\n");
    spit(work() / "n.json", kTwoNumbers);
    std::string error = readInStep("n");
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.field << ": " << error;
      continue;
    }
    EXPECT_EQ(error, "") << c.field;
    // A NaN that is no missing value would trap in the first comparison of a step.
    double y = readAll(s(), "work", "n")[0].numbers[1];
    if (std::string_view(c.field) == "inf") {
      EXPECT_EQ(y, std::numeric_limits<double>::infinity());
    } else if (std::string_view(c.field) == "1e-999") {
      EXPECT_EQ(y, 0);  // below the smallest double: as near zero as one comes
    } else {
      EXPECT_TRUE(numIsMissing(y)) << c.field;
    }
  }
}

TEST_F(RobustCsv, AHugeFieldThatIsNoNumberIsShownCutShort) {
  spit(work() / "h.csv", "x,y\n1," + std::string(1 << 20, '7') + "x\n");
  spit(work() / "h.json", kTwoNumbers);
  std::string error = readInStep("h");
  EXPECT_NE(error.find("variable y: the value \"7777"), std::string::npos) << error.substr(0, 300);
  EXPECT_LT(error.size(), 400u);
}

TEST_F(RobustCsv, MutatedFilesAndSidecarsGiveRowsOrAStorageError) {
  Schema schema{"", {Variable{"g", VarType::Character, 8, "", "", ""}, Variable{"d", VarType::Numeric, 8, "", "DATE9.", ""},
                     Variable{"v", VarType::Numeric, 8, "", "", ""}}};
  {
    auto w = DataSetWriter::create(s(), "work", "base", schema);
    Row r;
    r.shape(schema);
    for (int i = 0; i < 30; ++i) {
      r.texts[0] = i < 15 ? "a,\"b\"" : "c d";
      r.numbers[1] = 20000 + i;
      r.numbers[2] = i * 1.5;
      w->write(r);
    }
    w->commit();
  }
  const std::string csv = qtx::test::fileText(work() / "base.csv"), json = qtx::test::fileText(work() / "base.json");
  std::mt19937 rng(7);
  const char specials[] = {'\0', '"', ',', '\r', '\n', '\xff', '.', 'e', '9', '-', '{', '}', '[', ']', ':'};
  auto mutate = [&](std::string t) {
    size_t at = t.empty() ? 0 : rng() % t.size();
    switch (rng() % 4) {
      case 0: t.resize(at); break;
      case 1: if (!t.empty()) t[at] = specials[rng() % sizeof specials]; break;
      case 2: t.insert(at, 1, specials[rng() % sizeof specials]); break;
      default: if (!t.empty()) t[at] = static_cast<char>(t[at] ^ (1 << (rng() % 8))); break;
    }
    return t;
  };
  int errors = 0;
  for (int i = 0; i < 240; ++i) {
    const bool sidecar = i % 2;  // one of the two files is damaged
    spit(work() / "m.csv", sidecar ? csv : mutate(csv));
    if (i % 4 == 2) std::filesystem::remove(work() / "m.json");
    else spit(work() / "m.json", sidecar ? mutate(json) : json);
    if (!readInStep("m", {{"g"}}).empty()) ++errors;
    host.clearLog();
  }
  EXPECT_GT(errors, 0);  // the mutations do reach the checks
}

}  // namespace
}  // namespace qtx
