// The host's statement parser: reads a procedure step's statements as its grammar table says
// and builds the statement records the module reads, calling the semantic routines for data
// sets and variable lists. Errors give a message with the file, line and column and raise the
// parse status; the parser goes on with the next statement so that one run reports them all.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/grammar/parse.h"
#include "platform/language/tokenizer.h"
#include "platform/session/session.h"

namespace qtx::platform {

class StatementParser {
 public:
  StatementParser(Session& session, const StatementGrammar* grammar, ParseControl* control, int32_t mode,
                  const StepSource& source);

  // Parses the step; fills the control's root and status. Returns 0, or a negative status when
  // the grammar itself is unusable.
  int32_t run();

  // For the standard semantic routine.
  Session& session() { return session_; }
  Pool* pool() { return pool_; }
  const GrammarOption* currentOption() const { return option_; }
  const std::string& pendingLibrary() const { return pendingLibrary_; }
  const std::string& pendingMember() const { return pendingMember_; }
  const Token& where() const { return where_; }
  std::string location(const Token& t) const;
  std::string location() const { return location(where_); }
  // A semantic routine that reported its error with the location says so, so that the parser
  // does not add a second line.
  void locationGiven() { locationGiven_ = true; }
  // The main input was named but could not be opened.
  void markMainInputFailed() { mainInputFailed_ = true; }
  bool mainInputFailed() const { return mainInputFailed_; }
  // Errors were reported since the current statement began.
  bool statementHasErrors() const;
  // For each variable of the current statement's list (in listSlot): whether its item was
  // preceded by the statement's item prefix (BY DESCENDING).
  const std::vector<bool>& listMarks() const { return listMarks_; }
  // Appends to a grown array of the parser's pool.
  void* grow(void* block, int64_t oldBytes, int64_t newBytes);

 private:
  struct SyntaxError {};

  bool validate(const GrammarStatement& s, const GrammarOption* options, uint16_t count, int slotCount);
  bool validateSpellings(const char* spellings);
  StatementRecord* newRecord(const GrammarStatement& s, const Token& at);
  void parseStatement(const GrammarStatement& s, StatementRecord* record, const Token& start, size_t firstToken);
  void parsePositional(const GrammarStatement& s);
  int parseVariableList(const GrammarStatement& s, int16_t slot, int16_t semantic, uint8_t kind, bool single,
                        bool stopAtParen);
  void parseVariableItem(int16_t slot, int16_t semantic);
  void parseNameList(const GrammarStatement& s);
  void parseOptions(const GrammarOption* options, uint16_t count, bool inParens);
  void parseOneOption(const GrammarOption* options, uint16_t count, bool inParens,
                      std::vector<const GrammarOption*>* seen);
  void skipToNextOption(const GrammarOption* options, uint16_t count);
  void skipToClosingParen();
  void parseOption(const GrammarOption& o, const Token& keyword);
  const GrammarOption* findOption(const GrammarOption* options, uint16_t count, const std::string& upper) const;
  // "TASK=SELECT(HOLDOUT=...)": where an option unknown at this level is one; empty when nowhere.
  std::string optionHome(const GrammarOption* options, uint16_t count, const std::string& upperName) const;
  bool isOptionKeyword(const GrammarStatement& s, const Token& t) const;
  const GrammarChoice* readChoice(const GrammarOption& o, const GrammarChoice* choices, uint16_t count);
  void applyChoice(const GrammarOption& o, const GrammarChoice& c, int16_t slot);
  double readNumber(const GrammarOption& o, double min, double max, bool whole);
  bool atNumber() const;
  void readNumberList(const GrammarOption& o, int16_t slot, double min, double max, bool whole);
  void readRange(const GrammarOption& o);
  void readName(const GrammarOption& o, int16_t slot);
  void readTwoLevelName(const GrammarOption& o);
  void readDataSet(const GrammarOption& o);
  void readDate(const GrammarOption& o);
  void expect(TokenClass cls, const char* what);
  void expectEquals(const Token& keyword);
  void refuseHyphenatedName(const Token& name);
  [[noreturn]] void syntax(const Token& at, int number, const std::string& a, const std::string& b = {},
                           const std::string& c = {});
  void statusAtLeast(int16_t status);
  void skipStatement();
  int32_t semantic(int16_t code, int16_t slot, int16_t parameter, const Token& at);

  OptionSlot* slot(int16_t n);
  void setNumber(int16_t n, double v);
  void setText(int16_t n, const std::string& text);
  std::string optionName(const GrammarOption& o) const;
  std::string choiceNames(const GrammarChoice* choices, uint16_t count) const;

  const Token& peek(size_t ahead = 0) const;
  const Token& take();
  void trace(const std::string& line);

  Session& session_;
  const StatementGrammar* grammar_;
  const GrammarTable* table_ = nullptr;
  ParseControl* control_;
  int32_t mode_;
  const StepSource& source_;
  Pool* pool_ = nullptr;
  std::vector<Token> tokens_;
  size_t at_ = 0;
  ParseState state_{};
  StatementRecord* procedure_ = nullptr;
  StatementRecord* last_ = nullptr;
  StatementRecord* record_ = nullptr;
  const GrammarStatement* statement_ = nullptr;
  const GrammarOption* option_ = nullptr;
  std::string pendingLibrary_;
  std::string pendingMember_;
  // The data sets the step's options name so far ("LIB.MEMBER"): the option and whether it writes.
  struct NamedDataSet {
    std::string option;
    bool writes;
    std::string shown;  // LIB.MEMBER as first named
  };
  std::map<std::string, NamedDataSet> namedDataSets_;
  std::string itemFirst_;
  Token where_;
  bool locationGiven_ = false;
  bool mainInputFailed_ = false;
  std::vector<bool> listMarks_;
  int16_t statementStatus_ = 0;
  int statementErrors_ = 0;
  bool semicolonMissing_ = false;  // the last syntax error: a statement keyword where ';' belonged
};

// The parser running for a parse state (null when the state is not the host parser's).
StatementParser* parserOf(ParseState* state);

}  // namespace qtx::platform
