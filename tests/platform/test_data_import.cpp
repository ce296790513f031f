// CSV files from elsewhere (spreadsheets, pandas, R): what they read as, and errors that name
// the column, row and value that decided them.
#include <gtest/gtest.h>

#include <fstream>

#include "numeric/basics.h"
#include "platform/storage/dataset.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using namespace platform::storage;

class DataImport : public test::SessionTest {
 protected:
  platform::Session& s() { return host.session(); }
  void put(const std::string& name, const std::string& text) {
    std::ofstream(s().workDir() / name, std::ios::binary) << text;
  }
  // Reads member d; the error text, or "" with the rows and schema filled.
  std::string read(std::vector<Row>* rows = nullptr, Schema* schema = nullptr) {
    try {
      auto r = readAll(s(), "work", "d", schema);
      if (rows) *rows = std::move(r);
    } catch (const StorageError& e) {
      return e.what();
    }
    return {};
  }
};

TEST_F(DataImport, ValuesAndTypesOfFilesWithoutASidecar) {
  std::vector<Row> rows;
  Schema schema;

  // A byte-order mark is no part of the first name.
  put("d.csv", "\xEF\xBB\xBFx,y\n1,2\n");
  ASSERT_EQ(read(&rows, &schema), "");
  EXPECT_EQ(schema.variables[0].name, "x");
  EXPECT_EQ(schema.variables[0].type, VarType::Numeric);

  // NA, NaN and empty cells are missing values of a numeric column.
  put("d.csv", "k,x\na,1\nb,NA\nc,\nd,NaN\ne,nan\n");
  ASSERT_EQ(read(&rows, &schema), "");
  EXPECT_EQ(schema.variables[1].type, VarType::Numeric);
  EXPECT_EQ(rows[0].numbers[1], 1);
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(numIsMissing(rows[i].numbers[1])) << i;

  // Keys with leading zeros stay text; blanks belong to the field.
  put("d.csv", "k,x\n00123,1\n 7 ,2\n");
  ASSERT_EQ(read(&rows, &schema), "");
  EXPECT_EQ(schema.variables[0].type, VarType::Character);
  EXPECT_EQ(rows[0].texts[0], "00123");
  EXPECT_EQ(rows[1].texts[0], " 7 ");
  EXPECT_EQ(compareTexts(rows[1].texts[0], " 7"), 0);

  // A column that is not all numbers is text, and a note names the value that decided it.
  host.clearLog();
  put("d.csv", "k,x\na,1\nb,2\nc,1O\n");
  ASSERT_EQ(read(&rows, &schema), "");
  EXPECT_EQ(schema.variables[1].type, VarType::Character);
  EXPECT_NE(host.log().find("The column x of WORK.D"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("row 3 holds \"1O\""), std::string::npos) << host.log();
}

TEST_F(DataImport, ErrorsNameTheColumnRowAndValue) {
  struct Case {
    const char* csv;
    const char* sidecar;  // nullptr: none
    const char* error;
  } cases[] = {
      {"k,x\na,1\nb,inf\n", nullptr, "row 2, variable x: the value \"inf\" is infinite"},
      {"k,x\na,1\nb,-Infinity\n", nullptr, "row 2, variable x: the value \"-Infinity\" is infinite"},
      {"d\n1999-01-01\n1500-03-01\n", nullptr, "row 2, variable d: the date 1500-03-01 is before 1582-01-01"},
      {"d\n1500-03-01\n", R"({"variables":[{"name":"d","type":"numeric","format":"DATE9."}]})",
       "row 1 (line 2), variable d: the date 1500-03-01 is before 1582-01-01"},
      {"k\nabc\n", R"({"variables":[{"name":"k","type":"character","length":2}]})",
       "row 1 (line 2), variable k: the value \"abc\" has 3 bytes; the sidecar declares a length of 2"},
      {"x\n1\n", R"({"variables":[{"name":"x","type":"numeric","format":"NOSUCH9."}]})",
       "the format name \"NOSUCH\" is not a known format"},
      {"x\n1\n", R"({"variables":[{"name":"x","type":"numeric","informat":"DOLLAR9."}]})",
       "the informat name \"DOLLAR\" is not a known informat"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(s().workDir() / "d.json");
    put("d.csv", c.csv);
    if (c.sidecar) put("d.json", c.sidecar);
    std::string e = read();
    EXPECT_NE(e.find(c.error), std::string::npos) << c.csv << "\n" << e;
  }
}

TEST_F(DataImport, SidecarsHaveTheCatalogIndexLimits) {
  put("d.csv", "x\n1\n");
  put("d.json", R"({"variables":[{"name":"x","type":"numeric"}], "x": )" + std::string(100000, '[') +
                    std::string(100000, ']') + "}");
  EXPECT_NE(read().find("nested deeper than 64 levels"), std::string::npos) << read();
}

TEST_F(DataImport, AWriterRefusesTextsLongerThanTheirLength) {
  Schema schema{"", {Variable{"k", VarType::Character, 3, {}, {}, {}}}};
  auto w = DataSetWriter::create(s(), "work", "d", schema);
  Row r;
  r.shape(schema);
  r.texts[0] = "abc";
  w->write(r);
  r.texts[0] = "abcd";
  EXPECT_THROW(w->write(r), StorageError);
  w->commit();
  std::vector<Row> rows;
  ASSERT_EQ(read(&rows), "");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].texts[0], "abc");
}

}  // namespace
}  // namespace qtx
