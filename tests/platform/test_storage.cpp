// Data sets through the platform's C++ interface: CSV and sidecar round trips, BY groups,
// followers, positions, and the errors of bad input.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

#include "numeric/basics.h"
#include "platform/storage/dataset.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using namespace platform::storage;

// Comparing bit patterns tells 0.0 from -0.0, which == calls equal, and lets a NaN match itself,
// which == never does. The round trip tests rely on both.
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }


// Writes the bytes as given, since binary mode keeps \n and \r\n apart on any platform. An
// existing file is replaced, and the stream closes on return, so a reader opened next sees the
// whole text. No sidecar is made or updated, which lets a test pair a CSV with a sidecar of its
// own, or with none.
void spit(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The length is fixed at 8 here; only character variables are given one by the caller.
Variable num(const char* name, const char* format = "", const char* label = "") {
  return Variable{name, VarType::Numeric, 8, label, format, {}};
}
Variable chr(const char* name, int length, const char* label = "") {
  return Variable{name, VarType::Character, length, label, {}, {}};
}

// Fixture whose WORK library is the folder work(): a file put there by hand as name.csv can be
// opened as member "name" of "work", and what a writer commits can be inspected there as text.
class Storage : public test::SessionTest {
 protected:
  platform::Session& s() { return host.session(); }
  std::filesystem::path work() { return s().workDir(); }

  // Writes rows of (region, year, value) with the given BY order.
  void writeGroups(const char* member, const std::vector<std::tuple<std::string, double, double>>& rows) {
    // A row holds its values by the variable's position in the schema, texts and numbers alike.
    // Region is therefore texts[0], while year and value are numbers[1] and numbers[2], not
    // numbers[0] and numbers[1].
    Schema schema{"", {chr("region", 8), num("year"), num("value")}};
    auto w = DataSetWriter::create(s(), "work", member, schema);
    Row r;
    r.shape(schema);
    for (const auto& [region, year, value] : rows) {
      r.texts[0] = region;
      r.numbers[1] = year;
      r.numbers[2] = value;
      w->write(r);
    }
    // Without the commit the data set would not come into being: a writer that goes away
    // uncommitted leaves nothing behind.
    w->commit();
  }

  // The rows of the current scope as "region/year/value" texts.
  static std::vector<std::string> scope(DataSetReader& r) {
    // Reads until next() returns false, which is the end of the current or matched group when one
    // is set. The reader is then at the end of that scope, so a second call needs a rewindGroup()
    // or a seek first. The casts to int drop fractions, so this suits only whole test values.
    std::vector<std::string> out;
    while (r.next())
      out.push_back(r.row().texts[0] + "/" + std::to_string(static_cast<int>(r.row().numbers[1])) + "/" +
                    std::to_string(static_cast<int>(r.row().numbers[2])));
    return out;
  }
};

TEST_F(Storage, RoundTripKeepsEveryValueBitForBit) {
  Schema schema{"Sales, \"all\" regions",
                {num("x", "", "Plain number"), num("day", "DATE9.", "Day"), num("stamp", "DATETIME19."),
                 chr("note", 40, "A note, with \"quotes\""), num("idx", "WEEKV9.")}};
  // The edges of a double: both zeros, the smallest subnormal (5e-324), the largest finite value
  // and both infinities. The loop below adds 26 lettered missing values to these 13, giving 39
  // rows.
  std::vector<double> numbers = {0.0, -0.0, 1.0 / 3, -123.456, 1e-300, 5e-324, 1.7976931348623157e308,
                                 -2.5e-10, 123456789012345678.0, std::bit_cast<double>(0x7FF0000000000000ull),
                                 -std::bit_cast<double>(0x7FF0000000000000ull), kMissing, kMissingUnderscore};
  for (char c = 'A'; c <= 'Z'; ++c) numbers.push_back(numLetterMissing(c));
  // Days count from 1960-01-01, so -138061 is 1582-01-01 and 21975 is 2020-03-01. 0.5 and 1e12
  // cannot be written as a plain date with a four-digit year, yet a column with a date format must
  // still return them exactly.
  std::vector<double> days = {0, -138061, 6589335, 21975, 0.5, -1, kMissing, numLetterMissing('D'), 1e12};
  std::vector<double> stamps = {0, 1939383930.0, 1939383930.25, -86400.0 * 100, kMissing, 1e20};
  // Each text strains the CSV form: separators, quotes, line breaks inside a cell, outer blanks,
  // an empty text. The lone "." would read as missing in a numeric column and must stay a text
  // here.
  std::vector<std::string> notes = {"a,b", "say \"hi\"", "line1\nline2", "cr\r\nlf", "  both ends  ",
                                    "", ".", "caf\xC3\xA9", "\"", ",", "tab\tinside"};
  const size_t n = numbers.size();
  std::vector<Row> rows(n);
  // The shorter lists repeat through the 39 rows, so each of their values is used. The last column
  // takes the day list shifted by three: row 0 has day 0 but idx 21975, so two columns swapped by
  // mistake would show.
  for (size_t i = 0; i < n; ++i) {
    rows[i].shape(schema);
    rows[i].numbers[0] = numbers[i];
    rows[i].numbers[1] = days[i % days.size()];
    rows[i].numbers[2] = stamps[i % stamps.size()];
    rows[i].texts[3] = notes[i % notes.size()];
    rows[i].numbers[4] = days[(i + 3) % days.size()];
  }
  writeAll(s(), "work", "Mixed", schema, rows);
  EXPECT_TRUE(std::filesystem::exists(work() / "mixed.csv"));  // lower case on disk
  EXPECT_TRUE(std::filesystem::exists(work() / "mixed.json"));

  Schema back;
  // Written as "work" and "Mixed", read as "WORK" and "MIXED": library and member names must match
  // whatever their case.
  std::vector<Row> got = readAll(s(), "WORK", "MIXED", &back);
  ASSERT_EQ(got.size(), n);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    // Position 3 is the text variable, checked on its own below.
    for (size_t v : {0, 1, 2, 4}) EXPECT_EQ(bits(got[i].numbers[v]), bits(rows[i].numbers[v])) << v;
    EXPECT_EQ(got[i].texts[3], rows[i].texts[3]);
  }
  EXPECT_EQ(back.label, schema.label);
  ASSERT_EQ(back.variables.size(), schema.variables.size());
  for (size_t v = 0; v < schema.variables.size(); ++v) {
    EXPECT_EQ(back.variables[v].name, schema.variables[v].name);
    EXPECT_EQ(back.variables[v].label, schema.variables[v].label);
    EXPECT_EQ(back.variables[v].format, schema.variables[v].format);
    EXPECT_EQ(back.variables[v].type, schema.variables[v].type);
    EXPECT_EQ(back.variables[v].length, schema.variables[v].length);
  }
  // Dates and datetimes are readable in the file; special missing values are empty cells, so
  // that other readers see numbers, and keep their letters in the sidecar.
  std::string csv = qtx::test::fileText(work() / "mixed.csv");
  EXPECT_NE(csv.find(",1582-01-01,"), std::string::npos);
  EXPECT_NE(csv.find(",2021-06-15T13:45:30,"), std::string::npos);
  EXPECT_EQ(csv.find("._"), std::string::npos);
  EXPECT_EQ(csv.find(".Q"), std::string::npos);
  std::string json = qtx::test::fileText(work() / "mixed.json");
  EXPECT_NE(json.find("\"specialMissing\""), std::string::npos);
  EXPECT_NE(json.find("\"Q\""), std::string::npos);
  auto r = DataSetReader::open(s(), "work", "mixed");
  // Notes with line breaks spread some rows over several lines of the file, so a count of lines
  // would not give n.
  EXPECT_EQ(r->countRows(), static_cast<int64_t>(n));
}

TEST_F(Storage, SpecialMissingRunsShareOneSidecarEntry) {
  // A failed series leaves a run of one code: one entry, on one line per variable.
  Schema schema{"", {num("x"), num("y")}};
  const double F = numLetterMissing('F'), A = numLetterMissing('A');
  // In x, F fills observations 1 to 3, the plain 1 ends that run, then A and F stand alone. In y,
  // F is alone at 2 and the underscore code fills 4 and 5.
  const std::vector<double> xs = {F, F, F, 1, A, F}, ys = {2, F, 3, kMissingUnderscore, kMissingUnderscore, 4};
  std::vector<Row> rows(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    rows[i].shape(schema);
    rows[i].numbers[0] = xs[i];
    rows[i].numbers[1] = ys[i];
  }
  writeAll(s(), "work", "runs", schema, rows);
  const std::string json = qtx::test::fileText(work() / "runs.json");
  // Observations count from 1 and both ends of a run are included: [1,3,"F"] covers three rows. A
  // run of one row drops its end, as in [5,"A"]. The later F at 6 gets its own entry because the
  // run was broken.
  EXPECT_NE(json.find("\n    \"x\": [[1,3,\"F\"],[5,\"A\"],[6,\"F\"]]"), std::string::npos) << json;
  EXPECT_NE(json.find("\n    \"y\": [[2,\"F\"],[4,5,\"_\"]]"), std::string::npos) << json;
  std::vector<Row> got = readAll(s(), "work", "runs");
  ASSERT_EQ(got.size(), xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    EXPECT_EQ(bits(got[i].numbers[0]), bits(xs[i])) << i;
    EXPECT_EQ(bits(got[i].numbers[1]), bits(ys[i])) << i;
  }
  // The entries of earlier files, one observation each, still read.
  spit(work() / "single.csv", "a,b\n,1\n2,3\n");
  // The first cell of a is empty in the CSV; only the entry [1,"F"] tells that observation 1 holds
  // F and not an ordinary missing value.
  spit(work() / "single.json", R"({"observations":2,"variables":[{"name":"a","type":"numeric"},)"
                               R"({"name":"b","type":"numeric"}],)"
                               R"("specialMissing":{"a":[[1,"F"]]}})");
  EXPECT_EQ(bits(readAll(s(), "work", "single").at(0).numbers[0]), bits(F));
}

TEST_F(Storage, CsvWithoutSidecarGetsItsTypesFromTheValues) {
  // One column for each rule of inference. Empty cells do not decide a type, nor does a lone dot;
  // .B still counts as numeric; dates mixed with datetimes make a datetime column; and the single
  // x turns the whole column "mixed" into text, so its 2 comes back as "2".
  spit(work() / "plain.csv",
       "id,when,at,name,empty,mixed\r\n"
       "1,2020-03-01,2021-06-15T13:45:30,Ann,,1\r\n"
       "2.5,,2021-06-15,\"Bob, Jr.\",.,x\r\n"
       ".B,1960-01-01,,,,2\r\n");
  Schema schema;
  auto rows = readAll(s(), "work", "plain", &schema);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(schema.variables[0].type, VarType::Numeric);
  EXPECT_EQ(schema.variables[1].format, "DATE9.");
  EXPECT_EQ(schema.variables[2].format, "DATETIME19.");
  EXPECT_EQ(schema.variables[3].type, VarType::Character);
  EXPECT_EQ(schema.variables[3].length, 8);  // "Bob, Jr."
  EXPECT_EQ(schema.variables[4].type, VarType::Numeric);
  EXPECT_EQ(schema.variables[5].type, VarType::Character);
  EXPECT_EQ(rows[0].numbers[1], 21975);
  EXPECT_EQ(rows[0].numbers[2], 1939383930.0);
  // A date alone in a datetime column means midnight: 1939383930 less the 49530 seconds of
  // 13:45:30.
  EXPECT_EQ(rows[1].numbers[2], 1939334400.0);
  EXPECT_EQ(rows[1].texts[3], "Bob, Jr.");
  EXPECT_EQ(bits(rows[2].numbers[0]), bits(numLetterMissing('B')));
  EXPECT_TRUE(numIsMissing(rows[1].numbers[1]));
  EXPECT_EQ(rows[2].texts[5], "2");
}

TEST_F(Storage, ByGroupsOfTwoVariables) {
  writeGroups("sales", {{"East", 2001, 1}, {"East", 2001, 2}, {"East", 2002, 3}, {"North", 2001, 4},
                        {"West", 2001, 5}, {"West", 2001, 6}, {"West", 2003, 7}});
  auto r = DataSetReader::open(s(), "work", "sales");
  // The BY name is found whatever its case. The last argument is false for input that must be in
  // order and true for NOTSORTED.
  r->setBy({{"region"}, {"YEAR"}}, false);
  // nextGroup() returns the place, from 1, of the first BY variable that changed, and 0 when no
  // group is left, which ends the loop. The first group counts as a change of variable 1.
  std::vector<std::pair<int, std::vector<std::string>>> groups;
  while (int changed = r->nextGroup()) groups.emplace_back(changed, scope(*r));
  using V = std::vector<std::string>;
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups[0], std::make_pair(1, V{"East/2001/1", "East/2001/2"}));
  EXPECT_EQ(groups[1], std::make_pair(2, V{"East/2002/3"}));
  // A new region gives 1 even though the year is still 2001 or has gone back; only a new year
  // within the same region gives 2.
  EXPECT_EQ(groups[2], std::make_pair(1, V{"North/2001/4"}));
  EXPECT_EQ(groups[3], std::make_pair(1, V{"West/2001/5", "West/2001/6"}));
  EXPECT_EQ(groups[4], std::make_pair(2, V{"West/2003/7"}));
  EXPECT_EQ(r->nextGroup(), 0);
}

TEST_F(Storage, GroupsSkippedOrReadAgain) {
  writeGroups("sales", {{"East", 2001, 1}, {"East", 2001, 2}, {"East", 2002, 3}, {"West", 2001, 4}});
  auto r = DataSetReader::open(s(), "work", "sales");
  r->setBy({{"region"}, {"year"}}, false);
  ASSERT_EQ(r->nextGroup(), 1);
  ASSERT_TRUE(r->next());  // leave the rest of the group unread
  // The unread second row of East 2001 is skipped, not taken for the start of a new group.
  ASSERT_EQ(r->nextGroup(), 2);
  // The key is known as soon as the group is entered, before next() has read a row of it.
  EXPECT_EQ(r->groupKey().numbers[1], 2002);
  EXPECT_EQ(scope(*r), std::vector<std::string>{"East/2002/3"});
  r->rewindGroup();
  EXPECT_EQ(scope(*r), std::vector<std::string>{"East/2002/3"});
  ASSERT_EQ(r->nextGroup(), 1);
  ASSERT_TRUE(r->next());
  // Observations are numbered from 1 over the whole data set, not within the group.
  EXPECT_EQ(r->observation(), 4);
  r->rewindGroup();
  EXPECT_EQ(scope(*r), std::vector<std::string>{"West/2001/4"});
  // The last row of the group and of the data set.
  ASSERT_TRUE(r->seekLastRow());
  // seekLastRow() stops just before the last row, so the following next() delivers it;
  // seekObservation() works the same way below.
  EXPECT_EQ(scope(*r), std::vector<std::string>{"West/2001/4"});
  r->rewind();
  ASSERT_TRUE(r->seekObservation(2));
  ASSERT_TRUE(r->next());
  EXPECT_EQ(r->observation(), 2);
  EXPECT_FALSE(r->seekObservation(9));
  // After rewind() no group is current, so the last row is that of the whole data set: observation
  // 4, where the group East 2001 would end at 2.
  r->rewind();
  ASSERT_TRUE(r->seekLastRow());
  ASSERT_TRUE(r->next());
  EXPECT_EQ(r->observation(), 4);
  EXPECT_FALSE(r->next());
}

TEST_F(Storage, FollowerLinkedByTheFirstVariable) {
  writeGroups("sales", {{"East", 2001, 1}, {"East", 2002, 2}, {"North", 2001, 3}, {"West", 2001, 4}, {"West", 2002, 5}});
  writeGroups("targets", {{"Central", 0, 90}, {"East", 0, 10}, {"East", 0, 11}, {"West", 0, 40}});
  auto main = DataSetReader::open(s(), "work", "sales");
  auto aux = DataSetReader::open(s(), "work", "targets");
  main->setBy({{"region"}, {"year"}}, false);
  // The follower is linked by region alone, and the result is the number of variables linked. Its
  // year is 0 throughout, so a link by both variables would match nothing.
  EXPECT_EQ(aux->linkTo(*main, 1), 1);
  std::vector<std::string> seen;
  while (main->nextGroup()) {
    std::string line = main->groupKey().texts[0] + std::to_string(static_cast<int>(main->groupKey().numbers[1])) + ":";
    // East 2001 and East 2002 both match the same follower group, which must be readable again
    // from its start. Central has no counterpart and is passed over, and the miss for North must
    // not use up the rows of West.
    if (aux->matchGroup(*main))
      for (const std::string& t : scope(*aux)) line += " " + t;
    else
      line += " none";
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"East2001: East/0/10 East/0/11", "East2002: East/0/10 East/0/11",
                                            "North2001: none", "West2001: West/0/40", "West2002: West/0/40"}));
  // Linking by a variable the follower lacks is an error naming both data sets.
  writeAll(s(), "work", "regions", Schema{"", {chr("region", 8)}}, {});
  auto regions = DataSetReader::open(s(), "work", "regions");
  EXPECT_EQ(regions->linkTo(*main, -1), 1);  // as many leading ones as it has
  try {
    // The second BY variable of the main data set is year, which WORK.REGIONS does not have.
    regions->linkTo(*main, 2);
    FAIL();
  } catch (const StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("year"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("WORK.REGIONS"), std::string::npos) << e.what();
  }
}

TEST_F(Storage, UnsortedInputNamesTheRowUnlessNotSorted) {
  writeGroups("messy", {{"West", 2001, 1}, {"West", 2001, 2}, {"East", 2001, 3}, {"West", 2001, 4}});
  auto r = DataSetReader::open(s(), "work", "messy");
  r->setBy({{"region"}}, false);
  ASSERT_EQ(r->nextGroup(), 1);
  // The group before the row out of order is read whole; the error comes with the next group.
  size_t rows = 0;
  while (r->next()) ++rows;
  EXPECT_EQ(rows, 2u);
  try {
    r->nextGroup();
    FAIL() << "no error for rows out of order";
  } catch (const StorageError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("row 3 (line 4)"), std::string::npos) << m;
    EXPECT_NE(m.find("WORK.MESSY"), std::string::npos) << m;
    EXPECT_NE(m.find("NOTSORTED"), std::string::npos) << m;
  }
  // Setting BY again starts over from the first row, even after the error: the three sizes below
  // add up to all four rows. With NOTSORTED a group is a run of equal keys, so West comes twice.
  r->setBy({{"region"}}, true);
  std::vector<size_t> sizes;
  while (r->nextGroup()) sizes.push_back(scope(*r).size());
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 1, 1}));
  // Descending order is sorted when the BY variable says so.
  r->setBy({{"region", true}}, false);
  ASSERT_EQ(r->nextGroup(), 1);
  EXPECT_EQ(scope(*r).size(), 2u);
  EXPECT_EQ(r->nextGroup(), 1);
  EXPECT_THROW(r->nextGroup(), StorageError);  // West after East is out of descending order
}

TEST_F(Storage, NotSortedFollowerFindsGroupsAnywhere) {
  writeGroups("sales", {{"West", 1, 1}, {"East", 1, 2}, {"North", 1, 3}});
  // The targets stand in the opposite order to the sales groups: after West in row 2 the follower
  // must go back to row 1 for East.
  writeGroups("targets", {{"East", 0, 20}, {"West", 0, 10}});
  auto main = DataSetReader::open(s(), "work", "sales");
  auto aux = DataSetReader::open(s(), "work", "targets");
  main->setBy({{"region"}}, true);
  aux->linkTo(*main, -1);
  std::vector<std::string> seen;
  while (main->nextGroup()) seen.push_back(aux->matchGroup(*main) ? scope(*aux).front() : "none");
  EXPECT_EQ(seen, (std::vector<std::string>{"West/0/10", "East/0/20", "none"}));
}

// Files of several megabytes are parsed ahead by a worker thread: groups, positions and
// errors must come out as for small ones.
TEST_F(Storage, LargeFilesReadTheSame) {
  Schema schema{"", {chr("id", 8), num("t"), num("v")}};
  const int groups = 2000, perGroup = 100;
  {
    auto w = DataSetWriter::create(s(), "work", "big", schema);
    Row r;
    r.shape(schema);
    char id[16];
    for (int g = 0; g < groups; ++g) {
      // Zero padding to a fixed width makes text order equal number order (G00009 before G00010),
      // which the sorted BY below requires.
      std::snprintf(id, sizeof id, "G%05d", g);
      r.texts[0] = id;
      for (int i = 0; i < perGroup; ++i) {
        r.numbers[1] = i;
        r.numbers[2] = g + i / 1000.0 + 1e-9;
        w->write(r);
      }
    }
    w->commit();
  }
  // Guards the test itself: with a file under 4 MiB it could pass without exercising what it is
  // meant for.
  ASSERT_GT(std::filesystem::file_size(work() / "big.csv"), 4u << 20);
  auto r = DataSetReader::open(s(), "work", "big");
  r->setBy({{"id"}}, false);
  int seenGroups = 0;
  int64_t rows = 0;
  while (r->nextGroup()) {
    int n = 0;
    double first = 0;
    while (r->next()) {
      if (n == 0) first = r->row().numbers[2];
      ++n;
    }
    ASSERT_EQ(n, perGroup) << seenGroups;
    // Exact equality is sound here: for i = 0 the writer computed g + 0.0 + 1e-9, the same sum as
    // this one.
    ASSERT_EQ(first, seenGroups + 1e-9);
    // True for groups 250, 750, 1250 and 1750. Group 250 starts at observation 250 * 100 + 1 =
    // 25001.
    if (seenGroups % 500 == 250) {  // back to the start, far behind the parser
      r->rewindGroup();
      ASSERT_TRUE(r->next());
      EXPECT_EQ(r->row().numbers[2], first);
      EXPECT_EQ(r->observation(), static_cast<int64_t>(seenGroups) * perGroup + 1);
    }
    ++seenGroups;
    rows += n;
  }
  EXPECT_EQ(seenGroups, groups);
  EXPECT_EQ(rows, static_cast<int64_t>(groups) * perGroup);
  // Counted from 0 this is row 123456: group 1234, t = 56.
  ASSERT_TRUE(r->seekObservation(123457));
  ASSERT_TRUE(r->next());
  EXPECT_EQ(r->row().texts[0], "G01234");
  EXPECT_EQ(r->row().numbers[1], 56);
  EXPECT_EQ(r->countRows(), rows);

  // A bad value near the end names its row.
  std::string text = qtx::test::fileText(work() / "big.csv");
  size_t at = text.rfind("\nG01999,50,");
  ASSERT_NE(at, std::string::npos);
  // The pattern found is 11 characters long, so this hits the first digit of the value. One
  // character replaces one, so the length of the file stays the same.
  text.replace(at + 11, 1, "x");
  spit(work() / "big.csv", text);
  // The sidecar would refuse a CSV changed since it was written: one without the CSV's
  // fingerprint (as older ones are) lets the bad value itself be reached.
  std::optional<int64_t> count;
  std::optional<uint64_t> bytes;
  // Both optionals are dereferenced when the sidecar is written again, so the one made by the
  // commit must hold the count and the bytes.
  Schema described = readSidecar(work() / "big.json", &count, &bytes);
  std::filesystem::remove(work() / "big.json");
  writeSidecar(work() / "big.json", described, *count, *bytes);
  // Opened outside the try: the open must succeed, and the error must come from next() on reaching
  // the row. G01999 starts at row 199901, so its t = 50 is row 199951.
  auto bad = DataSetReader::open(s(), "work", "big");
  try {
    while (bad->next()) {
    }
    FAIL() << "no error";
  } catch (const StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("row 199951 (line 199952)"), std::string::npos) << e.what();
  }
}

TEST_F(Storage, FailedWriteLeavesTheEarlierData) {
  Schema schema{"", {num("x")}};
  Row r;
  r.shape(schema);
  r.numbers[0] = 1;
  writeAll(s(), "work", "keep", schema, {r});
  const std::string before = qtx::test::fileText(work() / "keep.csv");
  {
    auto w = DataSetWriter::create(s(), "work", "keep", schema);
    r.numbers[0] = 2;
    w->write(r);
    // No commit: the writer goes away as a failed step leaves it.
  }
  EXPECT_EQ(qtx::test::fileText(work() / "keep.csv"), before);
  size_t files = 0;
  // Counts the names that begin with "keep": the CSV and its sidecar. A leftover temporary file
  // named after the member would make it three.
  for (const auto& e : std::filesystem::directory_iterator(work())) files += e.path().filename().string().rfind("keep", 0) == 0;
  EXPECT_EQ(files, 2u);  // no temporary file left beside it
  auto w = DataSetWriter::create(s(), "work", "keep", schema);
  // The row still holds the 2 from the abandoned write, so reading 2 at the end proves that this
  // second writer's data arrived.
  w->write(r);
  EXPECT_EQ(qtx::test::fileText(work() / "keep.csv"), before);  // replaced only at commit
  w->commit();
  EXPECT_EQ(readAll(s(), "work", "keep").at(0).numbers[0], 2);
}

TEST_F(Storage, BadInputNamesTheFileRowOrName) {
  spit(work() / "short.csv", "a,b\n1,2\n3\n");
  spit(work() / "text.csv", "a,b\n1,2\n3,x\n");
  // Without this sidecar the x would just make b a character column; declaring b numeric is what
  // turns it into an error.
  spit(work() / "text.json",
       R"({"variables":[{"name":"a","type":"numeric"},{"name":"b","type":"numeric","format":"BEST12."}]})");
  spit(work() / "quote.csv", "a\n\"open\n");
  spit(work() / "badside.csv", "a\n1\n");
  // The comma after the last variable breaks the JSON. The CSV beside it is good, so the error
  // must name the sidecar.
  spit(work() / "badside.json", R"({"variables":[{"name":"a","type":"numeric"}, ]})");
  spit(work() / "wrongside.csv", "a,c\n1,2\n");
  spit(work() / "wrongside.json", R"({"variables":[{"name":"a","type":"numeric"},{"name":"b","type":"numeric"}]})");
  spit(work() / "badtype.csv", "a\n1\n");
  spit(work() / "badtype.json", R"({"variables":[{"name":"a","type":"float"}]})");
  spit(work() / "badname.csv", "a b\n1\n");
  spit(work() / "runaway.csv", "a,b\n,1\n,2\n");
  // The run claims to end at observation 1000000000000 while there are two. It must be refused by
  // its bounds, not expanded.
  spit(work() / "runaway.json", R"({"observations":2,"variables":[{"name":"a","type":"numeric"},)"
                                R"({"name":"b","type":"numeric"}],)"
                                R"("specialMissing":{"a":[[1,1000000000000,"F"]]}})");
  // The error must contain all the texts listed under mentions, so that a user can find the file,
  // row or name at fault.
  struct Case {
    const char* library;
    const char* member;
    std::vector<const char*> mentions;
  } cases[] = {
      {"work", "short", {"short.csv", "row 2 (line 3)", "has 1 field;"}},
      {"work", "text", {"text.csv", "row 2 (line 3)", "variable b", "\"x\""}},
      {"work", "quote", {"quote.csv", "line"}},
      {"work", "badside", {"badside.json", "not valid JSON"}},
      {"work", "wrongside", {"wrongside.csv", "wrongside.json"}},
      {"work", "badtype", {"badtype.json", "\"type\""}},
      {"work", "badname", {"\"a b\"", "variable name"}},
      {"work", "runaway", {"runaway.json", "within the observations"}},
      {"work", "absent", {"WORK.ABSENT", "absent.csv"}},
      {"work", "../etc", {"\"../etc\"", "invalid data set name"}},
      {"work", "a/b", {"\"a/b\"", "separator"}},
      {"nolib", "x", {"library NOLIB", "not assigned"}},
      {"toolongname", "x", {"\"toolongname\"", "8 characters"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    try {
      // Some of these inputs may fail at the open and others only when their rows are read, so
      // both stand inside the try.
      auto r = DataSetReader::open(s(), c.library, c.member);
      while (r->next()) {
      }
      ADD_FAILURE() << "no error";
    } catch (const StorageError& e) {
      for (const char* m : c.mentions) EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << e.what();
    }
  }
  // Nothing was written or removed.
  EXPECT_EQ(qtx::test::fileText(work() / "short.csv"), "a,b\n1,2\n3\n");
  EXPECT_EQ(qtx::test::fileText(work() / "badside.csv"), "a\n1\n");
  EXPECT_THROW(DataSetWriter::create(s(), "work", "x/y", Schema{"", {num("a")}}), StorageError);
  // Names that differ only in case count as the same variable.
  EXPECT_THROW(DataSetWriter::create(s(), "work", "dup", Schema{"", {num("a"), num("A")}}), StorageError);
  EXPECT_THROW(DataSetWriter::create(s(), "work", "bad", Schema{"", {num("1a")}}), StorageError);
}

TEST_F(Storage, ReadOnlyLibraryRefusesWrites) {
  auto dir = work() / "help";
  std::filesystem::create_directories(dir);
  // The third argument makes the library read-only. The refusal must come from create() itself,
  // before a row is written.
  s().assignLibrary("shelf", dir, true);
  try {
    DataSetWriter::create(s(), "shelf", "x", Schema{"", {num("a")}});
    FAIL();
  } catch (const StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));
}

TEST(StorageNames, OnlyCheckedNamesBecomePaths) {
  std::filesystem::path dir = "/data/lib";
  // Member names are put in lower case, so that one data set has one file however its name is
  // typed.
  EXPECT_EQ(pathInside(dir, "Sales_2020", NameSyntax::Member, ".csv"), dir / "sales_2020.csv");
  EXPECT_EQ(pathInside(dir, "spec0.xml", NameSyntax::FileName), dir / "spec0.xml");
  // A member name takes no dot, since the extension is added separately, while a file name like
  // spec0.xml brings its own. The last name here has 33 characters and is refused for its length.
  for (const char* bad : {"", "..", "../x", "a/b", "a\\b", "/abs", "1abc", "a-b", "x.y",
                          "abcdefghijklmnopqrstuvwxyz0123456"})
    EXPECT_THROW(pathInside(dir, bad, NameSyntax::Member), StorageError) << bad;
  for (const char* bad : {"", ".hidden", "a/../b", "..", "a/b", "a\\b", "a b"})
    EXPECT_THROW(pathInside(dir, bad, NameSyntax::FileName), StorageError) << bad;
  EXPECT_TRUE(validName("_lib1", NameSyntax::Library));
  EXPECT_FALSE(validName("library9", NameSyntax::Library) && validName("library99", NameSyntax::Library));
}

TEST(StorageOrder, MissingValuesSortFirst) {
  // Listed in strictly ascending order: missing values come before even minus infinity, the
  // underscore code first, then the plain one, then the letters.
  std::vector<double> ordered = {kMissingUnderscore, kMissing, numLetterMissing('A'), numLetterMissing('Z'),
                                 -std::bit_cast<double>(0x7FF0000000000000ull), -1, 0, 2.5};
  // Checks all 64 pairs in both directions, so the comparison must also be antisymmetric and each
  // missing value equal to itself.
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = 0; j < ordered.size(); ++j)
      EXPECT_EQ(compareNumbers(ordered[i], ordered[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << " " << j;
  EXPECT_EQ(compareNumbers(0.0, -0.0), 0);
  EXPECT_EQ(compareTexts("ab  ", "ab"), 0);
  EXPECT_LT(compareTexts("ab", "abc"), 0);
  // 0xC3 is 195 as an unsigned byte, above z at 122; as a signed char it would be -61 and sort
  // first.
  EXPECT_GT(compareTexts("\xC3", "z"), 0);  // bytes compare unsigned
}

}  // namespace
}  // namespace qtx
