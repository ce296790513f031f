/*
 * Parses the source text of a procedure step against a grammar table and builds a chain of
 * statement records whose slots hold the values read. run() checks the grammar, tokenizes the
 * whole text, then matches each leading keyword to a statement and hands it to parseStatement,
 * which reads the positional part, the options and the ';'. The readers share one token cursor and
 * the current record, so that state must be set before they are called. syntax() reports an error
 * and throws; parseOptions and parseStatement catch it, skip ahead and go on, so one run can
 * report several errors. Records and slot values live in a pool that run() creates.
 */
#include "platform/language/grammar_parser.h"

#include "calendar/custom_interval.h"
#include "calendar/interval.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <sstream>

#include "platform/language/semantics.h"
#include "platform/storage/names.h"

namespace qtx::platform {
namespace {

constexpr int kMessageSet = 155;

std::string numberText(double v) {
  // Whole bounds such as 2147483647 are shown as they are, not rounded to six digits.
  std::ostringstream out;
  // Fifteen significant digits still print 0.1 as 0.1; seventeen would show its binary rounding.
  out << std::setprecision(15) << v;
  return out.str();
}

// Gives the spelling used in messages: "DATA$|DS" gives DATA. The size test keeps a spelling that
// is just "$" from becoming empty.
std::string firstSpelling(const char* spellings) {
  std::string s(spellings);
  size_t bar = s.find('|');
  if (bar != std::string::npos) s.resize(bar);
  if (s.size() > 1 && s.back() == '$') s.pop_back();
  return s;
}

// Whether the session's INTERVALDS= names the interval: its name alone (the letters before a
// multiplier or shift) or the whole text. A custom interval is known only where a step runs,
// which checks it again with the interval's table. Its multiplier and shift are checked here,
// where the statement's place is known: *shift gets a shift that passes the multiplier (as
// written; empty when none does), *multiplier that multiplier, and *wrong what else is wrong
// with them (a multiplier or shift of 0, or one that is no whole number).
bool customIntervalNamed(Session& s, const std::string& text, std::string* shift = nullptr,
                         std::string* multiplier = nullptr, std::string* wrong = nullptr) {
  auto option = s.option("INTERVALDS");
  if (!option || option->empty()) return false;
  std::string pairs = *option, whole = text;
  // Both sides are put in upper case, so the comparison ignores case. The cast to unsigned char is
  // needed because toupper is undefined for negative values.
  for (char& c : pairs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : whole) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t letters = 0;
  while (letters < whole.size() && std::isalpha(static_cast<unsigned char>(whole[letters]))) ++letters;
  // For FOURWEEK2.3 the name is FOURWEEK and the rest, split below, is "2.3".
  const std::string name = whole.substr(0, letters);
  IntervaldsPair pair;
  const char* cursor = nullptr;
  while (zintIntervaldsToken(pairs.c_str(), &pair, &cursor) == 0) {
    const std::string given(pair.name, static_cast<size_t>(pair.nameLength));
    // The whole text is compared first, so a listed name that itself holds digits is taken as it
    // is, and its digits are not read as a multiplier.
    if (given == whole) return true;
    if (given != name) continue;
    // NAME, NAMEm, NAME.s or NAMEm.s: the shift s from 1 to the multiplier m (1 when not given).
    const std::string rest = whole.substr(letters);
    const size_t dot = rest.find('.');
    // "2.3" gives multiplier 2 and shift 3, and ".3" gives an empty multiplier, set to 1 below.
    // Without a dot, substr takes all the rest as the multiplier and the shift is 1. A dot with
    // nothing after it leaves the shift empty, which is reported.
    std::string m = rest.substr(0, dot), sh = dot == std::string::npos ? "1" : rest.substr(dot + 1);
    const auto digits = [](const std::string& t) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Whole numbers compared as written, without leading zeros: any length, no overflow.
    const auto stripped = [](std::string t) {
      // For a text of zeros alone find_first_not_of gives npos; the min brings that down to the
      // size, so the whole text is erased and "0" is returned.
      t.erase(0, std::min(t.find_first_not_of('0'), t.size()));
      return t.empty() ? std::string("0") : t;
    };
    if (m.empty()) m = "1";
    // A caller that passes no wrong asks just whether the name is listed. One that passes it must
    // pass shift and multiplier too, since they are written below without a null test.
    if (!wrong) return true;
    if (!digits(m) || stripped(m) == "0") {
      *wrong = "its multiplier " + m + " is not a whole number of 1 or more";
    } else if (!digits(sh) || stripped(sh) == "0") {
      *wrong = "its shift " + (sh.empty() ? std::string("(none after the dot)") : sh) +
               " is not a whole number of 1 or more";
    } else {
      const std::string a = stripped(sh), b = stripped(m);
      // Without leading zeros the longer number is the larger, and at equal length text order is
      // number order: "10" passes "9" by length, "13" passes "12" by text. The shift is handed out
      // as written, the multiplier without its zeros.
      if (a.size() > b.size() || (a.size() == b.size() && a > b)) *shift = sh, *multiplier = b;
    }
    return true;
  }
  return false;
}

int yearCutoff(Session& s) {
  auto v = s.option("YEARCUTOFF");
  if (!v) return 1920;
  try {
    // stoi throws when the text does not start with a number or the number does not fit an int.
    // Both cases end in the same 1920 as an option that is not set.
    return std::stoi(*v);
  } catch (...) {
    return 1920;
  }
}

}  // namespace

// run() stores the parser in state->host, so code that is handed just the ParseState can get back
// to it. A null state gives null.
StatementParser* parserOf(ParseState* state) { return state ? static_cast<StatementParser*>(state->host) : nullptr; }

StatementParser::StatementParser(Session& session, const StatementGrammar* grammar, ParseControl* control,
                                 int32_t mode, const StepSource& source)
    : session_(session), grammar_(grammar), control_(control), mode_(mode), source_(source) {}

// ---- tokens and messages ----

const Token& StatementParser::peek(size_t ahead) const {
  // Looking past the end gives the last token again, so callers can peek ahead without a bounds
  // test. tokens_ must not be empty, or size() - 1 would wrap round.
  size_t i = std::min(at_ + ahead, tokens_.size() - 1);
  return tokens_[i];
}

// The cursor stops on the last token, so taking at the end returns that token again. The reference
// points into tokens_ and stays valid while the cursor moves on, which several callers count on
// for their messages.
const Token& StatementParser::take() {
  const Token& t = tokens_[at_];
  if (at_ + 1 < tokens_.size()) ++at_;
  return t;
}

std::string StatementParser::location(const Token& t) const {
  return SourceLocation{source_.start.file, t.line, t.column}.describe();
}

void StatementParser::trace(const std::string& line) { session_.log(LogLevel::Plain, line); }

// The status is only ever raised here, so a later, milder problem cannot hide an earlier error.
void StatementParser::statusAtLeast(int16_t status) {
  if (state_.status < status) state_.status = status;
  if (status == kParseStatementErrors) session_.markStatementErrors();
}

// Does not return: it ends in a throw. Callers therefore go on after a failed check as if it had
// held, and readChoice has no return after its call.
void StatementParser::syntax(const Token& at, int number, const std::string& a, const std::string& b,
                             const std::string& c) {
  // A malformed token was reported already, with its own reason.
  if (at.error.empty()) {
    std::string where = location(at);
    session_.issue(kMessageSet, number, where.c_str(), a.c_str(), b.c_str(), c.c_str());
  }
  statusAtLeast(kParseStatementErrors);
  throw SyntaxError{};
}

// Leaves the cursor behind the ';', on the first token of the next statement, or on the end token
// when there is no ';'.
void StatementParser::skipStatement() {
  while (peek().cls != kTokSemicolon && peek().cls != kTokEnd) take();
  if (peek().cls == kTokSemicolon) take();
}

void StatementParser::expect(TokenClass cls, const char* what) {
  if (peek().cls != cls) syntax(peek(), 6, what, describeToken(peek()));
  take();
}

std::string StatementParser::optionName(const GrammarOption& o) const { return firstSpelling(o.spellings); }

// Three choices read "A, B or C" and two read "A or B": the last one, where i + 1 equals count,
// gets " or " and the ones between get a comma.
std::string StatementParser::choiceNames(const GrammarChoice* choices, uint16_t count) const {
  std::string out;
  for (uint16_t i = 0; i < count; ++i) {
    if (i) out += i + 1 == count ? " or " : ", ";
    out += firstSpelling(choices[i].spellings);
  }
  return out;
}

// ---- grammar checks ----

bool StatementParser::validateSpellings(const char* spellings) {
  // A null or empty spelling list is refused, so matching code later on does not have to expect
  // one.
  if (!spellings || !*spellings) return false;
  std::string s(spellings);
  size_t start = 0;
  // The test is <= so that a list ending in '|' still yields its last, empty alternative: for "A|"
  // start becomes 2, the size of the text, and the empty word is looked up as well.
  while (start <= s.size()) {
    size_t bar = s.find('|', start);
    std::string one = s.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    // The trailing '$' is a mark in the grammar's spelling and is not part of the word looked up
    // in the keyword table.
    if (one.size() > 1 && one.back() == '$') one.pop_back();
    if (!keywordTableFind(table_->keywordTable, table_->keywordCount, one.c_str(), static_cast<int>(one.size()))) {
      session_.logError("Internal error: the grammar uses the keyword " + one + ", which its keyword table lacks.");
      return false;
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return true;
}

// Checks options recursively, down through option lists in parentheses and the lists behind
// choices. The same slotCount holds at every depth, because nested options write into the same
// statement record.
bool StatementParser::validate(const GrammarStatement& s, const GrammarOption* options, uint16_t count,
                               int slotCount) {
  // -1 stands for no slot. With 3 slots, -1 to 2 pass and 3 is refused.
  auto slotOk = [&](int16_t n) { return n >= -1 && n < slotCount; };
  auto flagOk = [&](int16_t n) { return n >= -1 && n < kStatementSwitchCount; };
  for (uint16_t i = 0; i < count; ++i) {
    const GrammarOption& o = options[i];
    bool ok = validateSpellings(o.spellings) && slotOk(o.slot) && slotOk(o.slot2) && slotOk(o.slot3) &&
              slotOk(o.codeSlot) && flagOk(o.flag);
    // The loop stops at the first bad choice, and the later tests are skipped once ok is false.
    for (uint16_t k = 0; ok && k < o.choiceCount; ++k) {
      const GrammarChoice& c = o.choices[k];
      ok = validateSpellings(c.spellings) && flagOk(c.flag) && slotOk(c.argSlot) &&
           (c.argForm != GrammarForm::Options || validate(s, c.options, c.optionCount, slotCount));
    }
    if (ok && o.form == GrammarForm::Options) ok = validate(s, o.options, o.optionCount, slotCount);
    // A fault in a nested option is logged once for that option and again for each option around
    // it, from the inside out.
    if (!ok) {
      session_.logError(std::string("Internal error: the grammar's option ") + (o.spellings ? o.spellings : "?") +
                        " of the " + s.recordName + " statement is malformed.");
      return false;
    }
  }
  return true;
}

// ---- records ----

StatementRecord* StatementParser::newRecord(const GrammarStatement& s, const Token& at) {
  auto* r = static_cast<StatementRecord*>(pool_->allocate(sizeof(StatementRecord)));
  if (!r) throw std::bad_alloc();
  // The name field is padded with blanks and has no terminator, so nameLength tells where the name
  // ends. A longer name is cut to the field.
  std::memset(r->name, ' ', sizeof r->name);
  size_t n = std::min<size_t>(std::strlen(s.recordName), sizeof r->name);
  std::memcpy(r->name, s.recordName, n);
  r->nameLength = static_cast<uint16_t>(n);
  r->slotCount = s.slotCount;
  // A statement without slots gets no slot array. run() makes use of this for the marks of merged
  // statements.
  if (s.slotCount) {
    r->slots = static_cast<OptionSlot*>(pool_->allocate(static_cast<int64_t>(s.slotCount) * sizeof(OptionSlot)));
    if (!r->slots) throw std::bad_alloc();
  }
  r->line = at.line;
  r->column = at.column;
  return r;
}

OptionSlot* StatementParser::slot(int16_t n) { return statementSlot(record_, n); }

// When slot() gives null the value is dropped without a message, so callers can pass on the
// grammar's slot number untested. A second value for the same slot replaces the first.
void StatementParser::setNumber(int16_t n, double v) {
  if (OptionSlot* s = slot(n)) {
    s->given = 1;
    s->form = kSlotNumber;
    s->number = v;
  }
}

void StatementParser::setText(int16_t n, const std::string& text) {
  OptionSlot* s = slot(n);
  if (!s) return;
  // The text is copied into the pool because the strings passed in are temporaries of the readers.
  // One byte more than the text is allocated, and list.count holds the length without it.
  auto* copy = static_cast<char*>(pool_->allocate(static_cast<int64_t>(text.size()) + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  s->given = 1;
  s->form = kSlotText;
  s->list.count = static_cast<int32_t>(text.size());
  s->pointer = copy;
}

bool StatementParser::statementHasErrors() const {
  // Both sides are compared with the values parseStatement saved, so errors of earlier statements
  // do not count. A status that is already at the error level cannot show a further error by
  // rising, which is why the session's error count is compared as well.
  return state_.status > statementStatus_ || session_.stepCounts().errors > statementErrors_;
}

// The old block is released only after its bytes are copied. When the allocation fails the result
// is null and the old block is still valid and still the caller's.
void* StatementParser::grow(void* block, int64_t oldBytes, int64_t newBytes) {
  void* fresh = pool_->allocate(newBytes);
  if (!fresh) return nullptr;
  if (block && oldBytes > 0) std::memcpy(fresh, block, static_cast<size_t>(oldBytes));
  if (block) pool_->release(block);
  return fresh;
}

// ---- the parse ----

int32_t StatementParser::run() {
  table_ = grammarTable(grammar_);
  if (!table_ || table_->magic != kGrammarMagic || table_->statementCount == 0 || !table_->keywordTable) {
    session_.issue(kMessageSet, 19, "the procedure's grammar is not readable");
    control_->status = kParseInternalError;
    return kStatusBadObject;
  }
  // Statement 0 of the table is the procedure statement itself; the others are found by their
  // keywords.
  const GrammarStatement& procedure = table_->statements[0];
  for (uint16_t i = 0; i < table_->statementCount; ++i) {
    const GrammarStatement& s = table_->statements[i];
    // A statement merged into the procedure writes its options to the procedure's record, so its
    // slot numbers are checked against that record's slots and not its own count.
    int slots = s.intoProcedure ? procedure.slotCount : s.slotCount;
    if (!validateSpellings(s.spellings) || (s.itemPrefix && !validateSpellings(s.itemPrefix)) ||
        !validate(s, s.options, s.optionCount, slots)) {
      session_.issue(kMessageSet, 19, "the procedure's grammar is malformed");
      control_->status = kParseInternalError;
      return kStatusBadObject;
    }
  }

  // The pool is made after the grammar has passed, so the early returns above have nothing to give
  // back.
  pool_ = session_.createPool(nullptr);
  // Must be set before the first semantic action runs, since parserOf() finds the parser through
  // it.
  state_.host = this;
  TokenError error;
  // Token lines and columns are counted from where the step starts in its file, so messages point
  // into the file and not into the extracted text.
  tokens_ = tokenize(source_.text, source_.start.line, source_.start.column, yearCutoff(session_), &error);
  Token start = tokens_.front();
  // The procedure record is placed at the start of the step, which may lie before its first token.
  start.line = source_.start.line;
  start.column = source_.start.column;
  // last_ is the tail of the record chain; each statement with a record of its own is linked
  // behind it.
  procedure_ = last_ = newRecord(procedure, start);
  control_->root = procedure_;
  control_->merged = nullptr;
  StatementRecord* lastMerged = nullptr;
  // Malformed tokens are reported each at its place; the statements around them are still
  // parsed, so every error of the step shows, not only the first.
  for (const Token& t : tokens_) {
    if (t.error.empty()) continue;
    std::string where = location(t);
    session_.issue(kMessageSet, 7, where.c_str(), t.error.c_str());
    statusAtLeast(kParseStatementErrors);
  }
  // After a fatal token error no statement is parsed, and just the procedure's record is left in
  // the chain. The function still returns 0; the failure shows in the status.
  if (error.fatal) {
    std::string where = SourceLocation{source_.start.file, error.line, error.column}.describe();
    session_.issue(kMessageSet, 7, where.c_str(), error.message.c_str());
    statusAtLeast(kParseStatementErrors);
  } else {
    std::vector<bool> seen(table_->statementCount, false);
    // No keyword is taken for the procedure statement: its own positional part or options are
    // expected from token 0.
    parseStatement(procedure, procedure_, start, 0);
    while (peek().cls != kTokEnd) {
      const Token& keyword = peek();
      const GrammarStatement* found = nullptr;
      uint16_t index = 0;
      if (keyword.cls == kTokName) {
        // The search starts at 1 to leave out the procedure statement, and the first match in
        // table order wins.
        for (uint16_t i = 1; i < table_->statementCount && !found; ++i)
          if (grammarSpellingMatches(table_->statements[i].spellings, keyword.upper.c_str(),
                                     static_cast<int>(keyword.upper.size()))) {
            found = &table_->statements[i];
            index = i;
          }
      }
      if (!found) {
        std::string where = location(keyword);
        // An unknown word is quoted as the user wrote it; other tokens are described, since their
        // text alone may say little.
        std::string word = keyword.cls == kTokName ? keyword.text : describeToken(keyword);
        session_.issue(kMessageSet, 1, where.c_str(), word.c_str(), procedure.recordName);
        statusAtLeast(kParseStatementErrors);
        skipStatement();
        continue;
      }
      // Saved before the keyword is taken, so that the syntax trace of the statement begins with
      // the keyword.
      size_t keywordIndex = at_;
      Token at = take();
      // A repeated statement that may appear once is reported and skipped whole, so the values of
      // the first one stand.
      if (found->once && seen[index]) {
        std::string where = location(at);
        session_.issue(kMessageSet, 10, where.c_str(), found->recordName);
        statusAtLeast(kParseStatementErrors);
        skipStatement();
        continue;
      }
      // Set before the statement is parsed: a first copy that has errors still makes a second one
      // a repeat.
      seen[index] = true;
      StatementRecord* record = procedure_;
      if (!found->intoProcedure) {
        record = newRecord(*found, at);
        // The record is linked before its statement is parsed, so a statement with errors keeps
        // its place in the chain.
        last_->next = record;
        last_ = record;
      } else {
        // Only its place: messages about its options name the statement they were written on.
        GrammarStatement place = *found;
        // With no slots of its own the mark cannot be taken for a holder of values; those are in
        // the procedure's record.
        place.slotCount = 0;
        StatementRecord* mark = newRecord(place, at);
        (lastMerged ? lastMerged->next : control_->merged) = mark;
        lastMerged = mark;
      }
      parseStatement(*found, record, at, keywordIndex);
    }
  }
  control_->root = procedure_;
  // The caller's status is raised but not lowered, so a worse one it already held remains.
  if (control_->status < state_.status) control_->status = state_.status;
  return 0;
}

void StatementParser::parseStatement(const GrammarStatement& s, StatementRecord* record, const Token& start,
                                     size_t first) {
  // The option readers and the semantic actions work on these members and not on arguments, so
  // they must be set before anything is read.
  statement_ = &s;
  record_ = record;
  state_.statement = record;
  listMarks_.clear();
  // These two are the baseline that statementHasErrors() compares with.
  statementStatus_ = state_.status;
  statementErrors_ = session_.stepCounts().errors;
  try {
    // Set before the contents are read, so the statement counts as present even when it turns out
    // to have errors.
    statementSwitchSet(record, s.presenceFlag);
    parsePositional(s);
    // Some statements put their options behind a '/', where a bare ';' means that there are none.
    // In the others the options follow the positional part directly.
    if (s.slashOptions) {
      if (peek().cls == kTokSlash) {
        take();
        parseOptions(s.options, s.optionCount, false);
      } else if (peek().cls != kTokSemicolon) {
        syntax(peek(), 6, "'/' before the options, or ';'", describeToken(peek()));
      }
    } else {
      parseOptions(s.options, s.optionCount, false);
    }
    // The paths above arrive here at a ';' or at the end of the text, so this reports a text that
    // ran out before its ';'.
    if (peek().cls != kTokSemicolon)
      syntax(peek(), 6, std::string("';' at the end of the ") + s.recordName + " statement", describeToken(peek()));
    take();
    if (mode_ & kTraceSyntax) {
      std::string words;
      for (size_t i = first; i < at_ && i < tokens_.size(); ++i) words += (i > first ? " " : "") + tokens_[i].text;
      trace("SYN: " + location(start) + " " + s.recordName + ": " + words);
    }
    // Runs once the ';' has been taken. Errors inside single options are caught in parseOptions,
    // so this action can run on a statement that has some; statementHasErrors() tells.
    if (s.endSemantic) semantic(s.endSemantic, s.endSlot, s.endParameter, start);
  } catch (const SyntaxError&) {
    // A statement keyword after a missing ';' starts the next statement.
    if (!semicolonMissing_) skipStatement();
    // Cleared for the next statement. Left set, it would stop the recovery from an ordinary error
    // there from skipping anything.
    semicolonMissing_ = false;
  }
  // An error leaves parseOption by a throw, before its own reset, so the option is cleared here
  // too.
  option_ = nullptr;
}

// ---- positional parts ----

// An option's keyword ends a variable list; a variable may share the keyword of an option that
// takes a value as long as no '=' follows it.
bool StatementParser::isOptionKeyword(const GrammarStatement& s, const Token& t) const {
  // t must be the token at the cursor, because the '=' is looked for with peek(1).
  if (t.cls != kTokName) return false;
  const GrammarOption* o = findOption(s.options, s.optionCount, t.upper);
  return o && (o->form == GrammarForm::Switch || peek(1).cls == kTokEquals);
}

void StatementParser::parsePositional(const GrammarStatement& s) {
  switch (s.positional) {
    case Positional::None:
      return;
    case Positional::VariableList:
    case Positional::Variable: {
      const Token& at = peek();
      int n = parseVariableList(s, s.listSlot, s.listSemantic, s.listKind, s.positional == Positional::Variable, false);
      // The count is of items as written and not of variables: x1-x5 is one item. The message
      // points at the token where the list should have begun.
      if (n < s.minItems)
        syntax(at, 9, s.recordName, s.positional == Positional::Variable ? "a variable" : "at least one variable");
      return;
    }
    case Positional::NameList:
      parseNameList(s);
      return;
    case Positional::Assignment: {
      const Token& at = peek();
      if (parseVariableList(s, s.listSlot, s.listSemantic, s.listKind, true, false) < 1)
        syntax(at, 9, s.recordName, "a variable before '='");
      expect(kTokEquals, "'=' after the variable");
      // The parentheses around the right side are optional, and ')' ends the list only if '('
      // opened it. Otherwise the ')' is reported as something that is no variable name.
      bool parens = peek().cls == kTokLParen;
      if (parens) take();
      parseVariableList(s, s.list2Slot, s.list2Semantic, s.list2Kind, false, parens);
      if (parens) expect(kTokRParen, "')' after the variables");
      return;
    }
  }
}

int StatementParser::parseVariableList(const GrammarStatement& s, int16_t slotIndex, int16_t semanticCode,
                                       uint8_t kind, bool single, bool stopAtParen) {
  OptionSlot* target = slot(slotIndex);
  // The slot gets its kind and form before the first item, so they are set even when the list is
  // empty.
  if (target) {
    target->kind = kind;
    target->form = semanticCode == kSemListSeries ? kSlotSeriesVariables : kSlotVariables;
  }
  // The start and end offsets let the list be cut from the source later as it was written.
  size_t firstOffset = peek().offset;
  size_t lastEnd = firstOffset;
  int items = 0;
  while (true) {
    const Token& t = peek();
    if (t.cls == kTokSemicolon || t.cls == kTokEnd || t.cls == kTokSlash) break;
    if (stopAtParen && t.cls == kTokRParen) break;
    if (s.positional != Positional::Assignment && !s.slashOptions && isOptionKeyword(s, t)) break;
    // True for the left side of an assignment, where a name followed by '=' is what is expected
    // and not a misplaced option.
    bool target = s.positional == Positional::Assignment && slotIndex == s.listSlot;
    if (s.slashOptions && !target && t.cls == kTokName && peek(1).cls == kTokEquals)
      syntax(t, 6, "'/' before the option " + t.text, describeToken(t));
    if (s.positional == Positional::Assignment && slotIndex == s.listSlot && t.cls == kTokEquals) break;
    // A name followed by '=' is an option, not a variable: one the statement does not have
    // (INTERVL=MONTH) is named as such.
    if (s.positional != Positional::Assignment && !s.slashOptions && t.cls == kTokName && peek(1).cls == kTokEquals)
      syntax(t, 4, t.text, "of", s.recordName ? s.recordName : "");
    // A second name is an error in a single-variable list. Another kind of token merely ends the
    // list, and the caller judges whether it may stand there.
    if (single && items == 1) {
      if (t.cls == kTokName || t.cls == kTokNameLiteral) syntax(t, 6, "one variable only", describeToken(t));
      break;
    }
    bool marks = s.itemPrefix && slotIndex == s.listSlot;
    // This is the fill value of the resize below, which touches only new entries: an item that
    // takes the list from 2 to 5 variables gives its mark to entries 2 to 4, and the older ones
    // keep theirs.
    bool marked = false;
    // The prefix word acts as a mark only when another name follows it. Standing last, or before a
    // '-' or ':', it is read as a variable of that name.
    if (marks && t.cls == kTokName &&
        grammarSpellingMatches(s.itemPrefix, t.upper.c_str(), static_cast<int>(t.upper.size())) &&
        (peek(1).cls == kTokName || peek(1).cls == kTokNameLiteral)) {
      take();
      marked = true;
    }
    parseVariableItem(slotIndex, semanticCode);
    // The variables the item added carry its mark.
    if (const OptionSlot* list = marks ? slot(slotIndex) : nullptr)
      listMarks_.resize(static_cast<size_t>(std::max(list->list.count, 0)), marked);
    // The cursor is already behind the item, so the token before it holds the item's end.
    lastEnd = tokens_[at_ > 0 ? at_ - 1 : 0].end;
    ++items;
  }
  // The text slot receives the list with its own spacing and ranges, not the variables they stand
  // for. When it is already filled, the earlier text is kept.
  if (items > 0 && s.listTextSlot >= 0 && slotIndex == s.listSlot) {
    OptionSlot* text = slot(s.listTextSlot);
    if (text && !text->given) setText(s.listTextSlot, source_.text.substr(firstOffset, lastEnd - firstOffset));
  }
  return items;
}

void StatementParser::parseVariableItem(int16_t slotIndex, int16_t semanticCode) {
  const Token& t = peek();
  if (t.cls != kTokName && t.cls != kTokNameLiteral) syntax(t, 6, "a variable name", describeToken(t));
  // The token is copied, since it is still needed after the cursor has moved, as the place given
  // to the semantic action.
  Token first = take();
  VariableListItem& item = state_.item;
  item = VariableListItem{};
  // item.firstName points into this string, so it is a member and not a local, and it must not
  // change until the semantic action is done.
  itemFirst_ = first.text;
  int32_t form = kItemName;
  std::string second;
  // The special words are tested before ':' and '-', so a range cannot start with one of them.
  if (first.upper == "_ALL_") {
    form = kItemAll;
  } else if (first.upper == "_NUMERIC_") {
    form = kItemNumeric;
  } else if (first.upper == "_CHARACTER_" || first.upper == "_CHAR_") {
    form = kItemCharacter;
  } else if (peek().cls == kTokColon) {
    take();
    form = kItemPrefix;
  } else if (peek().cls == kTokMinus) {
    take();
    // One minus is a numbered range such as x1-x5; two, which arrive as separate tokens, are a
    // range by position such as a--c.
    if (peek().cls == kTokMinus) {
      take();
      form = kItemPositional;
    } else {
      form = kItemNumbered;
    }
    const Token& end = peek();
    if (end.cls != kTokName && end.cls != kTokNameLiteral)
      syntax(end, 6, "a variable name after '-'", describeToken(end));
    second = take().text;
  }
  item.firstName = itemFirst_.c_str();
  item.firstLength = static_cast<int32_t>(itemFirst_.size());
  item.form = form;
  // Unlike the first name, the second is copied into a fixed field of the item. secondLength is
  // the length that was copied.
  std::memcpy(item.secondName, second.data(), std::min<size_t>(second.size(), sizeof item.secondName));
  item.secondLength = static_cast<int32_t>(std::min<size_t>(second.size(), sizeof item.secondName));
  state_.listSlot = slotIndex;
  if (mode_ & kTraceSyntax) {
    char text[160];
    variableItemText(&item, text, sizeof text);
    trace("SYN:   list item " + std::string(text) + " -> slot " + std::to_string(slotIndex));
  }
  // The parser itself adds nothing to the list: the semantic action reads state_.item and does so.
  semantic(semanticCode, slotIndex, 0, first);
}

void StatementParser::parseNameList(const GrammarStatement& s) {
  std::vector<std::string> names;
  const Token& start = peek();
  while (peek().cls != kTokSemicolon && peek().cls != kTokEnd && peek().cls != kTokSlash) {
    const Token& t = peek();
    if (t.cls == kTokName && t.upper == "_ALL_") {
      take();
      // _ALL_ sets a switch and is not stored as a name, so it may be mixed with names.
      statementSwitchSet(record_, s.allFlag);
      continue;
    }
    if (t.cls != kTokName && t.cls != kTokString && t.cls != kTokNameLiteral)
      syntax(t, 6, "a name", describeToken(t));
    std::string name = take().text;
    if (name.empty() || name.size() > 32) syntax(t, 21, "the name '" + name + "'", "32");
    names.push_back(name);
  }
  // _ALL_ counts as one item, so on its own it satisfies a minimum of 1.
  int given = static_cast<int>(names.size()) + (statementSwitch(record_, s.allFlag) ? 1 : 0);
  if (given < s.minItems) syntax(start, 9, s.recordName, "at least one name or _ALL_");

  // Blocks of up to 256 bytes of names; a chain when the names need more.
  constexpr int32_t kRoom = 256;
  auto newBlock = [&]() {
    auto* b = static_cast<NameListBlock*>(pool_->allocate(sizeof(NameListBlock) + kRoom));
    if (!b) throw std::bad_alloc();
    b->room = kRoom;
    // The index of the last name held, -1 while there is none.
    b->lastIndex = -1;
    return b;
  };
  NameListBlock* head = newBlock();
  NameListBlock* block = head;
  int32_t index = -1;
  for (const std::string& name : names) {
    // Each name is stored as a length byte and its characters, 33 bytes at most, so one always
    // fits an empty block. Seven names of 32 characters use 231 bytes; an eighth would make 264,
    // over the 256, and starts a new block.
    int32_t need = 1 + static_cast<int32_t>(name.size());
    if (block->used + need > block->room) {
      NameListBlock* next = newBlock();
      // A new block takes over the index reached so far, so the numbering runs on through the
      // chain.
      next->lastIndex = index;
      block->next = next;
      block = next;
    }
    uint8_t* p = block->names() + block->used;
    *p = static_cast<uint8_t>(name.size());
    std::memcpy(p + 1, name.data(), name.size());
    block->used += need;
    ++block->count;
    block->lastIndex = ++index;
  }
  if (OptionSlot* target = slot(s.listSlot)) {
    // With _ALL_ alone the slot counts as not given and the switch tells the story. The pointer
    // still leads to an empty block and is not null.
    target->given = names.empty() ? 0 : 1;
    target->form = kSlotNameList;
    target->list.count = static_cast<int32_t>(names.size());
    target->pointer = head;
  }
}

// ---- options ----

const GrammarOption* StatementParser::findOption(const GrammarOption* options, uint16_t count,
                                                 const std::string& upper) const {
  for (uint16_t i = 0; i < count; ++i)
    if (grammarSpellingMatches(options[i].spellings, upper.c_str(), static_cast<int>(upper.size()))) return &options[i];
  return nullptr;
}

// Looks one level down, into each option's own parentheses and those behind its choices, and gives
// the form to write, such as OUTER=(X=...) or OUTER=CHOICE(X=...). An empty result means that no
// option holds the name.
std::string StatementParser::optionHome(const GrammarOption* options, uint16_t count, const std::string& upperName) const {
  auto first = [](const char* spellings) {
    std::string t = spellings ? spellings : "";
    return t.substr(0, t.find('|'));
  };
  for (uint16_t i = 0; i < count; ++i) {
    const GrammarOption& o = options[i];
    if (o.options && findOption(o.options, o.optionCount, upperName))
      return first(o.spellings) + "=(" + upperName + "=...)";
    for (uint16_t k = 0; k < o.choiceCount; ++k) {
      const GrammarChoice& c = o.choices[k];
      if (c.options && findOption(c.options, c.optionCount, upperName))
        return first(o.spellings) + "=" + first(c.spellings) + "(" + upperName + "=...)";
    }
  }
  return {};
}

void StatementParser::parseOptions(const GrammarOption* options, uint16_t count, bool inParens) {
  // Each call has its own list, so the same option inside two different pairs of parentheses is
  // not a repeat.
  std::vector<const GrammarOption*> seen;
  while (true) {
    const Token& t = peek();
    if (t.cls == kTokSemicolon || t.cls == kTokEnd) {
      if (inParens) syntax(t, 6, "')'", describeToken(t));
      return;
    }
    if (inParens && t.cls == kTokRParen) return;
    // Commas between options are allowed inside parentheses, even several in a row. Outside them a
    // comma is an error, since parseOneOption wants a name.
    if (inParens && t.cls == kTokComma) {
      take();
      continue;
    }
    // Statements are looked at only when the word is no option here, so a word that is both is
    // read as the option.
    if (!inParens && statement_ && t.cls == kTokName && !findOption(options, count, t.upper)) {
      // A statement keyword where an option was expected: the ';' before it is missing.
      for (uint16_t i = 1; i < table_->statementCount; ++i)
        if (grammarSpellingMatches(table_->statements[i].spellings, t.upper.c_str(), static_cast<int>(t.upper.size()))) {
          // Tells the handlers above not to skip: the cursor stays on the keyword, and run() reads
          // it as the next statement.
          semicolonMissing_ = true;
          syntax(t, 6, std::string("';' at the end of the ") + statement_->recordName + " statement",
                 describeToken(t));
        }
    }
    if (inParens) {
      // An error inside the parentheses ends the list there: what follows the ')' is read as
      // the options it is, not as more of the list.
      try {
        parseOneOption(options, count, inParens, &seen);
      } catch (const SyntaxError&) {
        // The cursor is left on the ')', and the error goes on to the options outside, which
        // continue behind it.
        if (!semicolonMissing_) skipToClosingParen();
        throw;
      }
      continue;
    }
    // An error in one option does not hide the errors of the options after it.
    try {
      parseOneOption(options, count, inParens, &seen);
    } catch (const SyntaxError&) {
      // The statement ends here, so looking for a further option would run into the next
      // statement.
      if (semicolonMissing_) throw;
      skipToNextOption(options, count);
    }
  }
}

void StatementParser::parseOneOption(const GrammarOption* options, uint16_t count, bool inParens,
                                     std::vector<const GrammarOption*>* seen) {
  const Token& t = peek();
  if (t.cls != kTokName) syntax(t, 6, "an option", describeToken(t));
  const GrammarOption* o = findOption(options, count, t.upper);
  // Tried only outside parentheses, where a sub-option may have been written without the option it
  // belongs to.
  if (!o && !inParens) {
    // An option of another option's parentheses written on its own: say where it belongs.
    std::string home = optionHome(options, count, t.upper);
    if (!home.empty()) syntax(t, 29, upper(t.text), statement_ ? statement_->recordName : "", home);
  }
  if (!o) syntax(t, 4, t.text, inParens ? "inside the parentheses in" : "of", statement_ ? statement_->recordName : "");
  Token keyword = take();
  // Written twice, an option with one value takes the last: said, so that the first is not
  // thought to act. Switches, keyword lists (PRINT=, PLOT=) and sub-option lists add up instead.
  const bool oneValue = o->form != GrammarForm::Switch && o->form != GrammarForm::KeywordList &&
                        o->form != GrammarForm::Options;
  // The options are compared by address, so two spellings of one option count as the same. This is
  // a warning: the option is still parsed, and its new value replaces the old one.
  if (oneValue && std::find(seen->begin(), seen->end(), o) != seen->end())
    session_.logWarning(location(keyword) + ": " + optionName(*o) + " is given more than once " +
                        (inParens ? "inside the same parentheses of the " : "in the ") +
                        (statement_ ? statement_->recordName : "") + " statement; the last one is used.");
  else if (oneValue)
    seen->push_back(o);
  parseOption(*o, keyword);
}

// After an error inside an option's parentheses: on to the ')' that closes them (left for the
// caller), or to the ';'.
void StatementParser::skipToClosingParen() {
  // Counts the parentheses opened after the error. In "x (y) z)" the first ')' brings the depth
  // back from 1 to 0, and the second is the one to stop at.
  int depth = 0;
  while (true) {
    const Token& t = peek();
    if (t.cls == kTokSemicolon || t.cls == kTokEnd) return;
    if (t.cls == kTokRParen) {
      if (depth == 0) return;
      --depth;
    } else if (t.cls == kTokLParen) {
      ++depth;
    }
    take();
  }
}

// After a bad option: on to the next option keyword outside parentheses (one not written as
// a value after '='), or to the ';'.
void StatementParser::skipToNextOption(const GrammarOption* options, uint16_t count) {
  // The word the error was raised at is passed over unless it is a known option's keyword
  // (the bad option was taken already); every option round takes its keyword, so this ends.
  int depth = 0;
  // The first word may be the bad option itself. An unknown one is not taken before its error, so
  // stopping at it because a '=' follows would raise the same error for ever.
  bool first = true;
  while (true) {
    const Token& t = peek();
    if (t.cls == kTokSemicolon || t.cls == kTokEnd) return;
    bool known = t.cls == kTokName && findOption(options, count, t.upper);
    // After an unknown FOO in "FOO=3 BAR=4" the cursor passes FOO, '=' and 3 and stops at BAR,
    // even if BAR is unknown too, so that it gets its own message. A word right after '=' is a
    // value and is passed over.
    if (depth == 0 && t.cls == kTokName && at_ > 0 && tokens_[at_ - 1].cls != kTokEquals &&
        (known || (!first && peek(1).cls == kTokEquals)))
      return;
    first = false;
    if (t.cls == kTokLParen) ++depth;
    else if (t.cls == kTokRParen && depth > 0) --depth;
    take();
  }
}

void StatementParser::expectEquals(const Token& keyword) {
  if (peek().cls != kTokEquals) syntax(peek(), 6, "'=' and a value after " + keyword.text, describeToken(peek()));
  take();
}

void StatementParser::parseOption(const GrammarOption& o, const Token& keyword) {
  option_ = &o;
  where_ = keyword;
  // The switch and the code are set before the value is read, so they remain set when the value
  // proves bad.
  statementSwitchSet(record_, o.flag);
  if (o.codeSlot >= 0) setNumber(o.codeSlot, o.code);
  // The slot keeps the place of its keyword in two 16-bit fields. If either number is over 65535
  // neither is stored, so that no cut-off position is ever shown.
  if (OptionSlot* s = slot(o.slot); s && keyword.line <= 65535 && keyword.column <= 65535) {
    s->line = static_cast<uint16_t>(keyword.line);
    s->column = static_cast<uint16_t>(keyword.column);
  }
  switch (o.form) {
    case GrammarForm::Switch:
      if (peek().cls == kTokEquals) {
        // A switch takes "=value" only where the grammar allows it; elsewhere the '=' is reported
        // at its own place.
        if (!o.valueOptional) syntax(peek(), 20, keyword.text);
        take();
        const GrammarChoice* c = readChoice(o, o.choices, o.choiceCount);
        applyChoice(o, *c, o.slot);
      }
      break;
    case GrammarForm::Number:
      expectEquals(keyword);
      setNumber(o.slot, readNumber(o, o.min, o.max, o.whole));
      break;
    case GrammarForm::Keyword: {
      expectEquals(keyword);
      const GrammarChoice* c = readChoice(o, o.choices, o.choiceCount);
      applyChoice(o, *c, o.slot);
      break;
    }
    case GrammarForm::KeywordList:
      expectEquals(keyword);
      if (peek().cls == kTokLParen) {
        take();
        int n = 0;
        // Values may be separated by blanks or commas. A ';' or the end of the text inside the
        // list ends the loop through the error that readChoice raises.
        while (peek().cls != kTokRParen) {
          if (peek().cls == kTokComma) {
            take();
            continue;
          }
          // The choices share one slot, which ends up with the code of the last one; their
          // switches add up.
          applyChoice(o, *readChoice(o, o.choices, o.choiceCount), o.slot);
          ++n;
        }
        if (n == 0) syntax(peek(), 6, "a value of " + optionName(o) + "=", describeToken(peek()));
        take();
      } else {
        applyChoice(o, *readChoice(o, o.choices, o.choiceCount), o.slot);
      }
      break;
    case GrammarForm::KeywordOrNumber:
      expectEquals(keyword);
      // A number goes to the second slot and a keyword to the first, so the slot that is filled
      // tells which was written.
      if (atNumber()) setNumber(o.slot2, readNumber(o, o.min, o.max, o.whole));
      else applyChoice(o, *readChoice(o, o.choices, o.choiceCount), o.slot);
      break;
    case GrammarForm::KeywordOrName: {
      expectEquals(keyword);
      const Token& t = peek();
      const GrammarChoice* match = nullptr;
      // Only a plain word is compared with the keywords. A name that is spelled like one can still
      // be given in quotes, and it is then read as a name.
      if (t.cls == kTokName)
        for (uint16_t i = 0; i < o.choiceCount && !match; ++i)
          if (grammarSpellingMatches(o.choices[i].spellings, t.upper.c_str(), static_cast<int>(t.upper.size())))
            match = &o.choices[i];
      if (match) {
        take();
        applyChoice(o, *match, o.slot);
      } else {
        readName(o, o.slot2);
      }
      break;
    }
    case GrammarForm::Name:
      expectEquals(keyword);
      readName(o, o.slot);
      break;
    case GrammarForm::TwoLevelName:
      expectEquals(keyword);
      readTwoLevelName(o);
      break;
    case GrammarForm::DataSet:
      expectEquals(keyword);
      readDataSet(o);
      break;
    case GrammarForm::DateLiteral:
      expectEquals(keyword);
      readDate(o);
      break;
    case GrammarForm::NumberList:
      expectEquals(keyword);
      readNumberList(o, o.slot, o.min, o.max, o.whole);
      break;
    case GrammarForm::Range:
      expectEquals(keyword);
      readRange(o);
      break;
    case GrammarForm::Options: {
      expectEquals(keyword);
      if (peek().cls != kTokLParen) {
        // Instead of the parentheses a bare number is accepted if the option has a slot for it,
        // and a bare keyword if it has choices.
        if (o.slot >= 0 && atNumber()) {
          setNumber(o.slot, readNumber(o, o.min, o.max, o.whole));
          break;
        }
        if (o.choiceCount > 0 && peek().cls == kTokName) {
          // Slot -1 means that the choice's code is not stored; its switch, and the argument it
          // may carry, still are.
          applyChoice(o, *readChoice(o, o.choices, o.choiceCount), -1);
          break;
        }
      }
      expect(kTokLParen, "'(' and the options");
      parseOptions(o.options, o.optionCount, true);
      expect(kTokRParen, "')'");
      break;
    }
    case GrammarForm::KeywordPair:
      expectEquals(keyword);
      if (peek().cls == kTokLParen) {
        take();
        applyChoice(o, *readChoice(o, o.choices, o.choiceCount), o.slot);
        if (peek().cls == kTokComma) take();
        // The second keyword is optional: (A,B) and (A B) fill both slots, while (A) or a bare A
        // fills just the first.
        if (peek().cls != kTokRParen) applyChoice(o, *readChoice(o, o.choices, o.choiceCount), o.slot2);
        expect(kTokRParen, "')'");
      } else {
        applyChoice(o, *readChoice(o, o.choices, o.choiceCount), o.slot);
      }
      break;
  }
  if (mode_ & kTraceSyntax) trace("SYN:   option " + optionName(o) + " at " + location(keyword));
  // Not reached after an error; parseStatement clears the option in that case.
  option_ = nullptr;
}

// The result is never null, because a word that matches no choice ends in syntax(). Callers
// dereference it directly. The bad word is not taken, so the recovery starts from it.
const GrammarChoice* StatementParser::readChoice(const GrammarOption& o, const GrammarChoice* choices,
                                                 uint16_t count) {
  const Token& t = peek();
  if (t.cls == kTokName)
    for (uint16_t i = 0; i < count; ++i)
      if (grammarSpellingMatches(choices[i].spellings, t.upper.c_str(), static_cast<int>(t.upper.size()))) {
        take();
        return &choices[i];
      }
  std::string found = t.cls == kTokName ? t.text : describeToken(t);
  syntax(t, 8, found, optionName(o) + "=", choiceNames(choices, count));
}

void StatementParser::applyChoice(const GrammarOption& o, const GrammarChoice& c, int16_t slotIndex) {
  statementSwitchSet(record_, c.flag);
  if (slotIndex >= 0) setNumber(slotIndex, c.code);
  // The argument in parentheses is optional. For a choice that takes none, a following '(' is left
  // for the caller to judge.
  if (c.argForm == GrammarForm::Switch || peek().cls != kTokLParen) return;
  // The readers name the option in their messages, so they get a copy that carries the spelling of
  // the choice: a bad argument is reported under the choice.
  GrammarOption arg = o;
  arg.spellings = c.spellings;
  switch (c.argForm) {
    case GrammarForm::Number:
      take();
      setNumber(c.argSlot, readNumber(arg, c.argMin, c.argMax, false));
      expect(kTokRParen, "')'");
      break;
    case GrammarForm::NumberList:
      // readNumberList takes the parentheses itself, so there is no take() or expect() here as in
      // the other forms.
      readNumberList(arg, c.argSlot, c.argMin, c.argMax, false);
      break;
    case GrammarForm::Options:
      take();
      parseOptions(c.options, c.optionCount, true);
      expect(kTokRParen, "')'");
      break;
    default:
      break;
  }
}

bool StatementParser::atNumber() const {
  const Token& t = peek();
  // A missing value counts as a number here, so it goes to readNumber, which refuses it by asking
  // for a number and not with the list of keywords.
  if (t.cls == kTokInteger || t.cls == kTokNumber || t.cls == kTokMissing) return true;
  // A sign alone is no number; one must follow it directly.
  if (t.cls == kTokMinus || t.cls == kTokPlus) return peek(1).cls == kTokInteger || peek(1).cls == kTokNumber;
  return false;
}

double StatementParser::readNumber(const GrammarOption& o, double min, double max, bool whole) {
  double sign = 1;
  const Token& start = peek();
  std::string text;
  if (start.cls == kTokMinus || start.cls == kTokPlus) {
    // The sign is a token of its own, so it is kept apart and put in front of the text again for
    // the messages.
    sign = start.cls == kTokMinus ? -1 : 1;
    text = start.text;
    take();
  }
  const Token& t = peek();
  if (t.cls != kTokInteger && t.cls != kTokNumber)
    syntax(t, 6, "a number for " + optionName(o) + "=", describeToken(t));
  take();
  text += t.text;
  double v = sign * t.number;
  // The test is on the value and not on the spelling: 3.0 passes as a whole number and 3.5 does
  // not.
  if (whole && v != std::floor(v)) syntax(start, 22, text, optionName(o) + "=");
  std::string rule;
  if (v < min || v > max) {
    // An end at +-1e300 stands for none: the rule names the end the value passed.
    const bool low = min > -1e300, high = max < 1e300;
    // With ends 0 and 1 the rule reads "from 0 to 1". With 1 and 1e300 a value of 0 gives "at
    // least 1", since the open end is not worth naming.
    if (low && high) rule = "it must be from " + numberText(min) + " to " + numberText(max);
    else if (v > max) rule = "it must be at most " + numberText(max);
    else rule = "it must be at least " + numberText(min);
  }
  if (!rule.empty()) syntax(start, 5, text, optionName(o) + "=", rule);
  return v;
}

void StatementParser::readNumberList(const GrammarOption& o, int16_t slotIndex, double min, double max, bool whole) {
  std::vector<double> values;
  if (peek().cls == kTokLParen) {
    take();
    while (peek().cls != kTokRParen) {
      if (peek().cls == kTokComma) {
        take();
        continue;
      }
      values.push_back(readNumber(o, min, max, whole));
    }
    take();
  } else {
    values.push_back(readNumber(o, min, max, whole));
  }
  OptionSlot* s = slot(slotIndex);
  // The numbers have been read and checked by now, so errors in them show even when the value has
  // no slot to go to.
  if (!s) return;
  // Room for one number at least: an empty list "()" then has a count of 0, is marked as given,
  // and still has an allocation behind its pointer.
  auto* array = static_cast<double*>(pool_->allocate(static_cast<int64_t>(std::max<size_t>(values.size(), 1)) * 8));
  if (!array) throw std::bad_alloc();
  std::copy(values.begin(), values.end(), array);
  s->given = 1;
  s->form = kSlotNumberList;
  s->list.count = static_cast<int32_t>(values.size());
  s->list.capacity = static_cast<int32_t>(values.size());
  s->pointer = array;
}

void StatementParser::readRange(const GrammarOption& o) {
  if (peek().cls != kTokLParen) {
    // A single number is the upper end: it goes to the second slot and the first is left as it
    // was.
    setNumber(o.slot2, readNumber(o, o.min, o.max, o.whole));
    return;
  }
  const Token open = take();
  double low = readNumber(o, o.min, o.max, o.whole);
  // The separator may be left out, so (1:12), (1,12) and (1 12) are the same range.
  if (peek().cls == kTokColon || peek().cls == kTokComma) take();
  double high = readNumber(o, o.min, o.max, o.whole);
  expect(kTokRParen, "')' after the range");
  // Equal ends are a valid range. The slots are written after this test, so a reversed range
  // stores neither end.
  if (low > high) syntax(open, 26, optionName(o) + "=(" + numberText(low) + ":" + numberText(high) + ")");
  setNumber(o.slot, low);
  setNumber(o.slot2, high);
}

void StatementParser::readName(const GrammarOption& o, int16_t slotIndex) {
  const Token& t = peek();
  if (t.cls != kTokName && t.cls != kTokString && t.cls != kTokFormat && t.cls != kTokNameLiteral)
    syntax(t, 6, "a name for " + optionName(o) + "=", describeToken(t));
  std::string text = t.text;
  // For a name the option's max is a length in characters and not a bound on a value.
  if (text.empty() || static_cast<double>(text.size()) > o.max)
    syntax(t, 21, optionName(o) + "=" + (text.empty() ? "''" : text), numberText(o.max));
  if (o.parameter == kNameOfWordCharacters) {
    // The first character must not be a digit; all of them must be letters, digits or underscores.
    // Reading text[0] relies on the empty text having been refused above.
    bool valid = !std::isdigit(static_cast<unsigned char>(text[0]));
    for (char c : text) valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!valid) syntax(t, 24, text, optionName(o) + "=");
  }
  TimeInterval interval{};
  std::string shift, multiplier, wrong;
  // A custom interval's multiplier and shift are checked whether or not an earlier step has
  // registered its name with the calendar (which then reads FOURWEEK0.1 as an interval).
  if (o.parameter == kNameOfInterval) {
    const bool custom = customIntervalNamed(session_, text, &shift, &multiplier, &wrong);
    // The calendar is asked only about names that INTERVALDS= does not list.
    if (!custom && zintParse(text.data(), static_cast<int32_t>(text.size()), &interval) != 0)
      syntax(t, 25, optionName(o) + "=" + text);
    if (!shift.empty()) syntax(t, 30, optionName(o) + "=" + text, shift, multiplier);
    if (!wrong.empty()) syntax(t, 9400, optionName(o) + "=" + text, wrong);
  }
  // Taken after the checks, so an error leaves the cursor on the name for the recovery to start
  // from.
  take();
  setText(slotIndex, text);
}

// A member name written with a hyphen (my-sales) reads as a name, a minus and more: said as
// such, with the name that works, before the data set "my" is looked for.
void StatementParser::refuseHyphenatedName(const Token& name) {
  // Must be called with the cursor right behind the name. The '-' has to touch it: "my - sales" is
  // left for the usual messages.
  if (peek().cls != kTokMinus || peek().offset != name.end) return;
  size_t end = name.end, i = at_;
  // Gathers the tokens that follow without a gap, each starting where the one before ended. A
  // blank, ';' or '=' ends the name.
  for (; i < tokens_.size() && tokens_[i].offset == end && tokens_[i].cls != kTokEnd &&
         tokens_[i].cls != kTokSemicolon && tokens_[i].cls != kTokEquals;
       ++i)
    end = tokens_[i].end;
  const Token at = name;
  at_ = i;  // the statement is read on after the whole name, not from its '-'

  // Cut from the source and not joined from tokens, so the message shows what the user typed.
  const std::string written = source_.text.substr(name.offset, end - name.offset);
  std::string file = written.substr(written.find('.') == std::string::npos || name.cls != kTokTwoLevel
                                        ? 0 : written.find('.') + 1);
  if (file.size() > 4 && upper(file.substr(file.size() - 4)) == ".CSV") file.resize(file.size() - 4);
  // For lib.my-sales.csv the file part is my-sales, the suggestion my_sales, and with the library
  // put back lib.my_sales.
  std::string fixed = file;
  for (char& c : fixed)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  const std::string library = name.cls == kTokTwoLevel ? name.text.substr(0, name.text.find('.') + 1) : "";
  syntax(at, 9401, written, fixed + ".csv for " + file + ".csv", library + fixed);
}

void StatementParser::readTwoLevelName(const GrammarOption& o) {
  const Token& t = peek();
  if (t.cls != kTokName && t.cls != kTokTwoLevel)
    syntax(t, 6, "a name or library.member for " + optionName(o) + "=", describeToken(t));
  take();
  refuseHyphenatedName(t);
  std::string library, member = t.text;
  if (t.cls == kTokTwoLevel) {
    size_t dot = t.text.find('.');
    library = t.text.substr(0, dot);
    member = t.text.substr(dot + 1);
    // Library names have a limit of 8 characters, member names one of 32.
    if (library.size() > 8) syntax(t, 18, library);
  }
  // Names are held in 32-character fields: a longer one is refused, never cut.
  if (member.size() > 32) syntax(t, 21, optionName(o) + "=" + t.text, "32");
  OptionSlot* s = slot(o.slot);
  if (!s) return;
  auto* name = static_cast<TwoLevelName*>(pool_->allocate(sizeof(TwoLevelName)));
  if (!name) throw std::bad_alloc();
  // The fields are padded with blanks and have no terminator; length tells where the name ends. A
  // name without a library leaves that field blank with length 0, and levels is then 1.
  auto fill = [](Name32& n, const std::string& text) {
    std::memset(n.text, ' ', sizeof n.text);
    std::memcpy(n.text, text.data(), std::min<size_t>(text.size(), 32));
    n.length = static_cast<uint16_t>(std::min<size_t>(text.size(), 32));
  };
  fill(name->library, library);
  fill(name->member, member);
  name->levels = library.empty() ? 1 : 2;
  s->given = 1;
  s->form = kSlotName;
  s->pointer = name;
}

void StatementParser::readDataSet(const GrammarOption& o) {
  const Token& t = peek();
  if (t.cls == kTokString) {
    // A file named as a string (DATA="dat/sales.csv"): how to name it as a data set.
    std::filesystem::path file(t.text);
    std::string member = file.stem().string(), folder = file.parent_path().string();
    // The extension is dropped only for .csv and .CSV: dat/sales.csv suggests d.sales, while
    // dat/sales.txt keeps sales.txt as the member.
    if (file.extension() != ".csv" && file.extension() != ".CSV") member = file.filename().string();
    syntax(t, 9402, optionName(o), t.text,
           "LIBRARY d \"" + (folder.empty() ? std::string(".") : folder) + "\"; before the step, then " +
               optionName(o) + "=d." + (member.empty() ? std::string("member") : member));
  }
  if (t.cls != kTokName && t.cls != kTokTwoLevel)
    syntax(t, 6, "a data set name for " + optionName(o) + "=", describeToken(t));
  Token name = take();
  refuseHyphenatedName(name);
  // The two parts are left in members because semantic() is handed the slot, the parameter and the
  // token, but not the split name.
  pendingLibrary_.clear();
  pendingMember_ = name.text;
  if (name.cls == kTokTwoLevel) {
    size_t dot = name.text.find('.');
    pendingLibrary_ = name.text.substr(0, dot);
    pendingMember_ = name.text.substr(dot + 1);
    if (pendingLibrary_.size() > 8) syntax(name, 18, pendingLibrary_);
  }
  // An output that names the step's input, or a data set another output writes, would
  // overwrite it: refused before anything is opened.
  if (o.role != DataSetRole::None) {
    // A name without a library is taken to be in WORK, so SALES and WORK.SALES are found to be the
    // same data set.
    const std::string library = upper(pendingLibrary_.empty() ? std::string("WORK") : pendingLibrary_);
    std::string shown = library + "." + upper(pendingMember_);
    // Two libraries of one folder name one file: the data set is known by its file.
    std::string key = shown;
    if (std::optional<std::filesystem::path> folder = session_.libraryPath(library)) {
      // With an error code the call does not throw. If the folder cannot be resolved, the key
      // stays the name as shown.
      std::error_code ec;
      std::filesystem::path resolved = std::filesystem::weakly_canonical(*folder, ec);
      if (!ec) key = (resolved / storage::lowerName(pendingMember_)).string();
    }
    bool writes = o.role == DataSetRole::Output;
    auto seen = namedDataSets_.find(key);
    // Two inputs may share a data set. As soon as one of the two writes, the pair is refused,
    // whichever was written first.
    if (seen != namedDataSets_.end() && (writes || seen->second.writes)) {
      std::string where = location(name), what = optionName(o) + "=" + name.text, other = seen->second.option + "=";
      if (seen->second.shown != shown) shown += " (the files of " + seen->second.shown + ")";
      // Reported here and not through syntax(), which has room for fewer texts than this message
      // needs. The status and the throw below then do what syntax() would.
      session_.issue(kMessageSet, 28, where.c_str(), what.c_str(), writes ? "writes" : "reads", shown.c_str(),
                     other.c_str(), !seen->second.writes ? "reads" : writes ? "writes too" : "writes");
      statusAtLeast(kParseStatementErrors);
      throw SyntaxError{};
    }
    if (seen == namedDataSets_.end() || writes) namedDataSets_[key] = NamedDataSet{optionName(o), writes, shown};
  }
  // An option with no semantic code of its own gets the action that opens a data set.
  semantic(o.semantic ? o.semantic : static_cast<int16_t>(kSemOpenDataSet), o.slot, o.parameter, name);
}

void StatementParser::readDate(const GrammarOption& o) {
  const Token& t = peek();
  // -2 means that no literal matched. -1 could not be used, because it is a valid entry for "no
  // slot" in the grammar.
  int16_t target = -2;
  if (t.cls == kTokDate) target = o.slot;
  else if (t.cls == kTokTime) target = o.slot2;
  else if (t.cls == kTokDateTime) target = o.slot3;
  if (target == -2)
    syntax(t, 6, "a date literal such as '01JAN2020'd for " + optionName(o) + "=", describeToken(t));
  take();
  // The type of the literal chooses the slot: a date goes to the first, a time to the second, a
  // datetime to the third. The slot that is filled tells how to read the number.
  setNumber(target, t.number);
}

// ---- semantic actions ----

int32_t StatementParser::semantic(int16_t code, int16_t slotIndex, int16_t parameter, const Token& at) {
  SemanticAction action{code, slotIndex, parameter, 0};
  state_.statement = record_;
  state_.listSlot = slotIndex;
  where_ = at;
  // Cleared before each action, so that after the call it speaks of this action alone.
  locationGiven_ = false;
  // The status and the error count are saved to see whether the action reported something. Both
  // are needed, as a status already at the error level does not rise again.
  int16_t before = state_.status;
  int errorsBefore = session_.stepCounts().errors;
  std::string near = at.text;
  bool listItem = code == kSemListStandard || code == kSemListSeries || code == kSemStandardList;
  if (listItem) {
    char text[160];
    variableItemText(&state_.item, text, sizeof text);
    near = text;
  }
  std::string what = listItem ? " item " + near : std::string();
  int32_t result;
  // Codes below kSemListStandard go to the standard actions even when the procedure has a routine
  // of its own.
  if (code >= kSemListStandard && control_->semanticRoutine) {
    auto* c = static_cast<Session::Callable*>(control_->semanticRoutine);
    result = reinterpret_cast<SemanticRoutine>(c->fn)(&state_, at.column, &action);
  } else {
    // Without the procedure's own routine its codes stand for the standard actions.
    switch (code) {
      case kSemListStandard:
      // Only the local action is changed, so the trace below still shows the code from the
      // grammar.
      case kSemListSeries: action.code = kSemStandardList; break;
      case kSemDataSetFurther:
      case kSemDataSetMain: action.code = kSemOpenDataSet; break;
      case kSemDataSetMainClause: action.code = kSemDataSetClause; break;
      default: break;
    }
    result = standardSemantics(&state_, at.column, &action, nullptr);
  }
  if (mode_ & kTraceSemantics) {
    trace("SEM: " + location(at) + " code " + std::to_string(code) + " slot " + std::to_string(slotIndex) + what +
          " -> " + std::to_string(result) + ", status " + std::to_string(state_.status));
  }
  // An error the routine reported without saying where gets the place in a second line.
  if ((state_.status > before || session_.stepCounts().errors > errorsBefore) && !locationGiven_) {
    // For a list item the second line quotes the item as a whole, such as a range, and not just
    // its first name.
    std::string where = location(at);
    session_.issue(kMessageSet, 2, where.c_str(), near.c_str());
  }
  return result;
}

}  // namespace qtx::platform
