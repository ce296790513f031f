#include "platform/storage/dataset.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <new>
#include <set>
#include <sstream>

#include "host/util/file_text.h"
#include "numeric/basics.h"
#include "platform/formats/dates.h"
#include "platform/formats/formats.h"
#include "platform/session/session.h"
#include "platform/storage/atomic.h"
#include "platform/storage/journal.h"

namespace qtx::platform::storage {

namespace {

enum Kind : uint8_t { kNumber, kDate, kDatetime, kText };

Kind kindOf(const Variable& v) {
  if (v.type == VarType::Character) return kText;
  if (v.format.empty()) return kNumber;
  switch (formats::categoryOf(v.format)) {
    case formats::Category::Date: return kDate;
    case formats::Category::Datetime: return kDatetime;
    default: return kNumber;
  }
}

std::vector<uint8_t> kindsOf(const Schema& s) {
  std::vector<uint8_t> k;
  k.reserve(s.variables.size());
  for (const Variable& v : s.variables) k.push_back(kindOf(v));
  return k;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// What a numeric field holds.
enum class Parsed : uint8_t { Value, NotNumber, Infinite, EarlyDate, TooLarge };

// The missing-value texts that R, pandas, spreadsheets and databases write: "NA", "NaN",
// "N/A", "#N/A", "null", in any case.
bool missingText(std::string_view f) {
  if (f.size() < 2 || f.size() > 4) return false;
  char u[4];
  for (size_t i = 0; i < f.size(); ++i) u[i] = f[i] >= 'a' && f[i] <= 'z' ? static_cast<char>(f[i] - 32) : f[i];
  const std::string_view t(u, f.size());
  return t == "NA" || t == "NAN" || t == "N/A" || t == "#N/A" || t == "NULL";
}

// An ISO date (yyyy-mm-dd...) whose year is before the first the calendar handles.
bool earlyIsoDate(std::string_view f) {
  if (f.size() < 10 || f[4] != '-' || f[7] != '-') return false;
  int year = 0;
  for (int i = 0; i < 4; ++i) {
    if (f[i] < '0' || f[i] > '9') return false;
    year = year * 10 + (f[i] - '0');
  }
  return year < 1582;
}

// Reads a numeric field of the column's kind. NA and NaN texts read as missing values; an
// infinity is no value a column holds.
// The power of ten of a number's leading digit ("1e400" 400, "0.01e-400" -402), from a text
// that reads as a number.
int64_t decimalMagnitude(std::string_view f) {
  size_t i = !f.empty() && (f[0] == '-' || f[0] == '+') ? 1 : 0;
  int64_t whole = 0, zerosAfterPoint = 0;
  bool point = false, nonZero = false;
  for (; i < f.size() && f[i] != 'e' && f[i] != 'E'; ++i) {
    if (f[i] == '.') point = true;
    else if (f[i] != '0') nonZero = true;
    if (f[i] == '.' || nonZero) {
      if (!point && nonZero) ++whole;
      if (point && f[i] != '.' && !nonZero) ++zerosAfterPoint;
      continue;
    }
    if (point) ++zerosAfterPoint;
  }
  int64_t exponent = 0;
  bool negative = false;
  if (i < f.size()) {
    ++i;
    if (i < f.size() && (f[i] == '-' || f[i] == '+')) negative = f[i++] == '-';
    for (; i < f.size() && exponent < 100000000; ++i) exponent = exponent * 10 + (f[i] - '0');
  }
  if (negative) exponent = -exponent;
  return whole > 0 ? exponent + whole - 1 : exponent - zerosAfterPoint - 1;
}

Parsed parseNumeric(std::string_view f, uint8_t kind, double* out) {
  f = trimBlanks(f);
  if (f.empty() || (f.size() == 1 && f[0] == '.') || missingText(f)) {
    *out = kMissing;
    return Parsed::Value;
  }
  if (f.size() == 2 && f[0] == '.') {
    char c = f[1];
    if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      *out = numSpecialMissing(static_cast<char16_t>(c));
      return Parsed::Value;
    }
    if (c < '0' || c > '9') return Parsed::NotNumber;
  }
  if ((kind == kDate || kind == kDatetime) && f.size() >= 10 && (f[4] == '-' || (f.size() > 10 && f[5] == '-'))) {
    bool ok;
    if (kind == kDate) {
      int64_t d = 0;
      ok = dates::parseIsoDate(f, &d);
      *out = static_cast<double>(d);
    } else {
      ok = dates::parseIsoDatetime(f, out);
    }
    if (ok) return Parsed::Value;
    return earlyIsoDate(f) ? Parsed::EarlyDate : Parsed::NotNumber;
  }
  if (f[0] == '+') f.remove_prefix(1);
  auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), *out);
  if (ec == std::errc::result_out_of_range && p == f.data() + f.size()) {
    // A number beyond the range of doubles (1e400) is no text; one too small to hold (1e-400)
    // is as near zero as a double comes. Told by its decimal exponent, not by a conversion that
    // would raise the overflow trap.
    if (decimalMagnitude(f) > 0) return Parsed::TooLarge;
    *out = f[0] == '-' ? -0.0 : 0.0;
    return Parsed::Value;
  }
  if (ec != std::errc() || p != f.data() + f.size()) return Parsed::NotNumber;
  if (std::isinf(*out)) return Parsed::Infinite;
  // A NaN text has no meaning here but missing; a NaN that is no missing value would trap in
  // a step's first comparison.
  if (*out != *out && !numIsMissing(*out)) *out = kMissing;
  return Parsed::Value;
}

std::string tooLargeText() { return "beyond the range of numbers (at most about 1.8e308 in size)"; }

// Whether a field is a number written with a leading zero ("00123", "-012"): a key, kept as
// text when a column's type is guessed.
bool leadingZero(std::string_view f) {
  if (!f.empty() && (f[0] == '-' || f[0] == '+')) f.remove_prefix(1);
  return f.size() >= 2 && f[0] == '0' && f[1] >= '0' && f[1] <= '9';
}

// A field as an error message shows it: a field of megabytes must not become the message.
std::string shownValue(std::string_view f) {
  constexpr size_t kShown = 60;
  return f.size() <= kShown ? std::string(f) : std::string(f.substr(0, kShown)) + "...";
}

// "1 field", "3 fields".
std::string fieldsText(size_t count) { return std::to_string(count) + (count == 1 ? " field" : " fields"); }

std::string rowWhere(const MemberFiles& files, int64_t obs, int64_t line) {
  return files.display + " (" + files.csv.string() + "), row " + std::to_string(obs) + " (line " +
         std::to_string(line) + ")";
}

// A header field left empty, as R's write.csv and pandas' to_csv leave the one over the row
// names or the index, gets a name: VARn for column n (with underscores added while another
// column has it). Each gets a note.
void nameColumns(std::vector<std::string>& header, const MemberFiles& files) {
  if (std::none_of(header.begin(), header.end(), [](const std::string& h) { return h.empty(); })) return;
  std::set<std::string> taken;
  for (const std::string& h : header) taken.insert(upperName(h));
  for (size_t i = 0; i < header.size(); ++i) {
    if (!header[i].empty()) continue;
    std::string name = "VAR" + std::to_string(i + 1);
    while (taken.count(upperName(name))) name += "_";
    taken.insert(upperName(name));
    header[i] = name;
    if (Session* s = Session::current())
      s->logNote("Column " + std::to_string(i + 1) + " of " + files.display + " (" + files.csv.string() +
                 ") has no name in the header row" +
                 (i == 0 ? std::string(" (R's write.csv and pandas' to_csv write the row names or the index there)") : "") +
                 "; it is read as the variable " + name + ".");
  }
}

// A name another program wrote ("Order Date", "Sales (EUR)") made a variable name: each run of
// other characters becomes '_', and a leading digit gets one before it.
std::string variableNameFor(std::string_view text) {
  std::string name;
  for (char c : text) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128;
    if (ok || c == '_') name += c;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  while (!name.empty() && name.back() == '_' && !text.empty() && text.back() != '_') name.pop_back();
  if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.front()))) name.insert(name.begin(), '_');
  if (name.size() > 32) name.resize(32);
  return validName(name, NameSyntax::Variable) ? name : std::string();
}

// Checks variable names and makes each unique; throws naming the offender. Names read from a
// CSV header row (header) get the cure: the column renamed there.
void checkVariables(const Schema& s, const std::string& where, bool header = false) {
  // The names that repeat an earlier one in another case, found by sorting their numbers: a
  // set of a million upper-case copies would take many times the header's size.
  const size_t n = s.variables.size();
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  auto compare = [&](const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
  };
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = compare(s.variables[a].name, s.variables[b].name);
    return c < 0 || (c == 0 && a < b);
  });
  std::vector<bool> repeats(n, false);
  for (size_t k = 1; k < n; ++k)
    if (compare(s.variables[order[k]].name, s.variables[order[k - 1]].name) == 0) repeats[order[k]] = true;
  for (size_t i = 0; i < n; ++i) {
    const Variable& v = s.variables[i];
    if (!validName(v.name, NameSyntax::Variable)) {
      std::string cure;
      if (header) {
        const std::string name = variableNameFor(v.name);
        cure = " Rename the column in the header row" +
               (name.empty() ? std::string() : " (for example to " + name + ")") +
               ": in a spreadsheet, edit the first row; in pandas, df.columns = df.columns.str.replace(r'\\W+', "
               "'_', regex=True); in R, names(df) <- make.names(names(df)) with '.' changed to '_'.";
      }
      throw StorageError(where + ": \"" + shownValue(v.name) +
                         "\" is not a valid variable name (1 to 32 letters, digits or '_', not starting with a digit)." +
                         cure);
    }
    if (repeats[i])
      throw StorageError(where + ": the variable name \"" + v.name + "\" occurs twice.");
    if (v.type == VarType::Character && v.length < 1)
      throw StorageError(where + ": the character variable \"" + v.name + "\" needs a positive length.");
  }
}

// A fingerprint of a CSV file, kept in the sidecar so that a CSV of the same size from another
// write, or edited since, is told apart. A file of up to 128 KB: FNV-1a over all of it (16 hex
// digits). A larger one: "w" and a hash of every 8-byte word of it, so that an edit of the same
// size anywhere is seen; sidecars written before hold FNV-1a over its first and last 64 KB only,
// which is still checked as such.
constexpr uint64_t kFingerprintPart = 64 << 10;

std::string endsFingerprint(int fd, uint64_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  std::vector<char> buf(kFingerprintPart);
  auto mix = [&](uint64_t from, uint64_t n) {
    while (n > 0) {
      ssize_t got = ::pread(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(n, kFingerprintPart)), static_cast<off_t>(from));
      if (got <= 0) return false;
      for (ssize_t i = 0; i < got; ++i) hash = (hash ^ static_cast<unsigned char>(buf[static_cast<size_t>(i)])) * 0x100000001b3ull;
      from += static_cast<uint64_t>(got);
      n -= static_cast<uint64_t>(got);
    }
    return true;
  };
  bool ok = mix(0, std::min(size, kFingerprintPart));
  if (ok && size > kFingerprintPart)
    ok = mix(std::max(kFingerprintPart, size - kFingerprintPart), size - std::max(kFingerprintPart, size - kFingerprintPart));
  if (!ok) return {};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string wholeFingerprint(int fd) {
  uint64_t hash = 0xcbf29ce484222325ull, length = 0;
  std::vector<char> buf(1 << 20);
  for (;;) {
    // Whole buffers but the last, so that the words do not depend on how reads split the file.
    size_t n = 0;
    while (n < buf.size()) {
      ssize_t got = ::read(fd, buf.data() + n, buf.size() - n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {};
      if (got == 0) break;
      n += static_cast<size_t>(got);
    }
    if (n == 0) break;
    std::memset(buf.data() + n, 0, (8 - n % 8) % 8);  // a short last word is padded with zeros
    for (size_t i = 0; i < n; i += 8) {
      uint64_t word;
      std::memcpy(&word, buf.data() + i, 8);
      hash = (hash ^ word) * 0x9e3779b97f4a7c15ull;
      hash ^= hash >> 29;
    }
    length += n;
  }
  hash = (hash ^ length) * 0x9e3779b97f4a7c15ull;
  char text[18];
  std::snprintf(text, sizeof text, "w%016llx", static_cast<unsigned long long>(hash ^ (hash >> 32)));
  return text;
}

// The fingerprint of a file as the sidecar's form asks (`like`: a fingerprint read from a
// sidecar), or as a new sidecar gets it (`like` empty).
std::string csvFingerprint(const std::filesystem::path& p, const std::string& like = {}) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const bool whole = like.empty() ? size > 2 * kFingerprintPart : like[0] == 'w';
    text = whole ? wholeFingerprint(fd) : endsFingerprint(fd, size);
  }
  ::close(fd);
  return text;
}

uint64_t fileSize(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// While a data set is replaced, its old CSV stays reachable under the generation its sidecar
// names ("<member>.csv.<check>.kept") until the new sidecar is in place: a pair torn by a kill
// between the two renames still reads as the old pair.
std::filesystem::path keptGeneration(const std::filesystem::path& csv, const std::string& check) {
  return csv.string() + "." + check + ".kept";
}

// The CSV file that goes with the sidecar: the member's own, or the kept generation when a
// replacement stopped between its renames.
std::filesystem::path csvOfSidecar(const std::filesystem::path& csv, const std::filesystem::path& json) {
  std::optional<uint64_t> bytes;
  std::string check;
  try {
    readSidecar(json, nullptr, &bytes, &check);
  } catch (const StorageError&) {
    return csv;  // the reader says what is wrong with it
  }
  if (!bytes || check.empty()) return csv;
  std::filesystem::path kept = keptGeneration(csv, check);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(kept, ec)) return csv;
  if (fileSize(csv) == *bytes && csvFingerprint(csv, check) == check) return csv;
  if (fileSize(kept) == *bytes && csvFingerprint(kept, check) == check) return kept;
  return csv;
}

}  // namespace

// ---- schema, rows, names ----

int Schema::find(std::string_view name) const {
  for (size_t i = 0; i < variables.size(); ++i)
    if (equalNoCase(variables[i].name, name)) return static_cast<int>(i);
  return -1;
}

void Row::shape(const Schema& schema) {
  numbers.assign(schema.variables.size(), kMissing);
  texts.assign(schema.variables.size(), std::string());
}

namespace {

size_t textsNeeded(const Schema& schema) {
  size_t n = schema.variables.size();
  while (n > 0 && schema.variables[n - 1].type != VarType::Character) --n;
  return n;
}

// A row to read into: its texts end at the last character variable.
void shapeForReading(Row& row, const Schema& schema) {
  row.numbers.assign(schema.variables.size(), kMissing);
  row.texts.assign(textsNeeded(schema), std::string());
}

}  // namespace

std::pair<std::string, std::string> splitTwoLevel(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {"WORK", std::string(name)};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

MemberFiles memberFilesIn(const std::filesystem::path& folder, std::string_view member, std::string display) {
  MemberFiles f;
  f.csv = pathInside(folder, member, NameSyntax::Member, ".csv");
  f.json = pathInside(folder, member, NameSyntax::Member, ".json");
  f.member = std::string(member);
  f.display = display.empty() ? upperName(member) : std::move(display);
  return f;
}

void settleInterruptedCommits(Session& session, const std::filesystem::path& dir) {
  for (const JournalMessage& m : completeInterruptedCommits(dir)) session.log(m.warning ? LogLevel::Warning : LogLevel::Note, m.text);
}

MemberFiles memberFiles(Session& session, std::string_view library, std::string_view member) {
  std::string lib = library.empty() ? std::string("WORK") : std::string(library);
  checkName(lib, NameSyntax::Library);
  checkName(member, NameSyntax::Member);
  auto dir = session.libraryPath(lib);
  if (!dir) throw StorageError("the library " + upperName(lib) + " is not assigned (data set " + upperName(lib) + "." +
                               upperName(member) + ").");
  settleInterruptedCommits(session, *dir);
  MemberFiles f = memberFilesIn(*dir, member, upperName(lib) + "." + upperName(member));
  f.library = upperName(lib);
  f.readOnly = session.libraryReadOnly(lib);
  return f;
}

bool exists(Session& session, std::string_view library, std::string_view member) {
  MemberFiles f = memberFiles(session, library, member);
  std::error_code ec;
  return std::filesystem::is_regular_file(f.csv, ec);
}

// ---- values ----

std::string numberText(double v, std::string_view format) {
  if (numIsMissing(v)) {
    int k = numMissingIndex(v);
    if (k == 1 || k < 0) return std::string();
    if (k == 0) return "._";
    return std::string{'.', static_cast<char>('A' + k - 2)};
  }
  char buf[48];
  if (!format.empty() && !numIsNonFinite(v)) {
    auto c = formats::categoryOf(format);
    int n = c == formats::Category::Date ? dates::formatIsoDate(v, buf)
            : c == formats::Category::Datetime ? dates::formatIsoDatetime(v, buf)
                                               : 0;
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

int compareNumbers(double a, double b) {
  // Missing values sort first, ._ (0) then . (1) and .A to .Z (2 to 27); numbers after them.
  constexpr int kNumberRank = 28;
  auto rank = [](double x) {
    if (!numIsNonFinite(x)) return kNumberRank;
    if (numIsMissing(x)) {
      int k = numMissingIndex(x);
      return k < 0 ? 1 : k;
    }
    if (std::bit_cast<uint64_t>(x) & 0x000FFFFFFFFFFFFFull) return 1;  // another NaN: as the standard missing value
    return kNumberRank;                                                 // an infinity is a number
  };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra < kNumberRank) return 0;
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compareTexts(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---- sidecar ----

Schema readSidecar(const std::filesystem::path& json, std::optional<int64_t>* count, std::optional<uint64_t>* csvBytes,
                   std::string* csvCheck, std::vector<SpecialMissing>* specials) {
  auto bad = [&](const std::string& what) {
    return StorageError("the sidecar file " + json.string() + " is malformed: " + what + ".");
  };
  // Sidecars are read with the limits of the catalog index: the size before reading, the
  // depth by one pass before parsing.
  if (fileSize(json) > kJsonSizeLimit)
    throw bad("it is larger than " + std::to_string(kJsonSizeLimit >> 20) + " MB");
  std::string text;
  if (fileReadAll(json.string(), &text) != FileReadStatus::kDone) throw StorageError("cannot open the sidecar file " + json.string() + ".");
  if (std::string why = jsonShapeProblem(text); !why.empty()) throw bad(why);
  nlohmann::json j;
  // A sidecar may be edited by hand: reading a number such as 1e999 inside a step must not trap.
  fenv_t env;
  feholdexcept(&env);
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    fesetenv(&env);
    throw bad(std::string("not valid JSON at byte ") + std::to_string(e.byte));
  } catch (const nlohmann::json::exception&) {
    fesetenv(&env);
    throw bad("it holds a number too large for a double");
  }
  fesetenv(&env);
  if (!j.is_object()) throw bad("the top level is not an object");
  Schema s;
  auto text_ = [&](const nlohmann::json& o, const char* key, const std::string& where) -> std::string {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_string()) throw bad(where + "\"" + key + "\" is not a string");
    return it->get<std::string>();
  };
  s.label = text_(j, "label", "");
  auto vars = j.find("variables");
  if (vars == j.end() || !vars->is_array()) throw bad("it has no \"variables\" array");
  for (size_t i = 0; i < vars->size(); ++i) {
    const auto& o = (*vars)[i];
    std::string where = "variable " + std::to_string(i + 1) + ": ";
    if (!o.is_object()) throw bad(where + "not an object");
    Variable v;
    v.name = text_(o, "name", where);
    if (v.name.empty()) throw bad(where + "no \"name\"");
    where = "variable \"" + v.name + "\": ";
    std::string type = text_(o, "type", where);
    if (type == "numeric") v.type = VarType::Numeric;
    else if (type == "character") v.type = VarType::Character;
    else throw bad(where + "\"type\" must be \"numeric\" or \"character\"");
    auto len = o.find("length");
    if (len != o.end()) {
      if (!len->is_number_integer() || len->get<int64_t>() < 1 || len->get<int64_t>() > 32767)
        throw bad(where + "\"length\" must be an integer from 1 to 32767");
      v.length = static_cast<int32_t>(len->get<int64_t>());
    } else {
      // A text variable without a length (a sidecar written by hand) takes its longest value's.
      v.length = v.type == VarType::Numeric ? 8 : 0;
    }
    if (v.type == VarType::Numeric) v.length = 8;
    v.label = text_(o, "label", where);
    v.format = text_(o, "format", where);
    v.informat = text_(o, "informat", where);
    if (!v.format.empty()) {
      auto ref = formats::parseFormatText(v.format);
      if (!ref) throw bad(where + "the format \"" + v.format + "\" is not a format text");
      const formats::FormatInfo* info = formats::findFormat(ref->name);
      if (!info || !info->isFormat) throw bad(where + "the format name \"" + ref->name + "\" is not a known format");
    }
    if (!v.informat.empty()) {
      auto ref = formats::parseFormatText(v.informat);
      if (!ref) throw bad(where + "the informat \"" + v.informat + "\" is not a format text");
      const formats::FormatInfo* info = formats::findFormat(ref->name);
      if (!info || !info->isInformat)
        throw bad(where + "the informat name \"" + ref->name + "\" is not a known informat");
    }
    s.variables.push_back(std::move(v));
  }
  if (count) {
    auto it = j.find("observations");
    if (it != j.end() && it->is_number_integer()) *count = it->get<int64_t>();
  }
  if (csvBytes) {
    auto it = j.find("csvBytes");
    if (it != j.end() && it->is_number_unsigned()) *csvBytes = it->get<uint64_t>();
  }
  if (csvCheck) {
    auto it = j.find("csvCheck");
    if (it != j.end() && it->is_string()) *csvCheck = it->get<std::string>();
  }
  if (auto it = j.find("specialMissing"); specials && it != j.end()) {
    // {"PREDICT": [[13, 24, "F"], [40, "F"], ...]}: a run of observations sharing a code, or
    // one observation and its code.
    if (!it->is_object()) throw bad("\"specialMissing\" is not an object");
    int64_t observations = -1;
    if (auto o = j.find("observations"); o != j.end() && o->is_number_integer()) observations = o->get<int64_t>();
    for (auto& [name, rows] : it->items()) {
      size_t index = s.variables.size();
      for (size_t i = 0; i < s.variables.size(); ++i)
        if (equalNoCase(s.variables[i].name, name) && s.variables[i].type == VarType::Numeric) index = i;
      if (index == s.variables.size()) throw bad("\"specialMissing\" names \"" + name + "\", no numeric variable");
      if (!rows.is_array()) throw bad("\"specialMissing\" of \"" + name + "\" is not an array");
      for (const auto& r : rows) {
        const size_t n = r.is_array() ? r.size() : 0;
        bool sound = (n == 2 || n == 3) && r[n - 1].is_string();
        for (size_t k = 0; sound && k + 1 < n; ++k) sound = r[k].is_number_integer() && r[k].get<int64_t>() >= 1;
        const int64_t first = sound ? r[0].get<int64_t>() : 0, last = sound ? r[n - 2].get<int64_t>() : 0;
        // A run never reaches past the observations the sidecar declares.
        if (!sound || last < first || (observations >= 0 && last > observations) ||
            (observations < 0 && last - first >= 100000000))
          throw bad("\"specialMissing\" of \"" + name +
                    "\" holds an entry that is not [observation, code] or [first, last, code] within the observations");
        std::string code = r[n - 1].get<std::string>();
        char c = code.size() == 1 ? code[0] : 0;
        if (c != '_' && !(c >= 'A' && c <= 'Z'))
          throw bad("\"specialMissing\" of \"" + name + "\" holds the code \"" + code + "\", not A to Z or _");
        const double value = numSpecialMissing(static_cast<char16_t>(c));
        // Entries that repeat observations cannot add up to more values than the data set holds.
        const int64_t room = observations >= 0 ? observations * static_cast<int64_t>(s.variables.size()) : 100000000;
        if (static_cast<int64_t>(specials->size()) + (last - first) >= room)
          throw bad("\"specialMissing\" of \"" + name + "\" holds more entries than the data set has values");
        for (int64_t o = first; o <= last; ++o) specials->push_back({o, index, value});
      }
    }
    std::stable_sort(specials->begin(), specials->end(),
                     [](const SpecialMissing& a, const SpecialMissing& b) { return a.observation < b.observation; });
  }
  return s;
}

void writeSidecar(const std::filesystem::path& json, const Schema& schema, int64_t count, uint64_t csvBytes,
                  const std::string& csvCheck, const std::vector<SpecialMissing>& specials) {
  // Objects made as such, never a null turned into one by operator[]: an allocation that
  // fails in that turn leaves a value the library's own checks abort on when it is destroyed.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["label"] = schema.label;
  j["observations"] = count;
  j["csvBytes"] = csvBytes;
  if (!csvCheck.empty()) j["csvCheck"] = csvCheck;
  auto vars = nlohmann::ordered_json::array();
  for (const Variable& v : schema.variables) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["name"] = v.name;
    o["type"] = v.type == VarType::Numeric ? "numeric" : "character";
    o["length"] = v.length;
    o["label"] = v.label;
    o["format"] = v.format;
    o["informat"] = v.informat;
    vars.push_back(std::move(o));
  }
  j["variables"] = std::move(vars);
  std::string text = j.dump(2);
  if (!specials.empty()) {
    // Runs of observations with one code, one line per variable: a file of thousands of failed
    // series stays small and readable.
    std::vector<std::vector<std::pair<int64_t, char>>> byVariable(schema.variables.size());
    for (const SpecialMissing& m : specials) {
      if (m.variable >= byVariable.size()) continue;
      int k = numMissingIndex(m.value);
      byVariable[m.variable].push_back({m.observation, k == 0 ? '_' : static_cast<char>('A' + k - 2)});
    }
    std::string codes;
    for (size_t v = 0; v < byVariable.size(); ++v) {
      auto& list = byVariable[v];
      if (list.empty()) continue;
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      nlohmann::ordered_json runs = nlohmann::ordered_json::array();
      for (size_t i = 0; i < list.size();) {
        size_t e = i;
        while (e + 1 < list.size() && list[e + 1].first == list[e].first + 1 && list[e + 1].second == list[i].second) ++e;
        const std::string code(1, list[i].second);
        if (e == i) runs.push_back(nlohmann::ordered_json::array({list[i].first, code}));
        else runs.push_back(nlohmann::ordered_json::array({list[i].first, list[e].first, code}));
        i = e + 1;
      }
      codes += std::string(codes.empty() ? "" : ",\n") + "    " + nlohmann::ordered_json(schema.variables[v].name).dump() +
               ": " + runs.dump();
    }
    // The object's closing brace is the text's last character.
    text.erase(text.size() - 2);
    text += ",\n  \"specialMissing\": {\n" + codes + "\n  }\n}";
  }
  text += "\n";
  // The caller names a fresh temporary file: it is created exclusively, never through a link.
  int fd = createExclusive(json, "the sidecar file");
  if (!writeAllAndClose(fd, text.data(), text.size())) {
    std::string why = std::strerror(errno);
    ::unlink(json.c_str());
    throw StorageError("cannot write the sidecar file " + json.string() + ": " + why + ".");
  }
}

namespace {

// ---- the reader's schema ----

// The variables of a data set with a sidecar, checked against the CSV file and its header row.
// A sidecar written by hand (one that records no CSV file) may describe some of the columns
// only, in any order, and leave out a text variable's length: *partial says so, and the reader
// completes it from the data.
Schema describedSchema(const MemberFiles& files, const std::vector<std::string>& header,
                       std::optional<int64_t>* count, std::optional<uint64_t>* bytes,
                       std::vector<SpecialMissing>* specials, bool* partial) {
  std::string check;
  Schema schema = readSidecar(files.json, count, bytes, &check, specials);
  const std::optional<uint64_t>& written = *bytes;
  // The two files are one unit: a CSV that is not the one its sidecar was written with
  // (a write torn between its renames, a file cut short or edited) is not read silently.
  const uint64_t size = fileSize(files.csv);
  if (written && *written == size && !check.empty() && check != csvFingerprint(files.csv, check))
    throw StorageError("the data set " + files.display + " is inconsistent: its file " + files.csv.string() +
                       " is not the one its sidecar " + files.json.string() +
                       " was written with (a write that did not finish, or a file changed since). Write the data "
                       "set again, or remove the sidecar to read the CSV file on its own.");
  if (written && *written != size)
    throw StorageError("the data set " + files.display + " is inconsistent: its file " + files.csv.string() +
                       " has " + std::to_string(size) + " bytes, but its sidecar " + files.json.string() +
                       " was written with a file of " + std::to_string(*written) +
                       " bytes (a write that did not finish, or a file changed since). Write the data set again, "
                       "or remove the sidecar to read the CSV file on its own.");
  bool match = header.size() == schema.variables.size();
  for (size_t i = 0; match && i < header.size(); ++i) match = equalNoCase(header[i], schema.variables[i].name);
  bool lengths = true;
  for (const Variable& v : schema.variables) lengths = lengths && v.length > 0;
  *partial = !written && check.empty() && (!match || !lengths);
  if (*partial) {
    for (const Variable& v : schema.variables)
      if (std::none_of(header.begin(), header.end(), [&](const std::string& h) { return equalNoCase(h, v.name); }))
        throw StorageError("the sidecar " + files.json.string() + " describes the variable " + v.name +
                           ", which is not in the header row of " + files.csv.string() + ".");
    return schema;
  }
  if (!match)
    throw StorageError("the header row of " + files.csv.string() + " does not match the variables of its sidecar " +
                       files.json.string() + ".");
  return schema;
}

// What the values of one column seen so far allow it to be: a few bytes a column, so that a
// file of a million columns is guessed in memory of its own size. What a note or an error
// names (the deciding value, an infinite or early value, the missing texts) is rare and is
// kept apart, for the columns that have it.
struct ColumnNotes {
  int64_t decidingRow = 0, infiniteRow = 0, earlyRow = 0;
  bool tooLarge = false;  // the infinite value is a number beyond the range of doubles (1e400)
  std::string deciding, infinite, early;
  // Cells holding a missing value written as text ("NA", "n/a", "#N/A", ...), and the first.
  int64_t missingTexts = 0, missingRow = 0;
  std::string missing;
};
struct ColumnGuess {
  bool number : 1 = true, date : 1 = true, datetime : 1 = true, any : 1 = false, someValue : 1 = false;
  uint32_t longest = 0;      // a line holds at most kCsvLineLimit bytes
  uint32_t notes = 0;        // 1 + its index in the notes, 0 without
};
struct ColumnGuesses {
  std::vector<ColumnGuess> columns;
  std::vector<ColumnNotes> notes;
  ColumnNotes& notesOf(size_t i) {
    ColumnGuess& g = columns[i];
    if (g.notes == 0) {
      notes.emplace_back();
      g.notes = static_cast<uint32_t>(notes.size());
    }
    return notes[g.notes - 1];
  }
  const ColumnNotes& notesOf(size_t i) const {
    static const ColumnNotes none;
    return columns[i].notes ? notes[columns[i].notes - 1] : none;
  }
};

// "1,234" or "-12,345.6": a number written with a thousands separator.
bool thousandsNumber(std::string_view t) {
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  const size_t point = std::min(t.find('.'), t.size());
  std::string_view whole = t.substr(0, point), fraction = t.substr(point);
  size_t comma = whole.find(',');
  if (comma == std::string_view::npos || comma == 0 || comma > 3) return false;
  for (size_t i = 0; i < whole.size(); ++i) {
    const bool groupMark = i >= comma && (i - comma) % 4 == 0;
    if (groupMark ? whole[i] != ',' : (whole[i] < '0' || whole[i] > '9')) return false;
  }
  if ((whole.size() - comma) % 4 != 0) return false;
  for (size_t i = 1; i < fraction.size(); ++i)
    if (fraction[i] < '0' || fraction[i] > '9') return false;
  return fraction.size() != 1;
}

// "12,5" or "-0,25": a number written with a decimal comma (one that is no thousands number).
bool decimalCommaNumber(std::string_view t) {
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  const size_t comma = t.find(',');
  if (comma == std::string_view::npos || comma == 0 || comma + 1 == t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (i != comma && (t[i] < '0' || t[i] > '9')) return false;
  return true;
}

// "2021-03-01T12:00:00Z" or "...+01:00": an ISO datetime with a time zone.
bool zonedDatetime(std::string_view t) {
  if (t.size() < 20 || t[10] != 'T' || t[4] != '-') return false;
  double seconds;
  if (t.back() == 'Z' || t.back() == 'z') return dates::parseIsoDatetime(t.substr(0, t.size() - 1), &seconds);
  const size_t sign = t.find_last_of("+-");
  if (sign == std::string_view::npos || sign < 19 || t.size() - sign < 3) return false;
  for (size_t i = sign + 1; i < t.size(); ++i)
    if (!(t[i] >= '0' && t[i] <= '9') && t[i] != ':') return false;
  return dates::parseIsoDatetime(t.substr(0, sign), &seconds);
}

// One pass over the data rows (the source stands after the header row): what each of the n
// columns' values allow.
ColumnGuesses guessColumns(CsvRecordSource& src, size_t n, const MemberFiles& files, int64_t* rows) {
  ColumnGuesses guesses;
  guesses.columns.resize(n);
  *rows = 0;
  while (src.next()) {
    ++*rows;
    if (src.fieldCount() != n)
      throw StorageError(rowWhere(files, src.position().record, src.position().line) + " has " +
                         fieldsText(src.fieldCount()) + "; the header has " + std::to_string(n) + ".");
    const int64_t row = src.position().record;
    for (size_t i = 0; i < n; ++i) {
      ColumnGuess& g = guesses.columns[i];
      std::string_view f = src.field(i);
      g.longest = std::max(g.longest, static_cast<uint32_t>(std::min<size_t>(f.size(), UINT32_MAX)));
      std::string_view t = trimBlanks(f);
      if (t.empty()) continue;
      if (missingText(t)) {
        ColumnNotes& c = guesses.notesOf(i);
        if (c.missingTexts++ == 0) c.missingRow = row, c.missing = std::string(t);
        continue;
      }
      g.any = true;
      double v;
      int64_t d;
      bool isNumber = false, isDate = false, isDatetime = false;
      // Parsed while the column may be numeric, and until some value is a number (for the note
      // on a column whose first value made it text).
      if (g.number || !g.someValue) {
        Parsed r = leadingZero(t) ? Parsed::NotNumber : parseNumeric(t, kNumber, &v);
        isNumber = r == Parsed::Value;
        if ((r == Parsed::Infinite || r == Parsed::TooLarge) && guesses.notesOf(i).infiniteRow == 0) {
          ColumnNotes& c = guesses.notesOf(i);
          c.infiniteRow = row, c.infinite = shownValue(t), c.tooLarge = r == Parsed::TooLarge;
        }
      }
      if (g.date) isDate = dates::parseIsoDate(t, &d);
      if (g.datetime) isDatetime = dates::parseIsoDatetime(t, &v);
      if (!isDate && !isDatetime && earlyIsoDate(t) && guesses.notesOf(i).earlyRow == 0) {
        ColumnNotes& c = guesses.notesOf(i);
        c.earlyRow = row, c.early = shownValue(t);
      }
      if (isNumber || isDate || isDatetime) g.someValue = true;
      if (!isNumber && !isDate && !isDatetime && (g.number || g.date || g.datetime)) {
        ColumnNotes& c = guesses.notesOf(i);
        if (c.decidingRow == 0 && c.infiniteRow != row) c.decidingRow = row, c.deciding = shownValue(t);
      }
      g.number = g.number && isNumber;
      g.date = g.date && isDate;
      g.datetime = g.datetime && isDatetime;
    }
  }
  return guesses;
}

// Each column's type from its guess: numeric, a date or datetime format, or text (with a note
// naming the value that decided it); an infinite value or a date before the calendar's first
// in an otherwise numeric or date column is an error.
void typesFromGuesses(const ColumnGuesses& guesses, const MemberFiles& files, Schema* schema,
                      const std::vector<bool>& described = {}) {
  const std::vector<ColumnGuess>& guess = guesses.columns;
  const size_t n = guess.size();
  auto own = [&](size_t i) { return i < described.size() && described[i]; };
  for (size_t i = 0; i < n; ++i) {
    if (own(i)) continue;
    Variable& v = schema->variables[i];
    const ColumnGuess& g = guess[i];
    const ColumnNotes& c = guesses.notesOf(i);
    auto where = [&](int64_t row) {
      return files.display + " (" + files.csv.string() + "), row " + std::to_string(row) + ", variable " + v.name;
    };
    if (!g.any || g.number) continue;
    if (g.date) v.format = "DATE9.";
    else if (g.datetime) v.format = "DATETIME19.";
    else if (c.infiniteRow && c.decidingRow == 0)
      throw StorageError(where(c.infiniteRow) + ": the value \"" + c.infinite + "\" is " +
                         (c.tooLarge ? tooLargeText() : std::string("infinite")) +
                         "; a numeric column holds numbers and missing values (empty, NA, NaN).");
    else if (c.earlyRow && (c.decidingRow == 0 || c.decidingRow == c.earlyRow))
      throw StorageError(where(c.earlyRow) + ": the date " + c.early +
                         " is before 1582-01-01, the earliest date the calendar handles.");
    else {
      v.type = VarType::Character;
      v.length = static_cast<int32_t>(std::max<size_t>(g.longest, 1));
      // Said when some value was a number, or when the values are numbers written with a
      // thousands separator (a column of them has no value that reads as a number).
      const bool decimalComma = !thousandsNumber(c.deciding) && decimalCommaNumber(c.deciding);
      // A value of one kind below rows of the other (a day number among ISO dates, a date among
      // numbers) is a number or a date itself: what decided is that the column mixes them.
      double number = 0;
      int64_t day = 0;
      const bool deciding = c.decidingRow > 0;
      const std::string what =
          deciding && !leadingZero(c.deciding) && parseNumeric(c.deciding, kNumber, &number) == Parsed::Value
              ? "a number below rows that hold dates: a column holds numbers or dates, not both."
          : deciding && (dates::parseIsoDate(c.deciding, &day) || dates::parseIsoDatetime(c.deciding, &number))
              ? "a date below rows that hold numbers: a column holds numbers or dates, not both."
              : "which is no number or date.";
      if (g.someValue || thousandsNumber(c.deciding) || decimalComma || zonedDatetime(c.deciding))
        if (Session* s = Session::current())
          s->logNote("The column " + v.name + " of " + files.display + " (" + files.csv.string() +
                     ") is read as text: row " + std::to_string(c.decidingRow) + " holds \"" + c.deciding +
                     "\", " + what +
                     (thousandsNumber(c.deciding)
                          ? " It is a number written with a thousands separator: write the numbers without one "
                            "(in a spreadsheet, format the column as a number without the 1000 separator before "
                            "saving it as CSV)."
                      : decimalComma
                          ? " It is a number written with a decimal comma: write the numbers with '.' as the "
                            "decimal mark (in a spreadsheet, save the CSV with '.' as the decimal separator; in "
                            "pandas, to_csv(decimal='.'))."
                      : zonedDatetime(c.deciding)
                          ? " It is a datetime with a time zone (Z or an offset such as +01:00), which a time ID "
                            "cannot hold: write the datetimes without it, all in one zone, yyyy-mm-ddThh:mm:ss (in "
                            "pandas, .dt.tz_convert(None) or .dt.tz_localize(None) before to_csv)."
                          : std::string()));
    }
  }
  // Missing values written as text in the columns read as numbers or dates: one note for the
  // data set, saying how many and where the first is.
  int64_t count = 0;
  size_t first = n;
  for (size_t i = 0; i < n; ++i) {
    if (own(i) || schema->variables[i].type == VarType::Character || guesses.notesOf(i).missingTexts == 0) continue;
    count += guesses.notesOf(i).missingTexts;
    if (first == n || guesses.notesOf(i).missingRow < guesses.notesOf(first).missingRow) first = i;
  }
  if (count > 0)
    if (Session* s = Session::current())
      s->logNote(std::to_string(count) + (count == 1 ? " cell" : " cells") + " of " + files.display + " (" +
                 files.csv.string() + ") " + (count == 1 ? "holds" : "hold") +
                 " a missing value written as text (NA, N/A, #N/A, NaN or null), read as a missing value; the "
                 "first is row " + std::to_string(guesses.notesOf(first).missingRow) + ", variable " +
                 schema->variables[first].name + ": \"" + guesses.notesOf(first).missing + "\".");
}

// No sidecar: the types come from one pass over the values. A column is numeric when every
// value is a number (NA, NaN and empty cells are missing), a date or datetime when every value
// is one; otherwise it is text, and the first value that decided it is kept for the note that
// says so. The pass counts the data rows too (rows).
Schema inferredSchema(CsvRecordSource& src, std::vector<std::string> header, const MemberFiles& files,
                      int64_t* rows) {
  // A file written with ';' between its fields (as spreadsheets do where ',' is the decimal
  // mark) reads as one column: said as such, not as a row of the wrong length later.
  if (header.size() == 1 && header[0].find(';') != std::string::npos)
    throw StorageError("the header row of " + files.csv.string() + " reads as one column, \"" + shownValue(header[0]) +
                       "\", holding ';' between its names: the file looks semicolon-separated. Write it with ',' "
                       "between the fields and '.' as the decimal mark.");
  if (header.size() == 1 && header[0].find('\t') != std::string::npos)
    throw StorageError("the header row of " + files.csv.string() + " reads as one column, \"" + shownValue(header[0]) +
                       "\", holding tabs between its names: the file looks tab-separated. Write it with ',' between "
                       "the fields (in a spreadsheet, save as CSV rather than as tab-delimited text; in pandas, "
                       "to_csv() without sep='\\t'; in R, write.csv()).");
  nameColumns(header, files);
  Schema schema;
  schema.variables.reserve(header.size());
  for (std::string& h : header) schema.variables.push_back(Variable{std::move(h), VarType::Numeric, 8, {}, {}, {}});
  const size_t n = header.size();
  std::vector<std::string>().swap(header);
  typesFromGuesses(guessColumns(src, n, files, rows), files, &schema);
  return schema;
}

// A sidecar written by hand that describes some columns only, or leaves out a text
// variable's length: the columns it names are as it says, the others from one pass over the
// values as without a sidecar, in the order of the header row.
Schema completedSchema(CsvRecordSource& src, std::vector<std::string> header, const Schema& sidecar,
                       const MemberFiles& files, int64_t* rows) {
  nameColumns(header, files);
  Schema schema;
  schema.label = sidecar.label;
  std::vector<bool> described(header.size(), false);
  std::vector<int> from(header.size(), -1);
  schema.variables.reserve(header.size());
  for (size_t i = 0; i < header.size(); ++i) {
    schema.variables.push_back(Variable{header[i], VarType::Numeric, 8, {}, {}, {}});
    for (size_t k = 0; k < sidecar.variables.size(); ++k)
      if (equalNoCase(header[i], sidecar.variables[k].name)) described[i] = true, from[i] = static_cast<int>(k);
  }
  ColumnGuesses guess = guessColumns(src, header.size(), files, rows);
  typesFromGuesses(guess, files, &schema, described);
  for (size_t i = 0; i < header.size(); ++i) {
    if (from[i] < 0) continue;
    Variable v = sidecar.variables[static_cast<size_t>(from[i])];
    if (v.type == VarType::Character && v.length < 1)
      v.length = static_cast<int32_t>(std::max<size_t>(guess.columns[i].longest, 1));
    schema.variables[i] = std::move(v);
  }
  return schema;
}

// CSV files in a library's folder whose names are no member name ("Sales 2024.csv") cannot be
// read as data sets: when the data set asked for is absent, those files are named with the cure.
std::string unnamedFilesHint(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".csv" && !validName(p.stem().string(), NameSyntax::Member) && it->is_regular_file(ec))
      found.push_back(p.filename().string());
  }
  if (found.empty()) return {};
  std::sort(found.begin(), found.end());
  std::string names;
  for (size_t i = 0; i < found.size() && i < 3; ++i) names += (i ? ", \"" : "\"") + shownValue(found[i]) + "\"";
  if (found.size() > 3) names += " and " + std::to_string(found.size() - 3) + " more";
  const std::string example = lowerName(variableNameFor(std::filesystem::path(found[0]).stem().string()));
  return " The folder holds " + std::string(found.size() == 1 ? "a CSV file" : "CSV files") +
         " whose name is no data set name (1 to 32 letters, digits or '_', not starting with a digit), which no "
         "data set reads: " + names + ". Rename " + (found.size() == 1 ? "it" : "each") +
         (example.empty() ? std::string() : " (for example to " + example + ".csv)") +
         " and name it in the program without .csv.";
}

// A data set's files are named in lower case; a file another program wrote may not be
// ("setA.csv"). When the member's own files are absent, the one CSV file whose name differs
// only in case is read, with its sidecar of the same spelling, and a note says so. Two such
// files are an error: which one is meant is not guessed.
bool findOtherCase(MemberFiles* files) {
  const std::string want = files->csv.filename().string();
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(files->csv.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != want && equalNoCase(it->path().filename().string(), want) &&
        it->is_regular_file(ec))
      found.push_back(it->path());
  if (found.empty()) return false;
  std::sort(found.begin(), found.end());
  if (found.size() > 1)
    throw StorageError("the data set " + files->display + " has no file " + files->csv.string() + ", and " +
                       std::to_string(found.size()) + " files differ from that name only in case (" +
                       found[0].filename().string() + ", " + found[1].filename().string() +
                       "): rename the one meant to " + want + ".");
  files->csv = found[0];
  files->json = std::filesystem::path(found[0]).replace_extension(".json");
  if (Session* s = Session::current())
    s->logNote("The data set " + files->display + " is read from the file " + found[0].string() +
               ", whose name differs from " + want + " only in case (data set files are named in lower case).");
  return true;
}

}  // namespace

// ---- reader ----

DataSetReader::DataSetReader(MemberFiles files) : files_(std::move(files)) {
  if (storageAllocationFails()) throw std::bad_alloc();
  std::error_code ec;
  // A FIFO, a device or a folder at either name is named, never read (a FIFO would wait for a
  // writer) nor taken for an absent file.
  for (const std::filesystem::path* p : {&files_.json, &files_.csv})
    if (std::string kind = fileKindText(p->string()); !kind.empty())
      throw StorageError("the file " + p->string() + " of " + files_.display + " is " + kind + ", not a file.");
  bool haveJson = std::filesystem::is_regular_file(files_.json, ec);
  if (haveJson) files_.csv = csvOfSidecar(files_.csv, files_.json);
  bool haveCsv = std::filesystem::is_regular_file(files_.csv, ec);
  if (!haveJson && !haveCsv && findOtherCase(&files_)) {
    haveJson = std::filesystem::is_regular_file(files_.json, ec);
    haveCsv = true;
  }
  if (!haveCsv)
    throw StorageError("the data set " + files_.display + " does not exist (no file " + files_.csv.string() + ")." +
                       unnamedFilesHint(files_.csv.parent_path()) +
                       (files_.library == "WORK"
                            ? " WORK lasts one run: a data set an earlier run wrote there is gone. Write it in the "
                              "same program, or give both runs --work DIR to keep WORK in DIR."
                            : ""));
  src_ = std::make_unique<CsvRecordSource>(files_.csv);
  if (!src_->next()) throw StorageError("the file " + files_.csv.string() + " of " + files_.display + " is empty: it has no header row.");
  std::vector<std::string> header;
  for (size_t i = 0; i < src_->fieldCount(); ++i) header.emplace_back(trimBlanks(src_->field(i)));
  bool partial = false;
  if (haveJson) schema_ = describedSchema(files_, header, &sidecarCount_, &sidecarBytes_, &specials_, &partial);
  if (!haveJson || partial) {
    int64_t rows = 0;
    schema_ = partial ? completedSchema(*src_, std::move(header), schema_, files_, &rows)
                      : inferredSchema(*src_, std::move(header), files_, &rows);
    count_ = rows;  // countRows need not read the file again
    // A file another program wrote with a header row and nothing after it is most often an
    // export that lost its rows: said, so that a step that reads nothing is no clean run.
    if (rows == 0 && !haveJson)
      if (Session* s = Session::current())
        s->logWarning("The data set " + files_.display + " (" + files_.csv.string() +
                      ") has a header row and no data rows: no observation is read from it.");
    src_->seek(CsvPos{});
    src_->next();
  }
  checkVariables(schema_, files_.display + " (" + files_.csv.string() + ")", true);
  kinds_ = kindsOf(schema_);
  described_ = haveJson;
  if (haveJson)
    for (const Variable& v : schema_.variables) textLimits_.push_back(v.type == VarType::Character ? v.length : 0);
  for (size_t i = 0; i < schema_.variables.size(); ++i) {
    const Variable& v = schema_.variables[i];
    auto ref = v.type == VarType::Numeric && !v.informat.empty() ? formats::parseFormatText(v.informat) : std::nullopt;
    if (!ref) continue;
    informats_.resize(schema_.variables.size());
    informats_[i] = Informat{formats::findFormat(ref->name), ref->width, ref->decimals};
  }
  // Data rows start after the header record; without any, the start is the end of the file.
  if (src_->next()) {
    firstRow_ = src_->position();
  } else {
    firstRow_ = CsvPos{fileSize(files_.csv), 0, 1, src_->position().line + 1};
  }
  src_->seek(firstRow_);
  shapeForReading(current_, schema_);
  shapeForReading(ahead_, schema_);
  shapeForReading(groupKey_, schema_);
}

DataSetReader::~DataSetReader() = default;

std::unique_ptr<DataSetReader> DataSetReader::open(Session& session, std::string_view library, std::string_view member) {
  return std::make_unique<DataSetReader>(memberFiles(session, library, member));
}

void DataSetReader::setBy(const std::vector<ByVariable>& by, bool notSorted) {
  std::vector<int> idx;
  std::vector<bool> desc;
  for (const ByVariable& b : by) {
    int i = schema_.find(b.name);
    if (i < 0) throw StorageError("the BY variable " + b.name + " is not in the data set " + files_.display + ".");
    idx.push_back(i);
    desc.push_back(b.descending);
  }
  by_ = std::move(idx);
  descending_ = std::move(desc);
  notSorted_ = notSorted;
  rewind();
}

int DataSetReader::linkTo(const DataSetReader& driver, int k) {
  const int limit = k < 0 ? static_cast<int>(driver.by_.size()) : std::min<int>(k, static_cast<int>(driver.by_.size()));
  std::vector<int> idx;
  std::vector<bool> desc;
  for (int i = 0; i < limit; ++i) {
    const Variable& dv = driver.schema_.variables[static_cast<size_t>(driver.by_[static_cast<size_t>(i)])];
    int j = schema_.find(dv.name);
    if (j < 0) {
      if (k >= 0)
        throw StorageError("the BY variable " + dv.name + " of " + driver.files_.display + " is not in the data set " +
                           files_.display + ".");
      break;
    }
    if (schema_.variables[static_cast<size_t>(j)].type != dv.type)
      throw StorageError("the BY variable " + dv.name + " is numeric in one of " + driver.files_.display + " and " +
                         files_.display + " and character in the other.");
    idx.push_back(j);
    desc.push_back(driver.descending_[static_cast<size_t>(i)]);
  }
  by_ = std::move(idx);
  descending_ = std::move(desc);
  notSorted_ = driver.notSorted_;
  rewind();
  return static_cast<int>(by_.size());
}

void DataSetReader::convert(Row& into) {
  const size_t n = kinds_.size();
  for (size_t i = 0; i < n; ++i) {
    std::string_view f = src_->field(i);
    const uint64_t widened = informats_.empty() ? 0 : formats::twoDigitYearsWidened();
    if (kinds_[i] == kText) {
      if (i + 1 == n && !f.empty() && f.back() == '\r') f.remove_suffix(1);
      // A declared length is kept: a longer value is an error, never cut or carried silently.
      if (!textLimits_.empty() && f.size() > static_cast<size_t>(textLimits_[i]))
        throw StorageError(rowWhere(files_, src_->position().record, src_->position().line) + ", variable " +
                           schema_.variables[i].name + ": the value \"" + shownValue(f) + "\" has " +
                           std::to_string(f.size()) + " bytes; the sidecar declares a length of " +
                           std::to_string(textLimits_[i]) + ".");
      into.texts[i].assign(f.data(), f.size());
    } else if (Parsed r = parseNumeric(f, kinds_[i], &into.numbers[i]);
               r != Parsed::Value && !(r == Parsed::Infinite && described_) &&
               !(r == Parsed::NotNumber && i < informats_.size() && informats_[i].info &&
                 formats::read(f, *informats_[i].info, informats_[i].width, informats_[i].decimals, &into.numbers[i]))) {
      // An infinity is read back only from a data set this host wrote (with its sidecar);
      // in imported data it is an error.
      std::string what = kinds_[i] == kDate ? "a number or a date (yyyy-mm-dd)"
                         : kinds_[i] == kDatetime ? "a number or a datetime (yyyy-mm-ddThh:mm:ss)"
                                                  : "a number";
      if (i < informats_.size() && informats_[i].info) what += " or a value of the informat " + schema_.variables[i].informat;
      std::string where = rowWhere(files_, src_->position().record, src_->position().line) + ", variable " +
                          schema_.variables[i].name + ": ";
      if (r == Parsed::Infinite || r == Parsed::TooLarge)
        throw StorageError(where + "the value \"" + shownValue(f) + "\" is " +
                           (r == Parsed::TooLarge ? tooLargeText() : std::string("infinite")) +
                           "; a numeric column holds numbers and missing values.");
      if (r == Parsed::EarlyDate)
        throw StorageError(where + "the date " + shownValue(trimBlanks(f)) +
                           " is before 1582-01-01, the earliest date the calendar handles.");
      throw StorageError(where + "the value \"" + shownValue(f) + "\" is not " + what + ".");
    }
    if (!informats_.empty() && formats::twoDigitYearsWidened() != widened) noteCentury(i, f, into.numbers[i]);
  }
}

// A two-digit year is read in the 100 years from YEARCUTOFF, which may not be the century meant
// (Jan-21 as 1921): the first such value of a variable is told, with the date it became.
void DataSetReader::noteCentury(size_t i, std::string_view text, double value) {
  if (centuryTold_.size() < kinds_.size()) centuryTold_.resize(kinds_.size(), false);
  if (centuryTold_[i]) return;
  centuryTold_[i] = true;
  Session* s = Session::current();
  if (!s) return;
  char date[32];
  const int size = dates::formatIsoDate(std::floor(value), date);
  const int cutoff = dates::yearCutoff();
  s->logNote("The variable " + schema_.variables[i].name + " of " + files_.display + " (" + files_.csv.string() +
             ") is read with the informat " + schema_.variables[i].informat +
             ", which reads two-digit years in the 100 years from YEARCUTOFF=" + std::to_string(cutoff) + " (" +
             std::to_string(cutoff) + " to " + std::to_string(cutoff + 99) + "): row " +
             std::to_string(src_->position().record) + " holds \"" + shownValue(trimBlanks(text)) + "\", read as " +
             std::string(date, static_cast<size_t>(std::max(size, 0))) +
             ". OPTIONS YEARCUTOFF= before the step sets another century.");
}

bool DataSetReader::fetch(Row& into, int64_t* obs, CsvPos* pos) {
  if (!src_->next()) return false;
  const CsvPos& p = src_->position();
  if (src_->fieldCount() != kinds_.size())
    throw StorageError(rowWhere(files_, p.record, p.line) + " has " + fieldsText(src_->fieldCount()) +
                       "; the header has " + std::to_string(kinds_.size()) + ".");
  convert(into);
  if (!specials_.empty()) {
    auto at = std::lower_bound(specials_.begin(), specials_.end(), p.record,
                               [](const SpecialMissing& m, int64_t obs) { return m.observation < obs; });
    for (; at != specials_.end() && at->observation == p.record; ++at)
      if (numIsMissing(into.numbers[at->variable])) into.numbers[at->variable] = at->value;
  }
  *obs = p.record;
  *pos = p;
  return true;
}

int DataSetReader::compareKeys(const Row& a, const std::vector<int>& aIdx, const Row& b, const std::vector<int>& bIdx,
                               int count, int* differing) const {
  for (int i = 0; i < count; ++i) {
    const size_t ai = static_cast<size_t>(aIdx[static_cast<size_t>(i)]);
    const size_t bi = static_cast<size_t>(bIdx[static_cast<size_t>(i)]);
    int c = schema_.variables[ai].type == VarType::Character ? compareTexts(a.texts[ai], b.texts[bi])
                                                              : compareNumbers(a.numbers[ai], b.numbers[bi]);
    if (c != 0) {
      if (differing) *differing = i;
      return descending_[static_cast<size_t>(i)] ? -c : c;
    }
  }
  if (differing) *differing = -1;
  return 0;
}

// The row ahead_ sorts before the current group's key groupKey_.
void DataSetReader::unsortedError(int64_t obs, int64_t line, int64_t unreadFrom) const {
  std::string names;
  for (int i : by_) names += (names.empty() ? "" : " ") + schema_.variables[static_cast<size_t>(i)].name;
  int d = 0;
  compareKeys(ahead_, by_, groupKey_, by_, static_cast<int>(by_.size()), &d);
  std::string values, caseNote;
  bool numeric = false;
  if (d >= 0) {
    const auto k = static_cast<size_t>(by_[static_cast<size_t>(d)]);
    const Variable& v = schema_.variables[k];
    if (v.type == VarType::Character) {
      const std::string& a = ahead_.texts[k];
      const std::string& b = groupKey_.texts[k];
      values = ": " + v.name + " \"" + shownValue(a) + "\" comes after \"" + shownValue(b) + "\"";
      // In order when case is ignored: a locale's collation (R's sort() and order()), not bytes.
      auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
      };
      int c = compareTexts(lower(a), lower(b));
      if (descending_[static_cast<size_t>(d)]) c = -c;
      if (c >= 0)
        caseNote = " The rows are in an order that ignores case, as R's sort() and order() give in most locales; BY "
                   "groups follow the bytes of the values, upper case before lower case.";
    } else {
      const std::string a = numberText(ahead_.numbers[k], v.format), b = numberText(groupKey_.numbers[k], v.format);
      values = ": " + v.name + " " + a + " comes after " + b;
      numeric = true;
      // In order as text ("10" before "2"): sorted as strings, where BY groups follow the numbers.
      int c = compareTexts(a, b);
      if (descending_[static_cast<size_t>(d)]) c = -c;
      if (c >= 0)
        caseNote = " The rows are in the order of the values written as text (\"10\" before \"2\"); " + v.name +
                   " is numeric, and BY groups follow its numbers.";
    }
  }
  // What the step leaves unread, so that its counts ("Series read") are not taken for the whole.
  std::string unread;
  const int64_t from = unreadFrom > 0 ? unreadFrom : line;
  if (from > 0) {
    std::ifstream in(files_.csv, std::ios::binary);
    char buffer[65536];
    int64_t lines = 0;
    char last = '\n';
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      const std::streamsize n = in.gcount();
      lines += std::count(buffer, buffer + n, '\n');
      last = buffer[n - 1];
    }
    if (last != '\n') ++lines;
    if (lines >= from)
      unread = " The " + std::to_string(lines - from + 1) + " lines from line " + std::to_string(from) +
               " to the end were not read: their BY groups are left out of the step and of its counts." +
               (unreadFrom > 0 ? " Every row before it starts a BY group of its own: the file looks sorted by "
                                 "another variable, such as the time ID."
                               : "");
  }
  throw StorageError(rowWhere(files_, obs, line) + " is out of order" + values +
                     "; the data set is not sorted by the BY variables " + names + "." + caseNote +
                     (numeric ? " Sort it by the numbers (in R: order() on the numeric column, not on its text; in pandas: "
                               "sort_values() after pd.to_numeric())"
                             : " Sort it by bytes (in R: order(..., method = \"radix\"))") +
                     ", or add NOTSORTED to the BY statement: it "
                     "reads each run of rows with equal BY values as a group, in the order the rows stand." + unread);
}

bool DataSetReader::next() {
  if (noMatch_) return false;
  if (!groupMode_) {
    if (aheadValid_) {
      std::swap(current_, ahead_);
      currentObs_ = aheadObs_;
      currentPos_ = aheadPos_;
      aheadValid_ = false;
      return hasRow_ = true;
    }
    return hasRow_ = fetch(current_, &currentObs_, &currentPos_);
  }
  if (groupEnded_) return false;
  // The row after the current one is looked at first: when it starts the next group it stays
  // there for nextGroup, and the current row stays current.
  if (!aheadValid_) {
    if (!fetch(ahead_, &aheadObs_, &aheadPos_)) {
      groupEnded_ = true;
      return false;
    }
    aheadValid_ = true;
  }
  const int c = compareKeys(ahead_, by_, groupKey_, by_, static_cast<int>(by_.size()), nullptr);
  if (c == 0) {
    std::swap(current_, ahead_);
    currentObs_ = aheadObs_;
    currentPos_ = aheadPos_;
    aheadValid_ = false;
    return hasRow_ = true;
  }
  // A row out of order starts no group of the current one: that group is complete and ends
  // here; the error is raised when the next group is asked for.
  if (c < 0 && !notSorted_) unsortedAhead_ = true;
  groupEnded_ = true;
  return false;
}

// A file sorted by time rather than by the BY variables (each product's first row, then each
// product's second) reads as groups of one row, each of them told it is too short, until its
// first row out of order. The run of one-row groups at the start is looked through before the
// first group is given, so that such a file gets its error alone. A group of more rows ends the
// look: an order broken after it is told when it is met, as before.
void DataSetReader::checkOneRowGroups() {
  Row previous = ahead_, row = ahead_;  // rows sized as the reader's
  int64_t obs = 0;
  CsvPos pos;
  bool outOfOrder = false;
  try {
    while (fetch(row, &obs, &pos)) {
      const int c = compareKeys(row, by_, previous, by_, static_cast<int>(by_.size()), nullptr);
      if (c == 0) break;
      if (c < 0) {
        outOfOrder = true;
        break;
      }
      std::swap(previous, row);
    }
  } catch (const StorageError&) {
    // A row that cannot be read is told where the groups reach it.
  }
  if (outOfOrder) {
    groupKey_ = std::move(previous);
    ahead_ = std::move(row);
    unsortedError(obs, pos.line, aheadPos_.line);
  }
  src_->seek(aheadPos_);
  if (!fetch(ahead_, &aheadObs_, &aheadPos_)) throw StorageError("the first row of " + files_.display + " could not be read again.");
}

int DataSetReader::nextGroup() {
  noMatch_ = false;
  if (!groupMode_) {
    groupMode_ = true;
    exhausted_ = false;
    if (!aheadValid_) {
      if (!fetch(ahead_, &aheadObs_, &aheadPos_)) {
        groupEnded_ = true;
        exhausted_ = true;
        return 0;
      }
      aheadValid_ = true;
    }
    if (!notSorted_ && !by_.empty()) checkOneRowGroups();
    groupKey_ = ahead_;
    groupStart_ = aheadPos_;
    groupEnded_ = false;
    return 1;
  }
  while (next()) {
  }
  if (unsortedAhead_) unsortedError(aheadObs_, aheadPos_.line);
  if (!aheadValid_) {
    exhausted_ = true;
    return 0;
  }
  int differing = 0;
  compareKeys(ahead_, by_, groupKey_, by_, static_cast<int>(by_.size()), &differing);
  groupKey_ = ahead_;
  groupStart_ = aheadPos_;
  groupEnded_ = false;
  return differing < 0 ? 1 : differing + 1;
}

void DataSetReader::rewindGroup() {
  if (!groupMode_) {
    rewind();
    return;
  }
  if (exhausted_) return;
  // Nothing of the group read yet: the reader is at its start already. (A follower without
  // rows for the driver's group stays without them.)
  if (aheadValid_ && aheadPos_.record == groupStart_.record && !groupEnded_) return;
  src_->seek(groupStart_);
  aheadValid_ = false;
  groupEnded_ = false;
  hasRow_ = false;
}

void DataSetReader::rewind() {
  src_->seek(firstRow_);
  groupMode_ = groupEnded_ = aheadValid_ = exhausted_ = noMatch_ = hasRow_ = unsortedAhead_ = false;
}

bool DataSetReader::seekObservation(int64_t k) {
  rewind();
  if (k < 1) return false;
  for (int64_t i = 1; i < k; ++i)
    if (!src_->next()) return false;
  if (!fetch(ahead_, &aheadObs_, &aheadPos_)) return false;
  aheadValid_ = true;
  return true;
}

bool DataSetReader::seekLastRow() {
  if (groupMode_) {
    if (exhausted_) return false;
    rewindGroup();
  } else {
    rewind();
  }
  CsvPos last;
  bool any = false;
  while (next()) {
    last = currentPos_;
    any = true;
  }
  if (!any) return false;
  src_->seek(last);
  aheadValid_ = false;
  groupEnded_ = false;
  hasRow_ = false;
  return true;
}

bool DataSetReader::matchGroup(const DataSetReader& driver) {
  noMatch_ = false;
  const int k = static_cast<int>(by_.size());
  if (k == 0) {
    rewind();
    return true;
  }
  auto compareToDriver = [&]() {
    std::vector<int> dIdx(driver.by_.begin(), driver.by_.begin() + k);
    return compareKeys(groupKey_, by_, driver.groupKey_, dIdx, k, nullptr);
  };
  // A follower out of order would match only the groups before its first disorder, and the
  // driver's later groups would find nothing for them in silence: one pass at the first match
  // tells, and the groups are then looked for by their values.
  if (!orderChecked_) {
    orderChecked_ = true;
    if (!notSorted_) {
      rewind();
      notSorted_ = true;
      Row previous;
      bool have = false;
      while (nextGroup() != 0) {
        if (have && compareKeys(groupKey_, by_, previous, by_, k, nullptr) < 0) {
          disorderObs_ = aheadValid_ ? aheadObs_ : currentObs_;
          break;
        }
        previous = groupKey_;
        have = true;
      }
      notSorted_ = disorderObs_ != 0;
      rewind();
    }
  }
  if (!groupMode_ && nextGroup() == 0) {
    noMatch_ = true;
    return false;
  }
  if (!notSorted_) {
    while (true) {
      if (exhausted_) break;
      int c = compareToDriver();
      if (c == 0) {
        rewindGroup();
        return true;
      }
      if (c > 0) break;
      if (nextGroup() == 0) break;
    }
    noMatch_ = true;
    return false;
  }
  // Groups in any order: look from the current group to the end, then from the start up to
  // where the search began.
  const int64_t startRecord = exhausted_ ? INT64_MAX : groupStart_.record;
  while (!exhausted_) {
    if (compareToDriver() == 0) {
      rewindGroup();
      return true;
    }
    if (nextGroup() == 0) break;
  }
  rewind();
  if (nextGroup() != 0) {
    while (!exhausted_ && groupStart_.record < startRecord) {
      if (compareToDriver() == 0) {
        rewindGroup();
        return true;
      }
      if (nextGroup() == 0) break;
    }
  }
  noMatch_ = true;
  return false;
}

int64_t DataSetReader::countRows() {
  if (count_) return *count_;
  // The sidecar's count is trusted only when it fits the file it was written with (every row
  // takes at least one byte).
  if (sidecarCount_ && sidecarBytes_ && *sidecarBytes_ == fileSize(files_.csv) && *sidecarCount_ >= 0 &&
      static_cast<uint64_t>(*sidecarCount_) <= *sidecarBytes_) {
    count_ = *sidecarCount_;
    return *count_;
  }
  CsvRecordSource scan(files_.csv);
  int64_t n = -1;
  while (scan.next()) ++n;
  count_ = std::max<int64_t>(n, 0);
  return *count_;
}

std::optional<int64_t> DataSetReader::countGroups() const {
  CsvRecordSource scan(files_.csv);
  if (!scan.next()) return 0;
  Row previous, row;
  shapeForReading(previous, schema_);
  shapeForReading(row, schema_);
  int64_t groups = 0;
  while (scan.next()) {
    if (scan.fieldCount() != kinds_.size()) return std::nullopt;
    for (int i : by_) {
      const auto k = static_cast<size_t>(i);
      if (kinds_[k] == kText) row.texts[k] = std::string(scan.field(k));
      else if (parseNumeric(scan.field(k), kinds_[k], &row.numbers[k]) != Parsed::Value) return std::nullopt;
    }
    if (groups > 0) {
      const int c = compareKeys(row, by_, previous, by_, static_cast<int>(by_.size()), nullptr);
      if (c < 0 && !notSorted_) return std::nullopt;
      if (c == 0) continue;
    }
    ++groups;
    std::swap(previous, row);
  }
  return groups;
}

DataSetReader::ColumnSample DataSetReader::sampleColumn(int index, size_t limit) const {
  ColumnSample sample;
  if (index < 0 || static_cast<size_t>(index) >= kinds_.size()) return sample;
  const auto k = static_cast<size_t>(index);
  CsvRecordSource scan(files_.csv);
  if (!scan.next()) return sample;
  for (size_t rows = 0; rows < limit && scan.next(); ++rows) {
    if (scan.fieldCount() != kinds_.size()) continue;
    std::string_view f = trimBlanks(scan.field(k));
    double v;
    if (kinds_[k] == kText) {
      if (!f.empty()) sample.texts.emplace_back(f);
    } else if (parseNumeric(f, kinds_[k], &v) == Parsed::Value && !numIsNonFinite(v)) {
      sample.numbers.push_back(v);
    } else if (k < informats_.size() && informats_[k].info && !f.empty()) {
      // What an informat reads is kept as written too: its two-digit years are its century.
      sample.texts.emplace_back(f);
      if (formats::read(f, *informats_[k].info, informats_[k].width, informats_[k].decimals, &v) && !numIsNonFinite(v))
        sample.numbers.push_back(v);
    }
  }
  return sample;
}

// ---- writer ----

DataSetWriter::DataSetWriter(MemberFiles files, Schema schema) : files_(std::move(files)), schema_(std::move(schema)) {
  if (files_.readOnly)
    throw StorageError("the data set " + files_.display + " cannot be written: its library " + files_.library +
                       " is read-only.");
  checkVariables(schema_, "data set " + files_.display);
  for (Variable& v : schema_.variables)
    if (v.type == VarType::Numeric) v.length = 8;
  kinds_ = kindsOf(schema_);
  textsNeeded_ = textsNeeded(schema_);
  if (storageAllocationFails()) throw std::bad_alloc();
  removeStaleTemporaries(files_.csv.parent_path());
  tempCsv_ = temporaryBeside(files_.csv);
  int fd = createExclusive(tempCsv_, "the data set " + files_.display);
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    const int why = errno;  // fdopen fails only for want of memory for its buffer
    ::close(fd);
    std::filesystem::remove(tempCsv_);
    if (why == ENOMEM) throw std::bad_alloc();
    throw StorageError("cannot create the data set " + files_.display + ".");
  }
  for (size_t i = 0; i < schema_.variables.size(); ++i) {
    if (i) line_ += ',';
    csvAppendField(line_, schema_.variables[i].name);
  }
  line_ += '\n';
}

DataSetWriter::~DataSetWriter() { abandon(); }

std::unique_ptr<DataSetWriter> DataSetWriter::create(Session& session, std::string_view library, std::string_view member,
                                                     Schema schema) {
  return std::make_unique<DataSetWriter>(memberFiles(session, library, member), std::move(schema));
}

void DataSetWriter::flush() {
  if (line_.empty() || !file_) return;
  if (storageAllocationFails()) {
    abandon();
    throw std::bad_alloc();
  }
  if (storageWriteFails() || std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size()) {
    std::string why = std::strerror(errno);
    abandon();
    throw StorageError("cannot write the data set " + files_.display + ": " + why + ".");
  }
  bytes_ += line_.size();
  line_.clear();
}

void DataSetWriter::write(const Row& row) {
  if (!file_) throw StorageError("the data set " + files_.display + " is closed.");
  const size_t n = kinds_.size();
  if (row.numbers.size() < n || row.texts.size() < textsNeeded_)
    throw StorageError("a row for the data set " + files_.display + " has fewer values than variables.");
  char buf[48];
  const size_t rowStart = line_.size();
  for (size_t i = 0; i < n; ++i) {
    if (i) line_ += ',';
    const double v = row.numbers[i];
    switch (kinds_[i]) {
      case kText:
        if (row.texts[i].size() > static_cast<size_t>(schema_.variables[i].length)) {
          line_.resize(rowStart);
          throw StorageError("the data set " + files_.display + ", variable " + schema_.variables[i].name +
                             ": the value \"" + shownValue(row.texts[i]) + "\" is longer than the variable's length " +
                             std::to_string(schema_.variables[i].length) + ".");
        }
        csvAppendField(line_, row.texts[i]);
        break;
      default: {
        if (numIsNonFinite(v)) {
          // A special missing value is an empty cell; its code goes to the sidecar.
          if (numIsMissing(v) && numMissingIndex(v) != 1 && numMissingIndex(v) >= 0) {
            specials_.push_back({rows_ + 1, i, v});
            break;
          }
          line_ += numberText(v, {});
          break;
        }
        // Dates and datetimes in their ISO form when they have one, other values as numbers.
        int n = kinds_[i] == kDate ? dates::formatIsoDate(v, buf) : kinds_[i] == kDatetime ? dates::formatIsoDatetime(v, buf) : 0;
        if (n > 0) {
          line_.append(buf, static_cast<size_t>(n));
          break;
        }
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        line_.append(buf, r.ptr);
        break;
      }
    }
  }
  line_ += '\n';
  ++rows_;
  if (line_.size() >= (1u << 20)) flush();
}

void DataSetWriter::prepare() {
  if (prepared_) return;
  if (!file_) throw StorageError("the data set " + files_.display + " is closed.");
  if (storageAllocationFails()) {
    abandon();
    throw std::bad_alloc();
  }
  flush();
  bool ok = std::fflush(file_) == 0 && ::fsync(fileno(file_)) == 0;
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(tempCsv_, ec);
    throw StorageError("cannot write the data set " + files_.display + " (" + files_.csv.string() + ").");
  }
  tempJson_ = temporaryBeside(files_.json);
  try {
    writeSidecar(tempJson_, schema_, rows_, bytes_, csvFingerprint(tempCsv_), specials_);
  } catch (const StorageError& e) {
    std::error_code ec;
    std::filesystem::remove(tempCsv_, ec);
    throw StorageError("the data set " + files_.display + " cannot be stored: " + e.what());
  }
  prepared_ = true;
}

MemberFiles DataSetWriter::preparedFiles() const {
  MemberFiles f = files_;
  f.csv = tempCsv_;
  f.json = tempJson_;
  return f;
}

void DataSetWriter::stage() {
  if (staged_) return;
  if (!prepared_) prepare();
  if (storageAllocationFails()) {
    abandon();
    throw std::bad_alloc();
  }
  // While the new pair is renamed into place the old one stays readable: its CSV linked to
  // the generation its sidecar names (a generation kept already, from a stop between the
  // renames, is the good one and stays), its sidecar linked beside it so that the pair can be
  // put back if another output of the step cannot be replaced.
  keptCsv_.clear();
  keptJson_.clear();
  hadOld_ = keptMade_ = false;
  swapped_ = 0;
  std::error_code ec;
  oldCsv_ = std::filesystem::is_regular_file(files_.csv, ec);
  if (oldCsv_ && std::filesystem::is_regular_file(files_.json, ec)) {
    std::string check;
    try {
      readSidecar(files_.json, nullptr, nullptr, &check);
    } catch (const StorageError&) {
    }
    if (!check.empty()) {
      keptCsv_ = keptGeneration(files_.csv, check);
      if (!std::filesystem::exists(keptCsv_, ec)) {
        if (::link(files_.csv.c_str(), keptCsv_.c_str()) == 0) keptMade_ = true;
        else keptCsv_.clear();
      }
    }
    if (!keptCsv_.empty()) {
      hadOld_ = true;
      keptJson_ = keptGeneration(files_.csv, check + ".sidecar");
      ::unlink(keptJson_.c_str());  // left by a run that was killed here
      if (::link(files_.json.c_str(), keptJson_.c_str()) != 0) keptJson_.clear();
    }
  }
  dir_ = files_.csv.parent_path();
  if (hadOld_) syncFolder(dir_);
  staged_ = true;
}

DataSetWriter::Renames DataSetWriter::renames() const {
  // With an old pair the CSV goes first: until the sidecar follows, the sidecar names the kept
  // generation and the old pair reads. Without an old CSV the sidecar goes first: a sidecar
  // alone is no data set.
  if (!oldCsv_) return {tempJson_, files_.json, tempCsv_, files_.csv};
  return {tempCsv_, files_.csv, tempJson_, files_.json};
}

bool DataSetWriter::swap(int* error) {
  if (!staged_) {
    *error = EINVAL;
    return false;
  }
  // (Nothing here allocates: the renames cannot fail for want of memory.)
  const bool jsonFirst = !oldCsv_;
  const std::filesystem::path& from1 = jsonFirst ? tempJson_ : tempCsv_;
  const std::filesystem::path& to1 = jsonFirst ? files_.json : files_.csv;
  const std::filesystem::path& from2 = jsonFirst ? tempCsv_ : tempJson_;
  const std::filesystem::path& to2 = jsonFirst ? files_.csv : files_.json;
  if (swapped_ == 0) {
    if (!renameFile(from1, to1, nullptr)) {
      *error = errno;
      return false;
    }
    swapped_ = 1;
  }
  if (swapped_ == 1) {
    if (!renameFile(from2, to2, nullptr)) {
      *error = errno;
      syncFolder(dir_);
      return false;
    }
    swapped_ = 2;
  }
  syncFolder(dir_);
  return true;
}

bool DataSetWriter::undo() {
  if (swapped_ == 0) return true;
  bool ok = true;
  if (!oldCsv_) {
    // There was no data set: the CSV goes first, so that what stays is no data set either.
    if (swapped_ == 2) ok = ::unlink(files_.csv.c_str()) == 0;
    if (ok) ok = ::unlink(files_.json.c_str()) == 0;
  } else if (!hadOld_) {
    ok = false;  // a CSV without a sidecar of its own: nothing kept to put back
  } else {
    // The old sidecar first: it names the kept generation, so the old pair reads from then on.
    if (swapped_ == 2) ok = !keptJson_.empty() && renameFile(keptJson_, files_.json, nullptr);
    if (ok) ok = renameFile(keptCsv_, files_.csv, nullptr);
    if (ok) keptMade_ = false;
  }
  syncFolder(dir_);
  if (ok) swapped_ = 0;
  return ok;
}

void DataSetWriter::settle() noexcept {
  staged_ = prepared_ = false;
  swapped_ = 0;
  dropKeptGenerations(files_.csv);
}

void dropKeptGenerations(const std::filesystem::path& csv) noexcept {
  // The pair is whole: no generation of this member is needed any more (the kept sidecar is
  // one of them). Running out of memory here leaves a generation for a later run to remove
  // rather than failing a step whose output stands.
  // (The folder is read with the C calls: the library's error_code forms allocate inside
  // functions that may not throw, where a failed allocation would end the process.)
  try {
    const std::string prefix = csv.filename().string() + ".";
    const std::string dir = csv.parent_path().string();
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        if (n > prefix.size() + 5 && std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
            std::strcmp(e->d_name + n - 5, ".kept") == 0)
          ::unlinkat(::dirfd(d), e->d_name, 0);
      }
      ::closedir(d);
    }
  } catch (const std::bad_alloc&) {
  }
}

void DataSetWriter::publish() {
  stage();
  int error = 0;
  if (!swap(&error)) {
    const bool restored = undo();
    abandon();
    throw StorageError("cannot replace the data set " + files_.display + " (" + files_.csv.string() +
                       "): " + std::strerror(error) + (restored ? "" : "; its earlier version could not be put back") +
                       ".");
  }
  settle();
}

void DataSetWriter::commit() {
  prepare();
  publish();
}

void DataSetWriter::abandon() {
  if (staged_) {
    // Before a swap (or after its undo) the old pair stands: the links made for it go.
    staged_ = false;
    if (swapped_ == 0) {
      if (!keptJson_.empty()) ::unlink(keptJson_.c_str());
      if (keptMade_) ::unlink(keptCsv_.c_str());
    }
    keptMade_ = false;
  }
  if (prepared_) {
    prepared_ = false;
    std::error_code ec;
    std::filesystem::remove(tempCsv_, ec);
    std::filesystem::remove(tempJson_, ec);
  }
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  std::filesystem::remove(tempCsv_, ec);
}

// ---- whole data sets ----

std::vector<Row> readAll(Session& session, std::string_view library, std::string_view member, Schema* schema) {
  auto r = DataSetReader::open(session, library, member);
  std::vector<Row> rows;
  while (r->next()) rows.push_back(r->row());
  if (schema) *schema = r->schema();
  return rows;
}

void writeAll(Session& session, std::string_view library, std::string_view member, const Schema& schema,
              const std::vector<Row>& rows) {
  auto w = DataSetWriter::create(session, library, member, schema);
  for (const Row& r : rows) w->write(r);
  w->commit();
}

}  // namespace qtx::platform::storage
