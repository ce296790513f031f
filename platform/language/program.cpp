#include "platform/language/program.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <map>
#include <new>
#include <optional>

#include "platform/language/userfunc.h"
#include "platform/storage/dataset.h"

namespace qtx::platform {
namespace {

class Scanner {
 public:
  Scanner(const std::string& text, const std::string& file) : text_(text), file_(file) {}

  SourceLocation here() const { return SourceLocation{file_, line_, column_}; }
  // Where the next token starts.
  SourceLocation next() {
    skipBlanks();
    return here();
  }
  bool atEnd() {
    skipBlanks();
    return pos_ >= text_.size();
  }
  size_t position() const { return pos_; }

  // Skips blanks and comments; an unterminated comment is an error.
  void skipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        SourceLocation start = here();
        advance(2);
        size_t end = text_.find("*/", pos_);
        if (end == std::string::npos) throw ProgramError(start, "unterminated comment");
        while (pos_ < end + 2) advance(1);
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        advance(1);
      } else {
        break;
      }
    }
  }

  // A word: letters, digits, '_' and '.'.
  std::string word() {
    skipBlanks();
    size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' ||
                                   text_[pos_] == '.' || text_[pos_] == '-' || text_[pos_] == '+'))
      advance(1);
    return text_.substr(start, pos_ - start);
  }

  bool peek(char c) {
    skipBlanks();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  void expect(char c, const char* what) {
    if (!peek(c)) throw ProgramError(here(), std::string("expected ") + what + found());
    advance(1);
  }
  std::string found() {
    skipBlanks();
    if (pos_ >= text_.size()) return " but the program ended";
    size_t end = pos_;
    while (end < text_.size() && end - pos_ < 20 && !std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
    return " but found \"" + text_.substr(pos_, end - pos_) + "\"";
  }

  // A quoted string; a doubled quote stands for itself.
  std::string quoted() {
    skipBlanks();
    SourceLocation start = here();
    char q = text_[pos_];
    advance(1);
    std::string value;
    while (true) {
      if (pos_ >= text_.size()) throw ProgramError(start, "unterminated string");
      char c = text_[pos_];
      if (c == q) {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == q) {
          value.push_back(q);
          advance(2);
          continue;
        }
        advance(1);
        return value;
      }
      value.push_back(c);
      advance(1);
    }
  }

  // An option value: a quoted string, a parenthesised text or a word.
  std::string value() {
    skipBlanks();
    if (pos_ >= text_.size()) throw ProgramError(here(), "an option value is missing");
    char c = text_[pos_];
    if (c == '"' || c == '\'') return quoted();
    if (c == '(') {
      SourceLocation start = here();
      int depth = 0;
      size_t begin = pos_;
      do {
        if (pos_ >= text_.size()) throw ProgramError(start, "unbalanced parenthesis");
        if (text_[pos_] == '(') ++depth;
        else if (text_[pos_] == ')') --depth;
        advance(1);
      } while (depth > 0);
      return text_.substr(begin, pos_ - begin);
    }
    std::string w = word();
    if (w.empty()) throw ProgramError(here(), "an option value is missing" + found());
    return w;
  }

  // Skips to the end of the current statement, honouring strings and comments.
  void skipStatement() {
    while (true) {
      skipBlanks();
      if (pos_ >= text_.size()) return;
      char c = text_[pos_];
      if (c == ';') {
        advance(1);
        return;
      }
      if (c == '"' || c == '\'') quoted();
      else advance(1);
    }
  }

  // skipStatement, telling whether the statement's last word is RUN (its ';' went missing before
  // RUN); `at` gets the place of that RUN.
  bool skipStatementNotingRun(SourceLocation* at) {
    bool lastIsRun = false;
    bool firstWord = true;
    while (true) {
      skipBlanks();
      if (pos_ >= text_.size()) return false;
      char c = text_[pos_];
      if (c == ';') {
        advance(1);
        return lastIsRun;
      }
      if (c == '"' || c == '\'') {
        quoted();
        lastIsRun = false;
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        SourceLocation start = here();
        bool run = upper(word()) == "RUN";
        lastIsRun = run && !firstWord;
        if (lastIsRun) *at = start;
      } else {
        advance(1);
        lastIsRun = false;
      }
      firstWord = false;
    }
  }

  std::string slice(size_t from, size_t to) const { return text_.substr(from, to - from); }

 private:
  void advance(size_t n) {
    for (size_t i = 0; i < n && pos_ < text_.size(); ++i) {
      if (text_[pos_] == '\n') {
        ++line_;
        column_ = 1;
      } else {
        ++column_;
      }
      ++pos_;
    }
  }

  const std::string& text_;
  std::string file_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// Names are checked by one bounded loop: a program or a command line may hold a name of any
// length, and a backtracking matcher recurses once per character.
bool nameOf(std::string_view name, size_t maxLength, bool dots) {
  if (name.empty() || name.size() > maxLength) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9') && !(dots && c == '.')) return false;
  return true;
}

bool validName(const std::string& name, size_t maxLength) { return nameOf(name, maxLength, false); }

// A whole number of minDigits to maxDigits digits.
bool digits(std::string_view v, size_t minDigits, size_t maxDigits, int* out) {
  if (v.size() < minDigits || v.size() > maxDigits) return false;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), *out);
  return ec == std::errc() && p == v.data() + v.size() && v[0] != '+' && v[0] != '-';
}

}  // namespace

bool knownOption(const std::string& name) {
  static const char* const known[] = {"YEARCUTOFF", "DEBUG", "INTERVALDS", "HOST.CPUCOUNT", "PROGRESS"};
  std::string key = upper(name);
  for (const char* k : known)
    if (key == k) return true;
  return false;
}

std::string unknownOptionText(const std::string& name) {
  return "unknown option " + upper(name) +
         "; no procedure reads it (the options are YEARCUTOFF, DEBUG, INTERVALDS, HOST.CPUCOUNT and PROGRESS).";
}

std::string shownText(std::string_view text) {
  constexpr size_t kShown = 60;
  return text.size() <= kShown ? std::string(text) : std::string(text.substr(0, kShown)) + "...";
}

bool validSymbolName(const std::string& name) { return nameOf(name, kSymbolNameLength, false); }

void checkOption(const std::string& name, const std::string& value) {
  if (!nameOf(name, kOptionNameLength, true))
    throw std::runtime_error("invalid option name \"" + shownText(name) + "\": use 1 to " +
                             std::to_string(kOptionNameLength) + " letters, digits, '_' or '.', not starting with a digit");
  std::string key = upper(name);
  int n = 0;
  if (key == "YEARCUTOFF") {
    if (!digits(value, 4, 5, &n) || n < 1582 || n > 19900)
      throw std::runtime_error("YEARCUTOFF must be a year from 1582 to 19900, not \"" + shownText(value) + "\"");
  } else if (key == "HOST.CPUCOUNT") {
    if (!digits(value, 1, 4, &n))
      throw std::runtime_error("host.cpucount must be a whole number, not \"" + shownText(value) + "\"");
  } else if (key == "PROGRESS") {
    if (!StepProgress::interval(value))
      throw std::runtime_error("PROGRESS must be the seconds between progress notes (0 or NO: none), not \"" +
                               shownText(value) + "\"");
  } else if (key == "DEBUG") {
    // A word that switches nothing on (a typo such as SYM) was taken without a word.
    for (size_t at = 0; at < value.size();) {
      const size_t end = std::min(value.find(' ', at), value.size());
      const std::string word = upper(value.substr(at, end - at));
      if (!word.empty() && word.find("SYN") == std::string::npos && word.find("SEM") == std::string::npos &&
          word != "OUTPUT")
        throw std::runtime_error("DEBUG takes the words SYN, SEM and OUTPUT, not \"" + shownText(word) + "\"");
      at = end + 1;
    }
  } else if (key == "INTERVALDS") {
    if (value.size() < 2 || value.front() != '(' || value.back() != ')')
      throw std::runtime_error("INTERVALDS must be a parenthesised list such as (NAME=lib.member)");
  }
}

// Other relative paths stay relative to the current folder: only the marker names the
// program's folder, so that an installed program finds the data shipped beside it.
std::string programRelativePath(const std::string& path, const std::string& programFile) {
  constexpr std::string_view kMarker = "{PROGRAM_DIR}";
  if (path.size() < kMarker.size() || upper(path.substr(0, kMarker.size())) != kMarker) return path;
  const std::string rest = path.substr(kMarker.size());
  if (!rest.empty() && rest.front() != '/')
    throw std::runtime_error(std::string(kMarker) + " must be followed by '/' or end the path, not \"" + shownText(rest) + "\"");
  // The file itself, links followed: a program linked from elsewhere finds what lies beside
  // it, and one redirected into /dev/stdin its own folder.
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(programFile, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec))
    throw std::runtime_error(std::string(kMarker) + " names the folder of the program file, and this program was not read from a file");
  return file.parent_path().string() + rest;
}

// A relative folder is looked for in the current folder, which is not always the program's:
// the error says which folder that was, and how to name one beside the program.
namespace {
std::string relativeFolderHint(const std::string& path, const std::string& programFile) {
  if (path.empty() || path.front() == '/') return {};
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  std::string hint = ec ? std::string(" in the current folder")
                        : " in the current folder, \"" + here.string() + "\"";
  hint += " (a relative path is read from the folder qtx runs in";
  const std::filesystem::path file = std::filesystem::canonical(programFile, ec);
  if (!ec && std::filesystem::is_regular_file(file, ec) &&
      std::filesystem::is_directory(file.parent_path() / path, ec))
    hint += "; the folder lies beside the program: write \"{PROGRAM_DIR}/" + path + "\"";
  else
    hint += "; write \"{PROGRAM_DIR}/" + path + "\" for a folder beside the program";
  return hint + ")";
}
}  // namespace

std::vector<HostStatement> parseProgram(const std::string& text, const std::string& fileName) {
  Scanner in(text, fileName);
  std::vector<HostStatement> program;
  std::map<std::string, SourceLocation> functions;
  while (!in.atEnd()) {
    SourceLocation where = in.here();
    std::string keyword = upper(in.word());
    if (keyword.empty()) throw ProgramError(where, "expected a statement" + in.found());
    HostStatement st{HostStatement::Options, where, {}, {}, {}, {}, {}};
    if (keyword == "LIBRARY" || keyword == "FILEREF") {
      st.kind = keyword == "LIBRARY" ? HostStatement::Library : HostStatement::FileRef;
      SourceLocation nameAt = in.next();
      std::string name = in.word();
      if (!validName(name, 8))
        throw ProgramError(nameAt, keyword + " needs a name of 1 to 8 letters, digits or underscores" + (name.empty() ? in.found() : ", not \"" + shownText(name) + "\""));
      if (!in.peek('"') && !in.peek('\'')) throw ProgramError(in.here(), keyword + " " + name + " needs a quoted path" + in.found());
      SourceLocation pathAt = in.next();
      std::string path = in.quoted();
      if (path.empty()) throw ProgramError(nameAt, keyword + " " + name + " has an empty path");
      // No file can lie at a longer path; told without echoing megabytes into the log.
      if (path.size() >= PATH_MAX)
        throw ProgramError(pathAt, keyword + " " + name + ": the path \"" + shownText(path) + "\" is " +
                                       std::to_string(path.size()) + " bytes long; a path holds at most " +
                                       std::to_string(PATH_MAX - 1) + ".");
      try {
        path = programRelativePath(path, fileName);
      } catch (const std::runtime_error& e) {
        throw ProgramError(pathAt, e.what());
      }
      if (st.kind == HostStatement::Library) {
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec))
          throw ProgramError(nameAt, "library " + upper(name) + ": the folder \"" + path + "\" does not exist" +
                                         relativeFolderHint(path, fileName));
        if (upper(name) == "WORK" || upper(name) == "ZUNHELP")
          throw ProgramError(nameAt, "the library name " + upper(name) + " is reserved");
      }
      st.settings.emplace_back(name, path);
      in.expect(';', "';'");
    } else if (keyword == "OPTIONS") {
      while (!in.peek(';')) {
        SourceLocation at = in.next();
        std::string name = in.word();
        if (name.empty()) throw ProgramError(at, "expected an option name" + in.found());
        if (!in.peek('=')) throw ProgramError(in.here(), "option " + name + " needs '=' and a value" + in.found());
        in.expect('=', "'='");
        std::string value = in.value();
        try {
          checkOption(name, value);
        } catch (const std::exception& e) {
          throw ProgramError(at, e.what());
        }
        st.settings.emplace_back(name, value);
        st.places.push_back(at);
      }
      in.expect(';', "';'");
    } else if (keyword == "SYMBOL") {
      st.kind = HostStatement::Symbol;
      SourceLocation at = in.next();
      std::string name = in.word();
      if (!validSymbolName(name))
        throw ProgramError(at, "SYMBOL needs a name of 1 to " + std::to_string(kSymbolNameLength) +
                                   " letters, digits or underscores" +
                                   (name.empty() ? in.found() : ", not \"" + shownText(name) + "\""));
      in.expect('=', "'='");
      std::string value = in.value();
      st.settings.emplace_back(name, value);
      in.expect(';', "';'");
    } else if (keyword == "PROC") {
      st.kind = HostStatement::Proc;
      SourceLocation at = in.next();
      std::string name = in.word();
      if (name.empty()) throw ProgramError(at, "PROC needs a procedure name" + in.found());
      if (Session::moduleForProcedure(name).empty()) throw ProgramError(at, "unknown procedure " + shownText(upper(name)));
      st.step.procedure = upper(name);
      st.step.start = in.here();
      size_t begin = in.position();
      bool ended = false;
      std::string missingSemicolon;
      SourceLocation runAt;
      bool firstStatement = true;
      while (!in.atEnd()) {
        size_t statementStart = in.position();
        SourceLocation statementAt = in.here();
        std::string first = upper(in.word());
        if (first == "RUN" && in.peek(';')) {
          in.expect(';', "';'");
          st.step.text = in.slice(begin, statementStart);
          ended = true;
          break;
        }
        if (first == "PROC") {
          if (!missingSemicolon.empty()) throw ProgramError(runAt, missingSemicolon);
          throw ProgramError(statementAt, "PROC " + st.step.procedure + " has no RUN statement before the next PROC");
        }
        SourceLocation at;
        // "FORECAST x RUN;": the ';' before RUN went missing, unless a RUN statement follows
        // (then RUN was a variable's name).
        if (in.skipStatementNotingRun(&at) && missingSemicolon.empty()) {
          runAt = at;
          std::string statement = firstStatement ? "PROC " + st.step.procedure : first;
          missingSemicolon = "expected ';' at the end of the " + statement + " statement before RUN";
        }
        firstStatement = false;
      }
      if (!ended && !missingSemicolon.empty()) throw ProgramError(runAt, missingSemicolon);
      if (!ended) throw ProgramError(where, "PROC " + st.step.procedure + " has no RUN statement");
    } else if (keyword == "FUNCTION") {
      // The function's statements run up to ENDFUNCTION; they are compiled now, so a mistake
      // stops the program before anything runs.
      st.kind = HostStatement::Function;
      SourceLocation start = in.next();
      size_t begin = in.position();
      bool ended = false;
      std::string body;
      while (!in.atEnd()) {
        size_t statementStart = in.position();
        std::string first = upper(in.word());
        if (first == "ENDFUNCTION" && in.peek(';')) {
          in.expect(';', "';'");
          body = in.slice(begin, statementStart);
          ended = true;
          break;
        }
        if (first == "PROC" || first == "FUNCTION") break;
        in.skipStatement();
      }
      if (!ended) throw ProgramError(where, "FUNCTION has no ENDFUNCTION statement");
      st.function = compileUserFunction(body, start);
      const std::string& name = userFunctionName(*st.function);
      if (auto it = functions.find(name); it != functions.end())
        throw ProgramError(start, "the function " + name + " is already defined at " + it->second.describe());
      functions.emplace(name, start);
    } else if (keyword == "RUN" && in.peek(';')) {
      // "RUN; RUN;": a step ends once. A second RUN after a step's own is passed over with a
      // note, not made an error that keeps the whole program from running.
      if (program.empty() || (program.back().kind != HostStatement::Proc && program.back().note.empty()))
        throw ProgramError(where, "RUN ends a PROC step, and no PROC statement comes before it");
      in.expect(';', "';'");
      st.note = where.describe() + ": RUN; follows the RUN; that ended the step before it; it has nothing to end "
                "and is passed over.";
    } else {
      throw ProgramError(where, "unknown statement " + shownText(keyword));
    }
    program.push_back(std::move(st));
  }
  return program;
}

int runProgram(Session& session, const std::vector<HostStatement>& program) {
  int status = 0;
  bool statementErrors = false;
  for (const HostStatement& st : program) {
    if (int sig = Session::stopSignal()) {
      session.logError(std::string("The run was stopped by ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") + " before " +
                       st.where.describe() + "; what it wrote before stays, the rest was not run.");
      return 1;
    }
    try {
      switch (st.kind) {
        case HostStatement::Library: {
          // A library given another folder (by --lib or an earlier statement) is said to move:
          // a run meant for the folder of --lib would read the program's own without a word.
          const std::string& name = st.settings[0].first;
          if (std::optional<std::filesystem::path> before = session.libraryPath(name)) {
            std::error_code ec;
            if (!std::filesystem::equivalent(*before, st.settings[0].second, ec) || ec)
              session.logNote(st.where.describe() + ": LIBRARY " + upper(name) + " now names the folder \"" +
                              st.settings[0].second + "\", not \"" + before->string() +
                              "\" as before (a --lib flag or an earlier LIBRARY statement).");
          }
          session.assignLibrary(name, st.settings[0].second);
          storage::settleInterruptedCommits(session, *session.libraryPath(st.settings[0].first));
          break;
        }
        case HostStatement::FileRef:
          session.assignFileRef(st.settings[0].first, st.settings[0].second);
          break;
        case HostStatement::Options:
          if (!st.note.empty()) session.logNote(st.note);
          for (size_t i = 0; i < st.settings.size(); ++i) {
            const auto& [name, value] = st.settings[i];
            const SourceLocation& at = i < st.places.size() ? st.places[i] : st.where;
            if (!knownOption(name))
              session.logWarning(at.describe() + ": " + unknownOptionText(name));
            session.setOption(name, value);
          }
          break;
        case HostStatement::Symbol:
          session.setSymbol(st.settings[0].first, st.settings[0].second);
          break;
        case HostStatement::Function:
          if (!userFunctionDefine(st.function))
            throw std::runtime_error("the function " + userFunctionName(*st.function) + " is already defined");
          break;
        case HostStatement::Proc: {
          int rc = session.runStep(st.step);
          // Statement errors make the same exit status whichever return code the procedure
          // gives them (2000 or 1012); a main input that could not be opened is the data's
          // error in both procedures, though the diagnosis stops with 2000 for it.
          if (session.stepHadStatementErrors() ||
              ((rc == kRunStatementErrors || rc == kRunStatementsRejected) && !session.stepMainInputFailed()))
            statementErrors = true;
          else if (rc != 0) status = 1;
          break;
        }
      }
    } catch (const std::bad_alloc&) {
      session.logError(st.where.describe() + ": out of memory.");
      status = 1;
    } catch (const std::exception& e) {
      session.logError(st.where.describe() + ": " + e.what());
      status = 1;
    }
  }
  // Statement errors make it a program to correct (2); an error in the log, or one a step
  // counted and kept out of it, means the run failed even when every step ended with 0.
  if (statementErrors) return 2;
  return status != 0 || session.sessionErrors() > 0 || session.heldErrors() > 0 ? 1 : 0;
}

}  // namespace qtx::platform
