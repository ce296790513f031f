// Score documents: the forecast-only document line by line, the XMLIS store's serializer byte
// for byte, and the score entries a SCORE statement stores for each series.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/eng_state.h"
#include "engine/output/eng_score.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"

// Checks score output at two levels by comparing whole texts, so blanks, line ends and element
// order are all part of what is fixed here. The document tests call the forecast writer and the
// XMLIS operations directly, with the pool they get inside host.runAsStep. The entry tests work on
// the repository: one sends complete statements through engEntry and reads the resulting files
// back from the work directory, another calls the entry name search alone with a prepared counter.
// A change to any format must therefore be matched in the literals below.
int32_t engEntry(void*, void*, void*, void*);

namespace fs = std::filesystem;
using namespace qtx;
using qtx::test::column;
using qtx::test::csvRows;
using qtx::test::Rows;

namespace {

class ScoreDocumentTest : public qtx::test::SessionTest {};

TEST_F(ScoreDocumentTest, ForecastDocumentsLineByLine) {
  host.runAsStep([&] {
    HostPool* pool = host.pool();
    const double p[3] = {1, 0.5, 1234567}, s[3] = {2, 2, 2}, lo[3] = {-1, -1.5, 1234565}, up[3] = {3, 2.5, 1234569};
    // Starts as a failure value, so the kDone check below cannot pass unless the writer stores its
    // status.
    ScoreWriteStatus status = ScoreWriteStatus::kNoMemory;  // set by the writer
    char* text = scoreWriteForecasts(0, 3, p, s, lo, up, nullptr, nullptr, 0, pool, &status);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(status, ScoreWriteStatus::kDone);
    EXPECT_EQ(std::string(text),
              "<ESMScore lead=\"3\" version=\"1.0\">\n"
              "<Predicted index=\"0\" value=\"1\"/>\n<Predicted index=\"1\" value=\"0.5\"/>\n"
              "<Predicted index=\"2\" value=\"1234567\"/>\n"
              "<Std index=\"0\" value=\"2\"/>\n<Std index=\"1\" value=\"2\"/>\n<Std index=\"2\" value=\"2\"/>\n"
              "<LowerCL index=\"0\" value=\"-1\"/>\n<LowerCL index=\"1\" value=\"-1.5\"/>\n"
              "<LowerCL index=\"2\" value=\"1234565\"/>\n"
              "<UpperCL index=\"0\" value=\"3\"/>\n<UpperCL index=\"1\" value=\"2.5\"/>\n"
              "<UpperCL index=\"2\" value=\"1234569\"/>\n"
              "</ESMScore>\n");

    // No std array: its lines are absent; adjustment codes outside 1..6 are NONE; lead 0.
    const double post[3] = {5, 6, 7};
    const int32_t codes[3] = {0, 1, 7};
    text = scoreWriteForecasts(0, 1, p, nullptr, lo, up, post, codes, 3, pool, &status);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text),
              "<ESMScore lead=\"1\" version=\"1.0\">\n<Predicted index=\"0\" value=\"1\"/>\n"
              "<LowerCL index=\"0\" value=\"-1\"/>\n<UpperCL index=\"0\" value=\"3\"/>\n"
              "<PostAdjust operation=\"NONE\" index=\"0\" value=\"5\"/>\n"
              "<PostAdjust operation=\"ADD\" index=\"1\" value=\"6\"/>\n"
              "<PostAdjust operation=\"NONE\" index=\"2\" value=\"7\"/>\n</ESMScore>\n");
    // The arrays are present but the lead is 0, so nothing is read from them and only the root
    // element's two tags remain.
    text = scoreWriteForecasts(0, 0, p, s, lo, up, nullptr, nullptr, 0, pool, &status);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "<ESMScore lead=\"0\" version=\"1.0\">\n</ESMScore>\n");

    // A document far beyond its first block stays whole across the growth.
    std::vector<double> many(500);
    // Each value equals its index, so the expected text of any line is known without a table.
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i);
    // The same array serves as predictions and as standard errors. Both limits are null, which
    // leaves their lines out just as a null std did above.
    text = scoreWriteForecasts(0, 500, many.data(), many.data(), nullptr, nullptr, nullptr, nullptr, 0, pool, &status);
    ASSERT_NE(text, nullptr);
    std::string doc(text);
    // Looks at the seam between the two lists, where a lost or repeated piece would show: the last
    // Predicted line must be followed directly by the first Std line.
    EXPECT_NE(doc.find("<Predicted index=\"499\" value=\"499\"/>\n<Std index=\"0\" value=\"0\"/>\n"), std::string::npos);
    // The closing tag has 11 characters and its line end makes 12.
    EXPECT_EQ(doc.substr(doc.size() - 12), "</ESMScore>\n");
    size_t lines = 0;
    for (char c : doc) lines += c == '\n';
    // One opening line, 500 Predicted, 500 Std and one closing line make 1002.
    EXPECT_EQ(lines, 1002u);
  });
}

// Builds a counted name: length excludes the terminator, and the bytes after the text stay zero
// from the initialization. The text has to fit the name's buffer, since nothing is checked here.
XmlisName pathName(const char* text) {
  XmlisName n{};
  n.length = static_cast<uint16_t>(std::strlen(text));
  std::memcpy(n.text, text, n.length);
  return n;
}

// Takes the text by its reported length, not by a terminator. A failed call is recorded without
// ending the test, and gives an empty string if no text was set. Serializing does not close the
// tree: the test below does it once on the bare root, adds nodes, then does it again.
std::string serialized(XmlisOps* ops) {
  char* text = nullptr;
  int32_t length = 0;
  EXPECT_EQ(ops->serialize(ops, &text, &length), XmlisResult::kOk);
  return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

TEST_F(ScoreDocumentTest, XmlisSerializesItsTreeByteForByte) {
  host.runAsStep([&] {
    XmlisDescriptor d{};
    d.pool = host.pool();
    // The source is left empty, and the header then shows ZUN. The test of bad descriptors sets a
    // source and finds that one in its place.
    d.content = pathName("UCMScore");
    XmlisOps* ops = nullptr;
    ASSERT_EQ(xmlisCreate(&d, &ops), XmlisResult::kOk);
    const std::string header = "<XMLIS version=\"1.0\" content=\"UCMScore\" source=\"ZUN\">\n";
    EXPECT_EQ(serialized(ops), header + "</XMLIS>\n");

    XmlisName group = pathName("futureXData");
    // Navigating to a path that does not exist yet creates it and makes its last node current, so
    // the items added next land in it.
    ASSERT_EQ(ops->navigate(ops, 0, 1, &group), XmlisResult::kOk);
    XmlisValue lead{};
    lead.type = kXmlisInt;
    lead.i = 12;
    ASSERT_EQ(ops->addItem(ops, 0, "lead", &lead), XmlisResult::kOk);
    // Names are unique within a group. The refused item leaves no trace: the final document has a
    // single lead.
    EXPECT_EQ(ops->addItem(ops, 0, "lead", &lead), XmlisResult::kDuplicate);
    // This name is 33 characters long, which is too long for an item.
    EXPECT_EQ(ops->addItem(ops, 0, "a23456789012345678901234567890123", &lead), XmlisResult::kBadArgument);

    // A second group: an int array, a packed symmetric matrix, a real, a string escaped.
    XmlisName other[2] = {pathName("store"), pathName("inner")};
    // Without kXmlisRelative the path starts at the root, so store becomes a sibling of
    // futureXData and not its child. Both levels are created in one call.
    ASSERT_EQ(ops->navigate(ops, 0, 2, other), XmlisResult::kOk);
    int32_t ints[3] = {1, 2, 3};
    XmlisValue array{};
    array.type = kXmlisIntArray;
    array.count = 3;
    array.data = ints;
    ASSERT_EQ(ops->addItem(ops, kXmlisCopy, "idx", &array), XmlisResult::kOk);
    ints[0] = 9;  // copied: the document keeps 1
    // Holds the lower triangle row by row: 1, then 2 3, then 4 5 6. The six values give the order
    // 3, since 3 * 4 / 2 = 6, and the serializer writes one array per row with 1, 2 and 3
    // elements. Added without kXmlisCopy, the array stays unchanged and in scope until the
    // document is written.
    double packed[6] = {1, 2, 3, 4, 5, 6};
    XmlisValue matrix{};
    matrix.type = kXmlisPackedMatrix;
    matrix.count = 6;
    matrix.data = packed;
    ASSERT_EQ(ops->addItem(ops, 0, "cov", &matrix), XmlisResult::kOk);
    XmlisValue text{};
    text.type = kXmlisString;
    // Counts the characters without the terminator. The quote and angle brackets inside are
    // escaped in the output, while the surrounding quotes are added as they are.
    text.count = 5;
    text.data = "a\"<b>";
    ASSERT_EQ(ops->addItem(ops, 0, "s", &text), XmlisResult::kOk);
    // Up to the root and on: a real under the root.
    ASSERT_EQ(ops->navigate(ops, kXmlisRelative, -2, nullptr), XmlisResult::kOk);
    XmlisValue real{};
    real.type = kXmlisReal;
    real.d = 0.5;
    ASSERT_EQ(ops->addItem(ops, 0, "r", &real), XmlisResult::kOk);
    // An empty group written as a start and an end tag.
    XmlisName empty = pathName("empty");
    // Navigation alone is enough to make the group appear in the document.
    ASSERT_EQ(ops->navigate(ops, 0, 1, &empty), XmlisResult::kOk);

    // Groups come out in the order they were created. Every array element is followed by a blank
    // and reals are padded to 25 characters, so two neighbouring reals stand three blanks apart.
    // No line end separates the closing Matrix and Item tags.
    EXPECT_EQ(serialized(ops),
              header +
                  "<Item name=\"futureXData\">\n<Item name=\"lead\">\n<INT-NUMBER> 12</INT-NUMBER>\n</Item>\n</Item>\n"
                  "<Item name=\"store\">\n<Item name=\"inner\">\n"
                  "<Item name=\"idx\">\n<Array n=\"3\" type=\"int\">1 2 3 </Array>\n</Item>\n"
                  "<Item name=\"cov\">\n<Matrix nbRows=\"3\" nbCols=\"3\">"
                  "<Array n=\"1\" type=\"real\">  1.00000000000000000e+00 </Array>\n"
                  "<Array n=\"2\" type=\"real\">  2.00000000000000000e+00   3.00000000000000000e+00 </Array>\n"
                  "<Array n=\"3\" type=\"real\">  4.00000000000000000e+00   5.00000000000000000e+00   "
                  "6.00000000000000000e+00 </Array>\n</Matrix></Item>\n"
                  "<Item name=\"s\">\n<String> \"a&quot;&lt;b&gt;\"</String>\n</Item>\n"
                  "</Item>\n</Item>\n"
                  "<Item name=\"r\">\n<REAL-NUMBER>   5.00000000000000000e-01</REAL-NUMBER>\n</Item>\n"
                  "<Item name=\"empty\">\n</Item>\n"
                  "</XMLIS>\n");
    EXPECT_EQ(ops->destroy(ops), XmlisResult::kOk);
  });
}

TEST_F(ScoreDocumentTest, XmlisRefusesBadDescriptors) {
  host.runAsStep([&] {
    XmlisDescriptor d{};
    XmlisOps* ops = nullptr;
    EXPECT_EQ(xmlisCreate(&d, &ops), XmlisResult::kBadArgument);  // no pool
    d.pool = host.pool();
    EXPECT_EQ(xmlisCreate(&d, &ops), XmlisResult::kBadArgument);  // no content name
    d.content = pathName("CSLScore");
    d.source = pathName("RARUZERIR");
    ASSERT_EQ(xmlisCreate(&d, &ops), XmlisResult::kOk);
    // A relative move needs a node to start from, and a new tree has none until a first
    // navigation. The refusal leaves the tree empty, as the next check shows.
    EXPECT_EQ(ops->navigate(ops, kXmlisRelative, 1, nullptr), XmlisResult::kBadArgument);  // no current node yet
    EXPECT_EQ(serialized(ops), "<XMLIS version=\"1.0\" content=\"CSLScore\" source=\"RARUZERIR\">\n</XMLIS>\n");
    static_cast<void>(ops->destroy(ops));
  });
}

class ScoreEntryTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(qtx::test::sourceDir()) / "tests/programs/data/monthly.csv", work("monthly.csv"));
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  // Runs one complete step and returns its code, 0 for success. The options land before the first
  // semicolon; the statements come last and must bring their own semicolon.
  int run(const std::string& options, const std::string& statements) {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.monthly " + options + "; BY series; ID date INTERVAL=MONTH; FORECAST value; " +
                              statements);
  }
};

// A real as the score documents write it: every digit, so that it reads back exactly.
std::string g(double v) {
  // Ample room: the longest result of this format is 24 characters, as with
  // -2.2250738585072014e-308.
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

TEST_F(ScoreEntryTest, EachSeriesGetsAFreeEntryWithItsForecasts) {
  // An entry that exists already is skipped, and its number is used up.
  fs::create_directories(work("scores"));
  ASSERT_EQ(run("LEAD=3 OUTFOR=work.fc OUTEST=work.est SCOREREPOSITORY=work.scores", "SCORE / BASENAME=sales;"), 0)
      << host.log();
  // Numbering starts at 0 and each series takes one number, so the three series fill sales0 to
  // sales2.
  ASSERT_TRUE(fs::exists(work("scores/sales0.xml")));
  // A second run finds sales0..sales2 taken and goes on from sales3.
  ASSERT_EQ(run("LEAD=3 OUTFOR=work.fc OUTEST=work.est SCOREREPOSITORY=work.scores", "SCORE / BASENAME=sales;"), 0)
      << host.log();
  ASSERT_TRUE(fs::exists(work("scores/sales5.xml")));
  const std::string catalog = qtx::test::fileText(work("scores/catalog.json"));
  EXPECT_NE(catalog.find("variable=value : BY-group=(series=USAccDeaths)"), std::string::npos) << catalog;
  EXPECT_NE(catalog.find("109011100000000000"), std::string::npos);

  // The document of USAccDeaths (the second series: sales4) holds its three forecasts with their
  // limits exactly as OUTFOR= has them.
  Rows fc = csvRows(work("fc.csv"));
  // Points into the rows of fc, which must not be changed while these pointers are in use.
  std::vector<const std::vector<std::string>*> lead;
  // Skips the header row. A row with no actual value lies beyond the history, so these are the
  // forecasts.
  for (size_t i = 1; i < fc.size(); ++i)
    if (fc[i][0] == "USAccDeaths" && fc[i][column(fc, "ACTUAL")].empty()) lead.push_back(&fc[i]);
  // Stops here on any other count, because the loop below indexes all three rows.
  ASSERT_EQ(lead.size(), 3u);
  std::string expected = "<ESMScore lead=\"3\" version=\"1.0\">\n";
  // Pairs each element with its OUTFOR= column, in the order in which the document lists them.
  const char* lists[4][2] = {{"Predicted", "PREDICT"}, {"Std", "STD"}, {"LowerCL", "LOWER"}, {"UpperCL", "UPPER"}};
  for (auto& l : lists)
    for (int i = 0; i < 3; ++i)
      expected += std::string("<") + l[0] + " index=\"" + std::to_string(i) + "\" value=\"" +
                  g(std::stod((*lead[static_cast<size_t>(i)])[column(fc, l[1])])) + "\"/>\n";
  expected += "</ESMScore>\n";
  // Each CSV number was parsed and printed again with 17 significant digits, so the texts agree
  // only if both files carry the same double to the last bit.
  EXPECT_EQ(qtx::test::fileText(work("scores/sales4.xml")), expected);
  Rows est = csvRows(work("est.csv"));
  // The first data row belongs to the first series. It names sales3 and not sales0, so the second
  // run has replaced the estimates of the first.
  EXPECT_EQ(est[1][column(est, "_SCORE_")], "sales3");
}

TEST_F(ScoreEntryTest, ExhaustedCounterEndsTheSearch) {
  host.runAsStep([&] {
    // Only the fields the name search needs are filled in: an open repository and catalog, the
    // prefix with its length, and the counter.
    EngRepositories run{};
    ASSERT_EQ(repoCreate(host.pool(), &run.scoreEntryRepo), RepoResult::kOk);
    ASSERT_EQ(repoOpenCatalog(run.scoreEntryRepo, "WORK.SC", 7, kCatalogOpenCreate, &run.scoreEntryCatalogId),
              RepoResult::kOk);
    std::strcpy(run.scorePrefix, "s");
    run.scorePrefixLength = 1;
    // One below the largest int32_t. The first call may still use this number; the counter then
    // reaches 2147483647, and the second call stops without trying a name or overflowing.
    run.scoreEntryCounter = 2147483646;
    char name[33] = {0};
    int32_t length = 0;
    EXPECT_EQ(engScoreEntryName(&run, name, &length), StepStatus::kDone);
    EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "s2147483646");
    EXPECT_EQ(engScoreEntryName(&run, name, &length), StepStatus::kStop);
    repoClose(&run.scoreEntryRepo);
  });
  // The stop is also reported to the user, with the prefix in the message.
  EXPECT_NE(host.log().find("No free score entry name with the prefix s"), std::string::npos) << host.log();
}

}  // namespace
