// Data sets of the host: a data set `lib.member` is the CSV file <folder>/<member>.csv with
// its schema sidecar <folder>/<member>.json. This is the platform's C++ interface to them;
// the host services that the modules call (platform/storage/services.cpp) are built on it.
//
//   auto w = DataSetWriter::create(session, "work", "sales", schema);
//   w->write(row); ...; w->commit();          // atomic: the old file stays until here
//   auto r = DataSetReader::open(session, "work", "sales");
//   r->setBy({{"region"}}, false);
//   while (r->nextGroup()) while (r->next()) use(r->row());
//
// Reading streams: memory holds one row and the current BY group's key, never the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formats/formats.h"
#include "platform/storage/csv.h"
#include "platform/storage/names.h"

namespace qtx::platform {
class Session;
}

namespace qtx::platform::storage {

enum class VarType : uint8_t { Numeric = 1, Character = 2 };

// A text that is usually empty (a variable's label, format, informat): one pointer, null when
// empty, so that a data set of a million columns holds a million small variables. Reads as
// a const std::string&.
class SparseText {
 public:
  SparseText() = default;
  SparseText(std::string_view t) : text_(t.empty() ? nullptr : std::make_unique<std::string>(t)) {}
  SparseText(const std::string& t) : SparseText(std::string_view(t)) {}
  SparseText(const char* t) : SparseText(std::string_view(t ? t : "")) {}
  SparseText(const SparseText& o) : SparseText(o.str()) {}
  SparseText(SparseText&&) noexcept = default;
  SparseText& operator=(const SparseText& o) {
    if (this != &o) text_ = o.empty() ? nullptr : std::make_unique<std::string>(o.str());
    return *this;
  }
  SparseText& operator=(SparseText&&) noexcept = default;

  const std::string& str() const { return text_ ? *text_ : empty_; }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return !text_; }
  size_t size() const { return str().size(); }
  const char* c_str() const { return str().c_str(); }
  const char* data() const { return str().data(); }

  friend bool operator==(const SparseText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SparseText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SparseText& a, const char* b) { return a.str() == b; }
  friend bool operator==(const SparseText& a, const SparseText& b) { return a.str() == b.str(); }
  friend std::string operator+(const std::string& a, const SparseText& b) { return a + b.str(); }
  friend std::string operator+(std::string&& a, const SparseText& b) { return std::move(a) + b.str(); }
  friend std::string operator+(const char* a, const SparseText& b) { return a + b.str(); }
  friend std::string operator+(const SparseText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const SparseText& a, const char* b) { return a.str() + b; }
  friend std::ostream& operator<<(std::ostream& os, const SparseText& t) { return os << t.str(); }

 private:
  static inline const std::string empty_;
  std::unique_ptr<std::string> text_;
};

struct Variable {
  std::string name;
  VarType type = VarType::Numeric;
  int32_t length = 8;     // 8 for numbers; the character length otherwise
  SparseText label;
  SparseText format;      // a format text such as "DATE9."; empty: none
  SparseText informat;
};

struct Schema {
  std::string label;
  std::vector<Variable> variables;
  // Index of a variable, by name in any case; -1 when absent.
  int find(std::string_view name) const;
};

// One row: numbers[i] holds variable i when it is numeric, texts[i] when it is character. A
// row read from a data set holds texts up to its last character variable only (a file of a
// million numeric columns needs no million empty texts).
struct Row {
  std::vector<double> numbers;
  std::vector<std::string> texts;
  void shape(const Schema& schema);
};

// The two files of a member and the name to show in messages ("WORK.SALES").
struct MemberFiles {
  std::filesystem::path csv;
  std::filesystem::path json;
  std::string display;
  std::string library;  // upper case
  std::string member;   // as named
  bool readOnly = false;
};
// The files of lib.member in the session's libraries (an empty library is WORK). Throws
// StorageError for a library that is not assigned or a malformed name.
MemberFiles memberFiles(Session& session, std::string_view library, std::string_view member);
// Completes what a step killed while replacing its data sets left in the folder (see
// journal.h), logging what was done. memberFiles does it before naming a member's files.
void settleInterruptedCommits(Session& session, const std::filesystem::path& dir);
// The files of a member in a folder (tests and tools).
MemberFiles memberFilesIn(const std::filesystem::path& folder, std::string_view member, std::string display = {});
// Splits "lib.member" or "member" (WORK).
std::pair<std::string, std::string> splitTwoLevel(std::string_view name);

struct ByVariable {
  std::string name;
  bool descending = false;
};

// The special missing values (.A to .Z and ._) of a data set: the CSV holds an empty cell, so
// that every numeric column reads as numbers elsewhere; the sidecar keeps the codes by row.
struct SpecialMissing {
  int64_t observation;  // 1-based
  size_t variable;      // index in the schema
  double value;
};

class DataSetReader {
 public:
  // Opens the data set; throws StorageError naming the file for a missing file, a malformed
  // sidecar or a header that does not match it.
  explicit DataSetReader(MemberFiles files);
  static std::unique_ptr<DataSetReader> open(Session& session, std::string_view library, std::string_view member);
  ~DataSetReader();

  const Schema& schema() const { return schema_; }
  const MemberFiles& files() const { return files_; }

  // BY variables by name (throws when one is absent); without notSorted the groups must come
  // in order, or reading stops with an error naming the first row out of order.
  void setBy(const std::vector<ByVariable>& by, bool notSorted);
  // Makes this data set follow the first k BY variables of the driver (found by name here).
  // k < 0: as many leading ones as this data set has. Returns the number linked.
  int linkTo(const DataSetReader& driver, int k);
  const std::vector<int>& byIndexes() const { return by_; }
  bool notSorted() const { return notSorted_; }

  // The next row of the current scope: the current BY group once nextGroup has been called,
  // otherwise the data set. False at the end of the scope.
  bool next();
  const Row& row() const { return current_; }
  int64_t observation() const { return currentObs_; }  // 1-based number of the row last read
  bool hasRow() const { return hasRow_; }

  // Moves to the next BY group (skipping what is left of the current one). 0 when there is
  // none; otherwise the 1-based index of the first BY variable whose value changed (1 for the
  // first group, and for a data set without BY variables).
  int nextGroup();
  bool inGroupMode() const { return groupMode_; }
  // The BY values of the current group (the group's first row).
  const Row& groupKey() const { return groupKey_; }
  // Back to the start of the current BY group (of the data set outside group mode).
  void rewindGroup();
  // Back to the start of the data set; the BY state is cleared.
  void rewind();
  // Positions so that next() gives observation k (1-based), outside group mode; false when
  // there is no such observation.
  bool seekObservation(int64_t k);
  // Positions so that next() gives the last row of the current scope; false when it is empty.
  bool seekLastRow();
  // Positions this follower on the driver's current BY group: true when it has rows for it.
  bool matchGroup(const DataSetReader& driver);
  // A follower whose BY groups were found out of order at its first match (it is then read by
  // its BY values, each group looked for): the observation of the first group out of order,
  // else 0.
  int64_t disorderObservation() const { return disorderObs_; }

  // Number of observations (the sidecar's count when it matches the file, else one pass).
  int64_t countRows();
  // Number of BY groups, by one pass of the file of its own (nullopt when the pass finds a
  // malformed row or, unless NOTSORTED, a row out of order).
  std::optional<int64_t> countGroups() const;
  // The values of column `index` from the start of the file (at most `limit` rows), by one
  // pass of its own, as the column reads them: numbers without the missing ones, or the
  // texts that are not empty (and, for a numeric column with an informat, the texts it reads
  // with that informat, as written). Fields that do not read are left out.
  struct ColumnSample {
    std::vector<double> numbers;
    std::vector<std::string> texts;
  };
  ColumnSample sampleColumn(int index, size_t limit) const;

 private:
  bool fetch(Row& into, int64_t* obs, CsvPos* pos);
  void convert(Row& into);
  void noteCentury(size_t i, std::string_view text, double value);
  int compareKeys(const Row& a, const std::vector<int>& aIdx, const Row& b, const std::vector<int>& bIdx, int count,
                  int* differing) const;
  // unreadFrom: the first line left unread, when it is not the row's own (0).
  [[noreturn]] void unsortedError(int64_t obs, int64_t line, int64_t unreadFrom = 0) const;
  void checkOneRowGroups();

  MemberFiles files_;
  Schema schema_;
  std::vector<uint8_t> kinds_;  // how each column is read: number, date, datetime, text
  std::vector<int32_t> textLimits_;  // declared lengths (of a data set with a sidecar)
  // Numeric variables with an informat in the sidecar: values that are no number or ISO date
  // are read with it (01/31/1949 with MMDDYY10.).
  struct Informat {
    const formats::FormatInfo* info = nullptr;
    int width = 0, decimals = 0;
  };
  std::vector<Informat> informats_;  // by variable; empty when none has an informat
  std::vector<bool> centuryTold_;     // by variable: its two-digit years' century was noted
  bool described_ = false;           // it has a sidecar
  std::optional<int64_t> sidecarCount_;
  std::optional<uint64_t> sidecarBytes_;
  std::vector<SpecialMissing> specials_;  // by observation
  std::unique_ptr<CsvRecordSource> src_;
  CsvPos firstRow_;

  std::vector<int> by_;
  std::vector<bool> descending_;
  bool notSorted_ = false;

  Row current_, ahead_, groupKey_;
  int64_t currentObs_ = 0, aheadObs_ = 0;
  CsvPos currentPos_, aheadPos_, groupStart_;
  bool hasRow_ = false, aheadValid_ = false;
  bool groupMode_ = false, groupEnded_ = false, exhausted_ = false, noMatch_ = false;
  // The row ahead sorts before the group that just ended: the error waits for the next group,
  // so the complete group before it is read whole.
  bool unsortedAhead_ = false;
  // A follower checks the order of its groups once, at its first match.
  bool orderChecked_ = false;
  int64_t disorderObs_ = 0;
  std::optional<int64_t> count_;
};

class DataSetWriter {
 public:
  // Starts a new member: rows go to a temporary file beside it until commit. Throws for a
  // read-only library, a malformed or duplicate variable name, or a file that cannot be made.
  DataSetWriter(MemberFiles files, Schema schema);
  static std::unique_ptr<DataSetWriter> create(Session& session, std::string_view library, std::string_view member,
                                               Schema schema);
  // Abandons the temporary file unless committed: the member keeps its earlier contents.
  ~DataSetWriter();

  const Schema& schema() const { return schema_; }
  const MemberFiles& files() const { return files_; }
  void setLabel(std::string label) { schema_.label = std::move(label); }
  void write(const Row& row);
  int64_t rows() const { return rows_; }
  // Finishes the file and its sidecar and renames both into place.
  void commit();
  // commit in steps, so that the outputs of a step are replaced together or not at all:
  //   prepare  writes and syncs both files under temporary names;
  //   stage    links the old pair aside (everything that may fail for want of memory or
  //            space is done by here);
  //   swap     only renames the new files into place (allocates nothing); false with errno;
  //   undo     after a swap, puts the old pair back (or removes a pair that was not there);
  //   settle   drops what was kept of the old pair.
  // publish is stage, swap and settle; abandon removes the new files (and the links of stage).
  void prepare();
  void stage();
  bool swap(int* error);
  bool undo();
  void settle() noexcept;
  void publish();
  void abandon();
  bool open() const { return file_ != nullptr; }
  bool prepared() const { return prepared_; }
  // The prepared pair under its temporary names, to be read before it is put in place.
  MemberFiles preparedFiles() const;
  // The two renames swap makes, in its order (known once staged): what a journal of a set of
  // replacements keeps.
  struct Renames {
    std::filesystem::path from1, to1, from2, to2;
  };
  Renames renames() const;

 private:
  void flush();
  MemberFiles files_;
  Schema schema_;
  std::vector<uint8_t> kinds_;
  std::filesystem::path tempCsv_, tempJson_;
  // The old pair's links made by stage: its CSV under the generation its sidecar names, and
  // its sidecar beside it; empty when there is none (or the CSV's link was there already).
  std::filesystem::path keptCsv_, keptJson_;
  std::filesystem::path dir_;
  bool oldCsv_ = false;      // a CSV stands where the new one goes
  bool hadOld_ = false;      // an old pair with a kept generation stands there
  bool keptMade_ = false;    // stage made keptCsv_
  bool staged_ = false;
  int swapped_ = 0;          // files renamed into place by swap: 0, 1 or 2
  bool prepared_ = false;
  std::FILE* file_ = nullptr;
  size_t textsNeeded_ = 0;   // 1 + the index of the last character variable
  std::string line_;
  std::vector<SpecialMissing> specials_;
  int64_t rows_ = 0;
  uint64_t bytes_ = 0;
};

// Removes the kept generations of a member's CSV ("<member>.csv.<check>.kept", its sidecar's
// among them) once its pair is whole. Allocates nothing that may throw.
void dropKeptGenerations(const std::filesystem::path& csv) noexcept;

// Whole data sets at once (tests, tools, small tables).
std::vector<Row> readAll(Session& session, std::string_view library, std::string_view member, Schema* schema = nullptr);
void writeAll(Session& session, std::string_view library, std::string_view member, const Schema& schema,
              const std::vector<Row>& rows);
bool exists(Session& session, std::string_view library, std::string_view member);

// Sidecar files. csvBytes and csvCheck describe the CSV file the sidecar was written with.
Schema readSidecar(const std::filesystem::path& json, std::optional<int64_t>* count = nullptr,
                   std::optional<uint64_t>* csvBytes = nullptr, std::string* csvCheck = nullptr,
                   std::vector<SpecialMissing>* specials = nullptr);
void writeSidecar(const std::filesystem::path& json, const Schema& schema, int64_t count, uint64_t csvBytes,
                  const std::string& csvCheck = {}, const std::vector<SpecialMissing>& specials = {});

// The text of a numeric value as the CSV keeps it (shortest round-trip form, "" for the
// standard missing value, ".A" to ".Z" and "._"), for a column of the given format.
std::string numberText(double value, std::string_view format);
// Compares two values of a BY variable: negative, 0 or positive (missing values first).
int compareNumbers(double a, double b);
int compareTexts(std::string_view a, std::string_view b);

}  // namespace qtx::platform::storage
