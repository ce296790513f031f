// CSV files from elsewhere (spreadsheets, pandas, R): what they read as, and errors that name
// the column, row and value that decided them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "numeric/basics.h"
#include "platform/storage/dataset.h"
#include "platform/storage/time_id_advice.h"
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

  // A number too small for a double is as near zero as one comes, not text.
  put("d.csv", "x\n1e-400\n2\n");
  ASSERT_EQ(read(&rows, &schema), "");
  EXPECT_EQ(schema.variables[0].type, VarType::Numeric);
  EXPECT_EQ(rows[0].numbers[0], 0);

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

TEST_F(DataImport, MissingValuesWrittenAsTextGetOneNote) {
  std::vector<Row> rows;
  Schema schema;
  put("d.csv", "k,x,y\na,1,n/a\nb,N/A,2\nc,#N/A,null\nd,NULL,3\ne,na,4\nf,,5\n");
  host.clearLog();
  ASSERT_EQ(read(&rows, &schema), "");
  EXPECT_EQ(schema.variables[1].type, VarType::Numeric);
  EXPECT_EQ(schema.variables[2].type, VarType::Numeric);
  EXPECT_EQ(rows[0].numbers[1], 1);
  for (int i : {1, 2, 3, 4, 5}) EXPECT_TRUE(numIsMissing(rows[i].numbers[1])) << i;
  for (int i : {0, 2}) EXPECT_TRUE(numIsMissing(rows[i].numbers[2])) << i;
  // The empty cell is the standard missing value: not counted.
  EXPECT_NE(host.log().find("NOTE: 6 cells of WORK.D"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("the first is row 1, variable y: \"n/a\""), std::string::npos) << host.log();
  EXPECT_EQ(host.log().find("NOTE", host.log().find("NOTE") + 1), std::string::npos) << host.log();

  // In a text column they are values like any other; "nil" or "-" is no missing value.
  put("d.csv", "k,x\nnull,1\nb,-\n");
  host.clearLog();
  ASSERT_EQ(read(&rows, &schema), "");
  EXPECT_EQ(rows[0].texts[0], "null");
  EXPECT_EQ(schema.variables[1].type, VarType::Character);
  EXPECT_EQ(host.log().find("cells of"), std::string::npos) << host.log();

  // A number with a thousands separator makes its column text, with the cure; a list of
  // numbers with commas is not said to be one.
  for (auto [value, said] : {std::pair{"1,234", true}, {"-12,345,678.5", true}, {"1,23", false}, {"1,2345", false}}) {
    put("d.csv", std::string("x\n1\n\"") + value + "\"\n");
    host.clearLog();
    ASSERT_EQ(read(&rows, &schema), "");
    EXPECT_EQ(schema.variables[0].type, VarType::Character);
    EXPECT_EQ(host.log().find("thousands separator") != std::string::npos, said) << value << "\n" << host.log();
  }
}

TEST_F(DataImport, HandWrittenSidecarsDescribeSomeColumns) {
  std::vector<Row> rows;
  Schema schema;
  // One column described (read with its informat), the others as without a sidecar.
  put("d.csv", "k,m,x\nabc,Jan-2021,1\nd,Feb-2021,2\n");
  put("d.json", R"({"variables":[{"name":"M","type":"numeric","informat":"MONYY7.","format":"MONYY7."}]})");
  host.clearLog();
  ASSERT_EQ(read(&rows, &schema), "");
  ASSERT_EQ(schema.variables.size(), 3u);
  EXPECT_EQ(schema.variables[0].type, VarType::Character);
  EXPECT_EQ(schema.variables[0].length, 3);
  EXPECT_EQ(schema.variables[1].format, "MONYY7.");
  EXPECT_EQ(rows[0].numbers[1], 22281);  // 2021-01-01
  EXPECT_EQ(rows[1].numbers[1], 22312);
  EXPECT_EQ(rows[1].numbers[2], 2);
  EXPECT_EQ(host.log().find("read as text"), std::string::npos) << host.log();

  // A text variable without a length takes its longest value's.
  put("d.json", R"({"variables":[{"name":"k","type":"character"},{"name":"m","type":"character"},{"name":"x","type":"numeric"}]})");
  ASSERT_EQ(read(&rows, &schema), "");
  EXPECT_EQ(schema.variables[0].length, 3);
  EXPECT_EQ(schema.variables[1].length, 8);
  EXPECT_EQ(rows[0].texts[1], "Jan-2021");

  // A column the file does not have is an error naming it; a sidecar that records its CSV
  // file must still match its header row.
  put("d.json", R"({"variables":[{"name":"month","type":"numeric"}]})");
  EXPECT_NE(read().find("describes the variable month, which is not in the header row"), std::string::npos) << read();
  put("d.json", R"({"variables":[{"name":"m","type":"numeric"}],"csvBytes":12345})");
  EXPECT_NE(read().find("inconsistent"), std::string::npos) << read();
}

TEST_F(DataImport, AFileNamedInAnotherCaseIsFound) {
  std::filesystem::remove(s().workDir() / "d.csv");
  put("D.csv", "x\n1\n");
  host.clearLog();
  std::vector<Row> rows;
  ASSERT_EQ(read(&rows), "");
  EXPECT_EQ(rows[0].numbers[0], 1);
  EXPECT_NE(host.log().find("whose name differs from d.csv only in case"), std::string::npos) << host.log();
  // Two such files: which is meant is not guessed.
  put("D.CSV", "x\n2\n");
  EXPECT_NE(read().find("2 files differ from that name only in case (D.CSV, D.csv)"), std::string::npos) << read();
  // The member's own file comes first.
  put("d.csv", "x\n3\n");
  ASSERT_EQ(read(&rows), "");
  EXPECT_EQ(rows[0].numbers[0], 3);
}

TEST_F(DataImport, ErrorsNameTheColumnRowAndValue) {
  struct Case {
    const char* csv;
    const char* sidecar;  // nullptr: none
    const char* error;
  } cases[] = {
      {"k,x\na,1\nb,inf\n", nullptr, "row 2, variable x: the value \"inf\" is infinite"},
      {"k,x\na,1\nb,-Infinity\n", nullptr, "row 2, variable x: the value \"-Infinity\" is infinite"},
      // Beyond the range of doubles: no text, and not called infinite; with a sidecar too.
      {"k,x\na,1\nb,1e400\n", nullptr, "row 2, variable x: the value \"1e400\" is beyond the range of numbers"},
      {"x\n-2E+999\n", R"({"variables":[{"name":"x","type":"numeric"}]})",
       "row 1 (line 2), variable x: the value \"-2E+999\" is beyond the range of numbers"},
      {"d\n1999-01-01\n1500-03-01\n", nullptr, "row 2, variable d: the date 1500-03-01 is before 1582-01-01"},
      {"d\n1500-03-01\n", R"({"variables":[{"name":"d","type":"numeric","format":"DATE9."}]})",
       "row 1 (line 2), variable d: the date 1500-03-01 is before 1582-01-01"},
      {"k\nabc\n", R"({"variables":[{"name":"k","type":"character","length":2}]})",
       "row 1 (line 2), variable k: the value \"abc\" has 3 bytes; the sidecar declares a length of 2"},
      {"x\n1\n", R"({"variables":[{"name":"x","type":"numeric","format":"NOSUCH9."}]})",
       "the format name \"NOSUCH\" is not a known format"},
      {"x\n1\n", R"({"variables":[{"name":"x","type":"numeric","informat":"DOLLAR9."}]})",
       "the informat name \"DOLLAR\" is not a known informat"},
      // Header names: the first that repeats an earlier one in any case, or an invalid name
      // met before it.
      {"a,B,x,b,y,A\n1,2,3,4,5,6\n", nullptr, "the variable name \"b\" occurs twice"},
      {"k,x,Y,X,y\n1,2,3,4,5\n", nullptr, "the variable name \"X\" occurs twice"},
      {"x,Y,1z,y\n1,2,3,4\n", nullptr, "\"1z\" is not a valid variable name"},
      // Names other programs write get the name to rename the column to; a tab-separated
      // file, which reads as one column, is told as such.
      {"k,Order Date\na,1\n", nullptr, "\"Order Date\" is not a valid variable name (1 to 32 letters, digits or '_', "
                                       "not starting with a digit). Rename the column in the header row (for example "
                                       "to Order_Date)"},
      {"k,Sales (EUR)\na,1\n", nullptr, "(for example to Sales_EUR)"},
      {"k,2024 total\na,1\n", nullptr, "(for example to _2024_total)"},
      {"date\tvalue\n2020-01-01\t1\n", nullptr, "holding tabs between its names: the file looks tab-separated"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(s().workDir() / "d.json");
    put("d.csv", c.csv);
    if (c.sidecar) put("d.json", c.sidecar);
    std::string e = read();
    EXPECT_NE(e.find(c.error), std::string::npos) << c.csv << "\n" << e;
  }
}

TEST_F(DataImport, RowsReadWriteBackWhereverTheTextColumnsStand) {
  // A row read holds texts up to its last character column only.
  put("d.csv", "k,x,y\na,1,2\nb,3,\n");
  std::vector<Row> rows;
  Schema schema;
  ASSERT_EQ(read(&rows, &schema), "");
  writeAll(s(), "work", "e", schema, rows);
  std::ifstream in(s().workDir() / "e.csv");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "k,x,y\na,1,2\nb,3,\n");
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

TEST_F(DataImport, UnnamedColumnsGetNamesOfTheirOwn) {
  // pandas' to_csv: an empty first name over the index; a second empty name elsewhere, and a
  // column that already has the name the first would get.
  put("d.csv", ",VAR1,,x\n0,a,5,1\n");
  Schema schema;
  std::vector<Row> rows;
  ASSERT_EQ(read(&rows, &schema), "");
  ASSERT_EQ(schema.variables.size(), 4u);
  EXPECT_EQ(schema.variables[0].name, "VAR1_");
  EXPECT_EQ(schema.variables[2].name, "VAR3");
  EXPECT_EQ(rows[0].numbers[0], 0);
  EXPECT_EQ(rows[0].numbers[2], 5);
  EXPECT_NE(host.log().find("Column 1 of WORK.D"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("it is read as the variable VAR3."), std::string::npos) << host.log();
}

TEST_F(DataImport, ASidecarInformatReadsDatesWrittenMonthDayYear) {
  put("d.csv", "date,v\n01/31/1949,1\n1949-02-28,2\n,3\n31/01/1949,4\n");
  put("d.json", R"({"variables": [{"name": "date", "type": "numeric", "format": "DATE9.", "informat": "MMDDYY10."},
                                  {"name": "v", "type": "numeric"}]})");
  // The ISO form still reads; a value the informat does not read is an error naming it.
  EXPECT_NE(read().find("row 4 (line 5), variable date: the value \"31/01/1949\" is not a number or a date "
                        "(yyyy-mm-dd) or a value of the informat MMDDYY10."),
            std::string::npos) << read();
  put("d.csv", "date,v\n01/31/1949,1\n1949-02-28,2\n,3\n");
  std::vector<Row> rows;
  ASSERT_EQ(read(&rows), "");
  EXPECT_EQ(rows[0].numbers[0], -3987);  // 1949-01-31
  EXPECT_EQ(rows[1].numbers[0], -3959);
  EXPECT_TRUE(numIsMissing(rows[2].numbers[0]));
}

TEST(TimeColumnAdvice, SaysWhatAColumnHoldsAndWhatToWrite) {
  const MemberFiles files = memberFilesIn("/data", "sales", "D.SALES");
  const Variable number{"t", VarType::Numeric, 8, {}, {}, {}};
  const Variable date{"t", VarType::Numeric, 8, {}, "DATE9.", {}};
  const Variable datetime{"t", VarType::Numeric, 8, {}, "DATETIME19.", {}};
  const Variable text{"t", VarType::Character, 10, {}, {}, {}};
  struct Case {
    const char* what;
    Variable variable;
    DataSetReader::ColumnSample sample;
    const char* interval;
    const char* advice;  // a part of the note; "" for none
  };
  const Case cases[] = {
      {"years", number, {{2020, 1999, 2021}, {}}, "YEAR", "holds years (1999 to 2021), not dates; a time ID counts days "
       "from 1960-01-01, so as dates these values all lie in 1965. Leave out INTERVAL= to count each year as one "
       "period, or keep INTERVAL=YEAR and write the column as dates, each year as the day it begins (1999-01-01)."},
      {"quarterly decimal years", number, {{1990, 1990.25, 1990.5}, {}}, "QTR", "(such as 1990.25 for April 1990)"},
      {"numbers that are no years", number, {{5, 1999}, {}}, "YEAR", ""},
      {"dates under a datetime interval", date, {{0, 31}, {}}, "DTMONTH", "holds dates (the first is 1960-01-01), "
       "which count days, but the interval DTMONTH counts seconds: write INTERVAL=MONTH"},
      {"dates under HOUR", date, {{0}, {}}, "HOUR", "write a date interval such as INTERVAL=DAY"},
      {"dates under a date interval", date, {{0, 31}, {}}, "MONTH", ""},
      {"datetimes under a date interval", datetime, {{86400}, {}}, "WEEK", "holds datetimes (the first is "
       "1960-01-02T00:00:00), which count seconds, but the interval WEEK counts days: write INTERVAL=DTWEEK"},
      {"month/day/year", text, {{}, {"1/2/1999", "12/31/1999"}}, "", "holds dates written month/day/year (the first "
       "is 1/2/1999), which are read as text. Write them as yyyy-mm-dd (1999-01-02), or describe the variable in a "
       "sidecar file /data/sales.json as numeric with the informat MMDDYY10."},
      {"day/month/year", text, {{}, {"02/01/1999", "31/12/1999"}}, "", "written day/month/year (the first is "
       "02/01/1999), which are read as text. Write them as yyyy-mm-dd (1999-01-02)"},
      {"months as pandas writes periods", text, {{}, {"2020-11", "2020-12", "2021-01"}}, "MONTH", "holds months "
       "written yyyy-mm (the first is 2020-11), as pandas writes monthly periods; they are read as text. Write each "
       "month as the day it begins, yyyy-mm-dd (2020-11-01)"},
      {"other text", text, {{}, {"1/2/1999", "soon"}}, "", ""},
      {"a month 13", text, {{}, {"2020-12", "2020-13"}}, "MONTH", ""},
      {"two-digit years", text, {{}, {"1/2/99"}}, "", "holds dates written month/day/year with two-digit years (the "
       "first is 1/2/99), which are read as text. Write them as yyyy-mm-dd (1/2/99 as 1999-01-02), with four-digit "
       "years."},
      {"quarters", text, {{}, {"2014Q1", "2014Q2"}}, "QTR", "(2014Q1 as 2014-01-01), with INTERVAL=QTR."},
      {"ISO weeks across a year end", text, {{}, {"2020-W53", "2021-W01"}}, "WEEK.2", "(2020-W53 as 2020-12-28)"},
      {"a quarter 5", text, {{}, {"2014Q5"}}, "QTR", ""},
      {"amounts", text, {{}, {"$1,208.45", "$3.10"}}, "", "holds numbers written with a currency sign (the first is "
       "$1,208.45), which are read as text. Write plain numbers (1208.45)"},
  };
  for (const Case& c : cases) {
    std::string advice = timeColumnAdvice(c.variable, c.sample, files, c.interval);
    if (*c.advice == 0) EXPECT_EQ(advice, "") << c.what;
    else EXPECT_NE(advice.find(c.advice), std::string::npos) << c.what << "\n" << advice;
  }
}

}  // namespace
}  // namespace qtx
