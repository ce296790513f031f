/*
 * Compiles the text of a small numeric function to a tree and runs that tree on arrays of the
 * caller. compileUserFunction lexes the text, parses the header and the body, lists the names that
 * are given values, and then replaces names by slots. userFunctionRun walks the tree on a fresh
 * Machine, so scalars and local arrays last for one call. Compile errors are thrown as
 * ProgramError, while errors of a run come back as false with a text. Compiled functions can be
 * kept in a library under their upper-case names.
 */
#include "platform/language/userfunc.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "numeric/basics.h"
#include "platform/language/program.h"

namespace qtx::platform {

namespace {

double missing() { return kMissing; }
// An infinity or another not-a-number in the data counts as missing too. Arithmetic passes its
// results through finiteOrMissing, so an overflow turns into the same missing value as a gap in
// the data.
bool isMissing(double x) { return !std::isfinite(x); }
double finiteOrMissing(double x) { return std::isfinite(x) ? x : missing(); }

// ---- tokens ----

enum class Tok { Name, Number, Missing, Op, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // names upper-cased; operators as written
  double number = 0;
  int line = 0, column = 0;
};

// Positions start at the place of the function in its file, so messages point into the whole
// program rather than into the function's text. run() is meant for one call, as it leaves pos_ at
// the end. The parser goes on using the lexer for where() and nameAsWritten_, so the lexer must
// outlive it.
class Lexer {
 public:
  Lexer(const std::string& text, const SourceLocation& start)
      : text_(text), file_(start.file), line_(start.line > 0 ? start.line : 1), column_(start.column > 0 ? start.column : 1) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skip();
      Token t;
      t.line = line_;
      t.column = column_;
      if (pos_ >= text_.size()) {
        out.push_back(t);
        return out;
      }
      char c = text_[pos_];
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t b = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
          advance();
        t.kind = Tok::Name;
        t.text = upper(text_.substr(b, pos_ - b));
        t.number = static_cast<double>(pos_ - b);
        nameAsWritten_.push_back(text_.substr(b, pos_ - b));
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
        size_t b = pos_;
        while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.')) advance();
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
          size_t save = pos_;
          advance();
          if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) advance();
          if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) advance();
          } else {
            pos_ = save;
          }
        }
        // The whole text must convert: 1.2.3 is gathered as one piece above, from_chars stops at
        // the second period, and the number is refused. from_chars also reports a value out of
        // range as an error and does not depend on the locale.
        std::string s = text_.substr(b, pos_ - b);
        double v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
          throw ProgramError(where(t), "\"" + s + "\" is not a usable number");
        t.kind = Tok::Number;
        t.text = s;
        t.number = v;
      } else if (c == '.') {
        advance();
        t.kind = Tok::Missing;
        t.text = ".";
      } else {
        static const char* const two[] = {"<=", ">=", "<>", "**"};
        t.kind = Tok::Op;
        // Two-character operators are tried before single ones, or <= would be read as < followed
        // by =.
        for (const char* op : two)
          if (text_.compare(pos_, 2, op) == 0) t.text = op;
        if (t.text.empty()) {
          if (!std::strchr("+-*/^()[],;=<>", c))
            throw ProgramError(where(t), std::string("the character \"") + c + "\" has no meaning in a function");
          t.text = std::string(1, c);
        }
        // Advance by the operator as written before ** is renamed to ^; the other way round, the
        // second star would be read again.
        for (size_t i = 0; i < t.text.size(); ++i) advance();
        if (t.text == "**") t.text = "^";
      }
      out.push_back(t);
    }
  }

  SourceLocation where(const Token& t) const { return SourceLocation{file_, t.line, t.column}; }
  std::vector<std::string> nameAsWritten_;

 private:
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }
  void skip() {
    while (pos_ < text_.size()) {
      if (text_.compare(pos_, 2, "/*") == 0) {
        SourceLocation at{file_, line_, column_};
        size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string::npos) throw ProgramError(at, "unterminated comment");
        while (pos_ < end + 2) advance();
      } else if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        advance();
      } else {
        break;
      }
    }
  }

  const std::string& text_;
  std::string file_;
  size_t pos_ = 0;
  int line_, column_;
};

// ---- the tree ----

enum class Op {
  Number, Missing, Scalar, Element, Call, Neg, Not, Add, Sub, Mul, Div, Pow, Eq, Ne, Lt, Le, Gt, Ge, And, Or,
};

enum class Builtin { Abs, Sqrt, Exp, Log, Floor, Ceil, Round, Mod, Min, Max, IsMissing, Dim, N, Sum, Mean };

// A node of an expression. kids hold the operands in written order: two for a binary operation,
// one for Neg and Not, the index for an element, the arguments for a call. resolveExpr turns name
// into slot, and the Machine uses the name just for messages.
struct Expr {
  Op op;
  int depth = 1;          // of the tree below and with this node
  double number = 0;
  int slot = -1;          // scalar or array slot
  Builtin builtin{};
  int line = 0, column = 0;
  std::vector<std::unique_ptr<Expr>> kids;
  std::string name;       // for resolution and messages
};

enum class StmtKind { Assign, AssignElement, If, For, While, Array, Return };

// Which members are filled depends on kind. index is the element index of an assignment or the
// size in ARRAY; value is the right-hand side or the start of a FOR; a null by means a step of 1.
// An IF with one more block than conditions has an ELSE, and a FOR has no conditions and its body
// in blocks[0].
struct Stmt {
  StmtKind kind;
  int line = 0, column = 0;
  int slot = -1;
  std::string name;
  std::unique_ptr<Expr> index, value, to, by;
  std::vector<std::unique_ptr<Expr>> conditions;           // IF and ELSEIF conditions, WHILE's
  std::vector<std::vector<std::unique_ptr<Stmt>>> blocks;  // one per condition, then ELSE's
};

const std::map<std::string, std::pair<Builtin, int>>& builtins() {
  // name -> (builtin, argument count; -1 one or more)
  static const std::map<std::string, std::pair<Builtin, int>> table = {
      {"ABS", {Builtin::Abs, 1}},     {"SQRT", {Builtin::Sqrt, 1}},  {"EXP", {Builtin::Exp, 1}},
      {"LOG", {Builtin::Log, 1}},     {"FLOOR", {Builtin::Floor, 1}}, {"CEIL", {Builtin::Ceil, 1}},
      {"ROUND", {Builtin::Round, 1}}, {"MOD", {Builtin::Mod, 2}},    {"MIN", {Builtin::Min, -1}},
      {"MAX", {Builtin::Max, -1}},    {"MISSING", {Builtin::IsMissing, 1}}, {"DIM", {Builtin::Dim, 1}},
      {"N", {Builtin::N, 1}},         {"SUM", {Builtin::Sum, 1}},    {"MEAN", {Builtin::Mean, 1}},
  };
  return table;
}
bool arrayBuiltin(Builtin b) { return b == Builtin::Dim || b == Builtin::N || b == Builtin::Sum || b == Builtin::Mean; }

// Compares with upper-case words, as the lexer delivers them. The names of the builtins are not in
// the list: a variable may be called MIN, and primary() tells it from the function by the
// parenthesis that follows.
bool reserved(const std::string& w) {
  static const char* const words[] = {"IF", "ELSEIF", "ELSE", "ENDIF", "FOR", "TO", "BY", "ENDFOR", "WHILE",
                                      "ENDWHILE", "ARRAY", "RETURN", "AND", "OR", "NOT", "FUNCTION", "ENDFUNCTION"};
  for (const char* r : words)
    if (w == r) return true;
  return false;
}

}  // namespace

// A compiled function. Slots are positions in scalars and arrays, and parameterSlot runs parallel
// to parameters. For F(A, X[*], B) scalars begins with A, B, arrays with X, and parameterSlot is
// 0, 0, 1. The tree holds no run-time values, so the same function can be run again with new
// arguments.
struct UserFunction {
  std::string name;
  std::string declaration;
  SourceLocation place;
  std::vector<UserFunctionParameter> parameters;
  std::vector<std::string> scalars;   // slot -> name (parameters' scalars first)
  std::vector<std::string> arrays;    // slot -> name (array parameters first)
  std::vector<int> parameterSlot;     // per parameter: its scalar or array slot
  std::vector<std::unique_ptr<Stmt>> body;
};

namespace {

// Recursive descent over the tokens, writing into the function it is given. The calls must come in
// the order header, body, declareAll, resolve, since a later one relies on what the earlier ones
// stored. A syntax or name error is thrown as ProgramError and leaves the function half built.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const Lexer& lexer, UserFunction* f) : t_(std::move(tokens)), lexer_(lexer), f_(f) {}

  void header() {
    const Token& n = peek();
    if (n.kind != Tok::Name) fail(n, "FUNCTION needs a name");
    Token nameToken = take();
    std::string written = lexer_.nameAsWritten_.empty() ? nameToken.text : lexer_.nameAsWritten_[0];
    if (nameToken.text.size() > 32) fail(nameToken, "the function name " + shownText(nameToken.text) + " is longer than 32 characters");
    if (reserved(nameToken.text) || builtins().count(nameToken.text))
      fail(nameToken, nameToken.text + " is a word of the function language and cannot name a function");
    f_->name = nameToken.text;
    // The declaration is rebuilt in a uniform form while the arguments are read: scale( x , y[*] )
    // gives scale(X, Y[*]), with the function's name as written and the arguments in upper case.
    f_->declaration = written + "(";
    expect("(", "'(' after the function name");
    if (!isOp(")")) {
      for (;;) {
        const Token& p = peek();
        if (p.kind != Tok::Name) fail(p, "expected an argument name");
        Token pt = take();
        if (reserved(pt.text) || builtins().count(pt.text)) fail(pt, pt.text + " cannot name an argument");
        if (pt.text.size() > 32) fail(pt, "the argument name " + shownText(pt.text) + " is longer than 32 characters");
        for (const auto& q : f_->parameters)
          if (upper(q.name) == pt.text) fail(pt, "the argument " + pt.text + " is named twice");
        if (f_->parameters.size() == 7) fail(pt, "a function takes at most 7 arguments");
        bool array = false;
        if (isOp("[")) {
          take();
          expect("*", "'*' in the array argument " + pt.text + "[*]");
          expect("]", "']'");
          array = true;
        }
        f_->parameters.push_back({pt.text, array});
        if (array) {
          f_->parameterSlot.push_back(static_cast<int>(f_->arrays.size()));
          f_->arrays.push_back(pt.text);
        } else {
          f_->parameterSlot.push_back(static_cast<int>(f_->scalars.size()));
          f_->scalars.push_back(pt.text);
        }
        f_->declaration += (f_->parameters.size() > 1 ? ", " : "") + pt.text + (array ? "[*]" : "");
        if (isOp(",")) {
          take();
          continue;
        }
        break;
      }
    }
    expect(")", "')' or ',' in the argument list");
    expect(";", "';' after the argument list");
    f_->declaration += ")";
  }

  void body() {
    while (peek().kind != Tok::End) f_->body.push_back(statement());
  }

  // Names are resolved after the whole body is read: a scalar exists when it is an argument or
  // assigned somewhere, an array when it is an argument declared [*] or made by ARRAY.
  void resolve() {
    for (auto& s : f_->body) resolveStmt(*s);
  }
  // Collects names by their place in the text, not by the flow at run time, and goes into nested
  // blocks. A scalar assigned in just one branch thus exists in the whole function and is missing
  // until it is given a value. When a name is used both as a scalar and in ARRAY, the later of the
  // two is refused.
  void declareStmt(Stmt& s) {
    if (s.kind == StmtKind::Array) declareArray(s);
    else if (s.kind == StmtKind::Assign || s.kind == StmtKind::For) declareScalar(s);
    for (auto& block : s.blocks)
      for (auto& inner : block) declareStmt(*inner);
  }
  void declareAll() {
    for (auto& s : f_->body) declareStmt(*s);
  }

 private:
  [[noreturn]] void fail(const Token& t, const std::string& what) { throw ProgramError(lexer_.where(t), what); }
  [[noreturn]] void failAt(int line, int column, const std::string& what) {
    Token t;
    t.line = line;
    t.column = column;
    fail(t, what);
  }
  const Token& peek() const { return t_[i_]; }
  Token take() {
    Token t = t_[i_];
    if (t_[i_].kind != Tok::End) ++i_;
    return t;
  }
  bool isOp(const char* op) const { return peek().kind == Tok::Op && peek().text == op; }
  bool isWord(const char* w) const { return peek().kind == Tok::Name && peek().text == w; }
  std::string describe(const Token& t) const {
    if (t.kind == Tok::End) return "the end of the function";
    return "\"" + t.text + "\"";
  }
  void expect(const char* op, const std::string& what) {
    if (!isOp(op)) fail(peek(), "expected " + what + " but found " + describe(peek()));
    take();
  }
  void expectWord(const char* w, const std::string& what) {
    if (!isWord(w)) fail(peek(), "expected " + what + " but found " + describe(peek()));
    take();
  }

  // Reads statements up to one of the enders and leaves that word for the caller. It also stops at
  // the end of the text, so the caller can report the missing ENDIF or ENDFOR at the statement
  // that opened the block.
  std::vector<std::unique_ptr<Stmt>> block(std::initializer_list<const char*> enders) {
    std::vector<std::unique_ptr<Stmt>> out;
    for (;;) {
      if (peek().kind == Tok::End) return out;
      for (const char* e : enders)
        if (isWord(e)) return out;
      out.push_back(statement());
    }
  }

  std::unique_ptr<Stmt> statement() {
    Token first = peek();
    Nesting guard(this, first);
    auto s = std::make_unique<Stmt>();
    s->line = first.line;
    s->column = first.column;
    if (first.kind != Tok::Name) fail(first, "expected a statement but found " + describe(first));
    const std::string& w = first.text;
    if (w == "IF") {
      take();
      s->kind = StmtKind::If;
      s->conditions.push_back(expression());
      expect(";", "';' after the IF condition");
      s->blocks.push_back(block({"ELSEIF", "ELSE", "ENDIF"}));
      while (isWord("ELSEIF")) {
        take();
        s->conditions.push_back(expression());
        expect(";", "';' after the ELSEIF condition");
        s->blocks.push_back(block({"ELSEIF", "ELSE", "ENDIF"}));
      }
      if (isWord("ELSE")) {
        take();
        expect(";", "';' after ELSE");
        s->blocks.push_back(block({"ENDIF"}));
      }
      if (!isWord("ENDIF")) fail(first, "this IF has no ENDIF");
      take();
      expect(";", "';' after ENDIF");
    } else if (w == "FOR") {
      take();
      s->kind = StmtKind::For;
      const Token& v = peek();
      if (v.kind != Tok::Name || reserved(v.text)) fail(v, "expected the loop variable after FOR");
      s->name = take().text;
      expect("=", "'=' after the loop variable");
      s->value = expression();
      expectWord("TO", "TO");
      s->to = expression();
      if (isWord("BY")) {
        take();
        s->by = expression();
      }
      expect(";", "';' after the FOR statement");
      s->blocks.push_back(block({"ENDFOR"}));
      if (!isWord("ENDFOR")) fail(first, "this FOR has no ENDFOR");
      take();
      expect(";", "';' after ENDFOR");
    } else if (w == "WHILE") {
      take();
      s->kind = StmtKind::While;
      s->conditions.push_back(expression());
      expect(";", "';' after the WHILE condition");
      s->blocks.push_back(block({"ENDWHILE"}));
      if (!isWord("ENDWHILE")) fail(first, "this WHILE has no ENDWHILE");
      take();
      expect(";", "';' after ENDWHILE");
    } else if (w == "ARRAY") {
      take();
      s->kind = StmtKind::Array;
      const Token& v = peek();
      if (v.kind != Tok::Name || reserved(v.text) || builtins().count(v.text)) fail(v, "expected an array name after ARRAY");
      s->name = take().text;
      expect("[", "'[' and the number of elements");
      s->index = expression();
      expect("]", "']'");
      expect(";", "';' after the ARRAY statement");
    } else if (w == "RETURN") {
      take();
      s->kind = StmtKind::Return;
      expect(";", "';' after RETURN");
    } else if (reserved(w)) {
      fail(first, w + " is not expected here");
    } else {
      take();
      s->name = w;
      if (isOp("[")) {
        take();
        s->kind = StmtKind::AssignElement;
        s->index = expression();
        expect("]", "']'");
      } else {
        s->kind = StmtKind::Assign;
      }
      expect("=", "'=' in the assignment to " + w);
      s->value = expression();
      expect(";", "';' at the end of the statement");
    }
    return s;
  }

  std::unique_ptr<Expr> node(Op op, const Token& at) {
    auto e = std::make_unique<Expr>();
    e->op = op;
    e->line = at.line;
    e->column = at.column;
    return e;
  }
  std::unique_ptr<Expr> binary(Op op, const Token& at, std::unique_ptr<Expr> a, std::unique_ptr<Expr> b) {
    auto e = node(op, at);
    e->kids.push_back(std::move(a));
    e->kids.push_back(std::move(b));
    return deep(std::move(e), at);
  }
  // Trees are walked recursively when they run: their depth is bounded, whatever the text.
  std::unique_ptr<Expr> deep(std::unique_ptr<Expr> e, const Token& at) {
    // A leaf has depth 1 and a node one more than its deepest child. A chain such as 1+1+1 is
    // built by a loop, without nesting in the parser, yet its tree grows to the left: 999
    // additions give a depth of 1000 and pass, one more is refused.
    for (const auto& k : e->kids)
      if (k->depth + 1 > e->depth) e->depth = k->depth + 1;
    if (e->depth > kMostDepth) fail(at, "the expression is nested more than " + std::to_string(kMostDepth) + " deep");
    return e;
  }
  // Counts the open statements, parentheses and operators that call back into the parser, for as
  // long as the guard lives. This bounds the parser's own recursion, which goes down before deep()
  // can see a finished tree.
  struct Nesting {
    Nesting(Parser* p, const Token& at) : p(p) {
      if (++p->nesting_ > kMostNesting)
        p->fail(at, "statements or parentheses are nested more than " + std::to_string(kMostNesting) + " deep");
    }
    ~Nesting() { --p->nesting_; }
    Parser* p;
  };

  // One method per level of precedence, from loosest to tightest: OR, AND, NOT, comparison, + and
  // -, * and /, sign, power, primary. A level calls the next one for its operands, and the loops
  // group equal operators from the left, so 10-4-3 is 3.
  std::unique_ptr<Expr> expression() { return orExpr(); }
  std::unique_ptr<Expr> orExpr() {
    auto a = andExpr();
    while (isWord("OR")) {
      Token t = take();
      a = binary(Op::Or, t, std::move(a), andExpr());
    }
    return a;
  }
  std::unique_ptr<Expr> andExpr() {
    auto a = notExpr();
    while (isWord("AND")) {
      Token t = take();
      a = binary(Op::And, t, std::move(a), notExpr());
    }
    return a;
  }
  // NOT is looser than a comparison: NOT X = 1 means NOT (X = 1).
  std::unique_ptr<Expr> notExpr() {
    if (isWord("NOT")) {
      Token t = take();
      Nesting guard(this, t);
      auto e = node(Op::Not, t);
      e->kids.push_back(notExpr());
      return deep(std::move(e), t);
    }
    return comparison();
  }
  // Takes at most one comparison, so 1 < X < 5 ends in a syntax error at the second sign; it has
  // to be written with AND.
  std::unique_ptr<Expr> comparison() {
    auto a = additive();
    static const std::pair<const char*, Op> ops[] = {{"=", Op::Eq}, {"<>", Op::Ne}, {"<", Op::Lt},
                                                     {"<=", Op::Le}, {">", Op::Gt},  {">=", Op::Ge}};
    for (const auto& [text, op] : ops) {
      if (isOp(text)) {
        Token t = take();
        return binary(op, t, std::move(a), additive());
      }
    }
    return a;
  }
  std::unique_ptr<Expr> additive() {
    auto a = multiplicative();
    while (isOp("+") || isOp("-")) {
      Token t = take();
      a = binary(t.text == "+" ? Op::Add : Op::Sub, t, std::move(a), multiplicative());
    }
    return a;
  }
  std::unique_ptr<Expr> multiplicative() {
    auto a = unary();
    while (isOp("*") || isOp("/")) {
      Token t = take();
      a = binary(t.text == "*" ? Op::Mul : Op::Div, t, std::move(a), unary());
    }
    return a;
  }
  // The sign is looser than the power, so -2^2 is -(2^2) = -4. A plus sign leaves no node in the
  // tree.
  std::unique_ptr<Expr> unary() {
    if (isOp("-") || isOp("+")) {
      Token t = take();
      Nesting guard(this, t);
      auto operand = unary();
      if (t.text == "+") return operand;
      auto e = node(Op::Neg, t);
      e->kids.push_back(std::move(operand));
      return deep(std::move(e), t);
    }
    return power();
  }
  std::unique_ptr<Expr> power() {
    auto a = primary();
    if (isOp("^")) {
      Token t = take();
      Nesting guard(this, t);
      // The exponent is read by unary(), so a sign is accepted there: 2^-1 is 0.5.
      return binary(Op::Pow, t, std::move(a), unary());  // right-associative: 2^3^2 = 2^9
    }
    return a;
  }
  std::unique_ptr<Expr> primary() {
    Token t = peek();
    if (t.kind == Tok::Number) {
      take();
      auto e = node(Op::Number, t);
      e->number = t.number;
      return e;
    }
    if (t.kind == Tok::Missing) {
      take();
      return node(Op::Missing, t);
    }
    if (isOp("(")) {
      Nesting guard(this, take());
      auto e = expression();
      expect(")", "')'");
      return e;
    }
    if (t.kind == Tok::Name && !reserved(t.text)) {
      take();
      if (isOp("(")) {
        // The lookup covers the builtins alone, so a function cannot call itself or another user
        // function.
        auto b = builtins().find(t.text);
        if (b == builtins().end()) fail(t, "unknown function " + t.text);
        Nesting guard(this, take());
        auto e = node(Op::Call, t);
        e->builtin = b->second.first;
        e->name = t.text;
        if (!isOp(")")) {
          for (;;) {
            if (arrayBuiltin(e->builtin)) {
              const Token& a = peek();
              if (a.kind != Tok::Name) fail(a, t.text + " takes the name of an array");
              auto arg = node(Op::Element, a);  // an array name; resolved to its slot
              arg->name = take().text;
              arg->number = 1;                   // marks a whole array
              e->kids.push_back(std::move(arg));
            } else {
              e->kids.push_back(expression());
            }
            if (!isOp(",")) break;
            take();
          }
        }
        expect(")", "')' after the arguments of " + t.text);
        e = deep(std::move(e), t);
        int want = b->second.second;
        int have = static_cast<int>(e->kids.size());
        if ((want < 0 && have < 1) || (want >= 0 && have != want))
          fail(t, t.text + " takes " + (want < 0 ? std::string("one or more arguments") : std::to_string(want) +
                                                     (want == 1 ? " argument" : " arguments")));
        return e;
      }
      if (isOp("[")) {
        Nesting guard(this, take());
        auto e = node(Op::Element, t);
        e->name = t.text;
        e->kids.push_back(expression());
        expect("]", "']'");
        return deep(std::move(e), t);
      }
      auto e = node(Op::Scalar, t);
      e->name = t.text;
      return e;
    }
    fail(t, "expected a number, a name or '(' but found " + describe(t));
  }

  int findIn(const std::vector<std::string>& v, const std::string& name) const {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == name) return static_cast<int>(i);
    return -1;
  }
  void declareScalar(Stmt& s) {
    if (findIn(f_->arrays, s.name) >= 0)
      failAt(s.line, s.column, s.name + " is an array: assign to its elements, as in " + s.name + "[i] = ...");
    if (findIn(f_->scalars, s.name) < 0) f_->scalars.push_back(s.name);
  }
  // Several ARRAY statements may name the same array; they share one slot and resize it at run
  // time. An array argument is refused, since ARRAY would put a local array in place of the
  // caller's data. A scalar argument is caught by the first test.
  void declareArray(Stmt& s) {
    if (findIn(f_->scalars, s.name) >= 0) failAt(s.line, s.column, s.name + " is already a number, not an array");
    for (size_t p = 0; p < f_->parameters.size(); ++p)
      if (upper(f_->parameters[p].name) == s.name) failAt(s.line, s.column, s.name + " is an argument of the function");
    if (findIn(f_->arrays, s.name) < 0) f_->arrays.push_back(s.name);
  }

  [[noreturn]] void notAnArray(int line, int column, const std::string& name) {
    if (findIn(f_->scalars, name) >= 0) failAt(line, column, name + " is a number, not an array");
    failAt(line, column, "unknown array " + name + ": it is neither an argument declared " + name +
                             "[*] nor made by ARRAY");
  }
  void resolveExpr(Expr& e) {
    if (e.op == Op::Scalar) {
      e.slot = findIn(f_->scalars, e.name);
      if (e.slot < 0) {
        if (findIn(f_->arrays, e.name) >= 0)
          failAt(e.line, e.column, e.name + " is an array: use one element, as in " + e.name + "[i]");
        failAt(e.line, e.column, "unknown name " + e.name + ": it is neither an argument nor given a value");
      }
    } else if (e.op == Op::Element) {
      e.slot = findIn(f_->arrays, e.name);
      if (e.slot < 0) notAnArray(e.line, e.column, e.name);
    }
    for (auto& k : e.kids) resolveExpr(*k);
  }
  void resolveStmt(Stmt& s) {
    switch (s.kind) {
      case StmtKind::Assign:
      case StmtKind::For:
        // declareAll() has listed this name, so the search succeeds; the same holds for ARRAY
        // below. An element assignment declares nothing and therefore needs its check.
        s.slot = findIn(f_->scalars, s.name);
        break;
      case StmtKind::AssignElement:
        s.slot = findIn(f_->arrays, s.name);
        if (s.slot < 0) notAnArray(s.line, s.column, s.name);
        break;
      case StmtKind::Array:
        s.slot = findIn(f_->arrays, s.name);
        break;
      default:
        break;
    }
    for (Expr* e : {s.index.get(), s.value.get(), s.to.get(), s.by.get()})
      if (e) resolveExpr(*e);
    for (auto& c : s.conditions) resolveExpr(*c);
    for (auto& block : s.blocks)
      for (auto& inner : block) resolveStmt(*inner);
  }

  static constexpr int kMostDepth = 1000;
  static constexpr int kMostNesting = 200;
  std::vector<Token> t_;
  size_t i_ = 0;
  int nesting_ = 0;
  const Lexer& lexer_;
  UserFunction* f_;
};

// ---- evaluation ----

struct Failure {
  int line, column;
  std::string what;
};

// data points either to the caller's memory, for a bound argument, or into local, for an array
// made by ARRAY. With count 0 data may be null; indexOf() refuses an index into such an array
// before data is used.
struct ArrayValue {
  double* data = nullptr;
  int64_t count = 0;
  bool readOnly = false;
  std::vector<double> local;
};

// The state of a single call: scalars start as missing and arrays as empty. The function is held
// by reference and not changed. The step limit stops a loop that would not end by itself.
class Machine {
 public:
  Machine(const UserFunction& f, int64_t stepLimit) : f_(f), stepLimit_(stepLimit) {
    scalars_.assign(f.scalars.size(), missing());
    arrays_.resize(f.arrays.size());
  }

  // Connects array arguments to the caller's memory without copying, so assignments to elements go
  // straight into it. An array argument that is absent, null or empty leaves an array of 0
  // elements: DIM gives 0 and an index fails.
  void bind(const std::vector<UserFunctionArgument>& arguments) {
    for (size_t p = 0; p < f_.parameters.size(); ++p) {
      if (!f_.parameters[p].array) continue;
      ArrayValue& a = arrays_[static_cast<size_t>(f_.parameterSlot[p])];
      if (p < arguments.size() && arguments[p].data && arguments[p].count > 0) {
        a.data = arguments[p].data;
        a.count = arguments[p].count;
        a.readOnly = arguments[p].readOnly;
      }
    }
  }

  bool run(std::string* error) {
    // RETURN can stand deep inside nested blocks; as an exception it leaves them in one go and
    // counts as success, like reaching the end of the body.
    try {
      exec(f_.body);
    } catch (const Returned&) {
    } catch (const Failure& failure) {
      if (error)
        *error = "function " + f_.name + " at " + SourceLocation{f_.place.file, failure.line, failure.column}.describe() +
                 ": " + failure.what;
      return false;
    }
    return true;
  }

 private:
  struct Returned {};

  [[noreturn]] void fail(int line, int column, const std::string& what) { throw Failure{line, column, what}; }

  // A statement costs a step and a step for each operation its expressions evaluated, so that a
  // statement of thousands of operations in a loop meets the limit as its work does.
  void step(int line, int column) {
    // The operations are charged with the next step. After X = A + B; the count is 3, for the sum
    // and its two operands, so the step that follows costs 4.
    const int64_t operations = operations_;
    operations_ = 0;
    charge(line, column, 1 + operations);
  }

  // A statement that goes over many elements costs a step per element, so that the limit and
  // the interrupt polls follow the work, not only the statements.
  void charge(int line, int column, int64_t steps) {
    const int64_t before = steps_;
    // The test subtracts rather than adds, so a huge count cannot overflow the sum. With a limit
    // of 100 and 90 used, 10 more gives 100 and passes; 11 more sets 101 and fails.
    steps_ = steps > stepLimit_ - steps_ ? stepLimit_ + 1 : steps_ + steps;
    if (steps_ > stepLimit_)
      fail(line, column, "the function ran more than " + std::to_string(stepLimit_) + " steps and was stopped");
    // Polls when the total crosses a multiple of 2^20, that is 1048576 steps. Comparing the
    // shifted values also catches a charge that jumps over the multiple, which a test of the
    // remainder would miss.
    if ((before >> 20) != (steps_ >> 20) && Session::current()) Session::current()->pollInterrupt();
  }

  static std::string show(double x) {
    if (isMissing(x)) return ".";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
  }

  // Turns a 1-based index into an offset: 3 gives 2. The range is tested on the double, before the
  // cast, since converting a value that int64_t cannot hold is undefined.
  int64_t indexOf(const Expr& e, const ArrayValue& a, const std::string& name, double x) {
    if (isMissing(x)) fail(e.line, e.column, "the index of " + name + " is missing");
    if (x != std::floor(x)) fail(e.line, e.column, "the index " + show(x) + " of " + name + " is not a whole number");
    if (x < 1 || x > static_cast<double>(a.count))
      fail(e.line, e.column, "the index " + show(x) + " is outside " + name + "[1:" + std::to_string(a.count) + "]");
    return static_cast<int64_t>(x) - 1;
  }

  // Missing counts as false, so an IF whose condition is missing goes on to its next branch, and
  // NOT of a missing value is 1.
  bool truth(double x) { return !isMissing(x) && x != 0; }

  void exec(const std::vector<std::unique_ptr<Stmt>>& block) {
    for (const auto& s : block) exec(*s);
  }

  void exec(const Stmt& s) {
    step(s.line, s.column);
    switch (s.kind) {
      case StmtKind::Assign:
        scalars_[static_cast<size_t>(s.slot)] = eval(*s.value);
        break;
      case StmtKind::AssignElement: {
        ArrayValue& a = arrays_[static_cast<size_t>(s.slot)];
        // The index is evaluated and checked before the right-hand side. An expression cannot
        // resize an array, so the offset still fits when the value is stored.
        int64_t i = indexOf(*s.index, a, s.name, eval(*s.index));
        if (a.readOnly) fail(s.line, s.column, s.name + " holds the series itself and cannot be changed");
        a.data[i] = eval(*s.value);
        break;
      }
      case StmtKind::If:
        for (size_t c = 0; c < s.conditions.size(); ++c) {
          if (truth(eval(*s.conditions[c]))) {
            exec(s.blocks[c]);
            return;
          }
        }
        if (s.blocks.size() > s.conditions.size()) exec(s.blocks.back());
        break;
      case StmtKind::While:
        while (truth(eval(*s.conditions[0]))) {
          exec(s.blocks[0]);
          // Charged for a further round, so that a loop with an empty body reaches the limit too.
          step(s.line, s.column);
        }
        break;
      case StmtKind::For: {
        double from = eval(*s.value), to = eval(*s.to), by = s.by ? eval(*s.by) : 1.0;
        if (isMissing(from) || isMissing(to) || isMissing(by))
          fail(s.line, s.column, "the FOR loop's start, end or step is missing");
        if (by == 0) fail(s.line, s.column, "the FOR loop's step is 0");
        double& v = scalars_[static_cast<size_t>(s.slot)];
        for (int64_t k = 0;; ++k) {
          // Computed from the round number and not by adding to v, so rounding errors do not build
          // up, and an assignment to the loop variable in the body does not alter the number of
          // rounds. With 0 TO 1 BY 0.1, k = 10 gives exactly 1.
          double x = from + static_cast<double>(k) * by;
          // The test comes before v is set: after the loop the variable holds what the last round
          // left, or its old value if there was no round. A negative step counts down.
          if (!std::isfinite(x) || (by > 0 ? x > to : x < to)) break;
          v = x;
          exec(s.blocks[0]);
          step(s.line, s.column);
        }
        break;
      }
      case StmtKind::Array: {
        double n = eval(*s.index);
        ArrayValue& a = arrays_[static_cast<size_t>(s.slot)];
        if (isMissing(n) || n != std::floor(n) || n < 0)
          fail(s.line, s.column, "ARRAY " + s.name + " needs a whole number of elements, not " + show(n));
        // The size this array had is taken out first, because the new one replaces it. With A of
        // 10 and B of 5 elements, ARRAY A[20] finds 5 held elsewhere and ends with 25 in total.
        int64_t held = localElements_ - static_cast<int64_t>(a.local.size());
        if (n > static_cast<double>(kUserFunctionLocalLimit - held))
          fail(s.line, s.column, "ARRAY " + s.name + "[" + show(n) + "] would take the function's local arrays above " +
                                     std::to_string(kUserFunctionLocalLimit) + " elements");
        charge(s.line, s.column, static_cast<int64_t>(n));
        // A repeated ARRAY starts again with missing values. assign() may move the storage, so
        // data has to be taken after it.
        a.local.assign(static_cast<size_t>(n), missing());
        a.data = a.local.data();
        a.count = static_cast<int64_t>(n);
        a.readOnly = false;
        localElements_ = held + a.count;
        break;
      }
      case StmtKind::Return:
        throw Returned{};
    }
  }

  // Evaluates a tree to one number. The first switch takes the nodes that handle their own
  // operands; what is left has two operands, and both are evaluated. Then come the comparisons,
  // which give 0 or 1 even for missing values, and last the arithmetic, where a missing operand
  // gives a missing result.
  double eval(const Expr& e) {
    ++operations_;
    switch (e.op) {
      case Op::Number:
        return e.number;
      case Op::Missing:
        return missing();
      case Op::Scalar:
        return scalars_[static_cast<size_t>(e.slot)];
      case Op::Element: {
        const ArrayValue& a = arrays_[static_cast<size_t>(e.slot)];
        return a.data[indexOf(*e.kids[0], a, e.name, eval(*e.kids[0]))];
      }
      case Op::Neg: {
        double x = eval(*e.kids[0]);
        return isMissing(x) ? missing() : -x;
      }
      case Op::Not:
        return truth(eval(*e.kids[0])) ? 0.0 : 1.0;
      case Op::And:
        return truth(eval(*e.kids[0])) && truth(eval(*e.kids[1])) ? 1.0 : 0.0;
      case Op::Or:
        return truth(eval(*e.kids[0])) || truth(eval(*e.kids[1])) ? 1.0 : 0.0;
      case Op::Call:
        return call(e);
      default:
        break;
    }
    double a = eval(*e.kids[0]);
    double b = eval(*e.kids[1]);
    bool ma = isMissing(a), mb = isMissing(b);
    switch (e.op) {
      // A missing value equals another missing value and is less than any number.
      case Op::Eq:
        return (ma && mb) || (!ma && !mb && a == b) ? 1.0 : 0.0;
      case Op::Ne:
        return (ma && mb) || (!ma && !mb && a == b) ? 0.0 : 1.0;
      case Op::Lt:
        return less(a, b) ? 1.0 : 0.0;
      case Op::Le:
        // Written through less() so that missing values keep their order: a missing value is <=
        // another one, since neither is less.
        return !less(b, a) ? 1.0 : 0.0;
      case Op::Gt:
        return less(b, a) ? 1.0 : 0.0;
      case Op::Ge:
        return !less(a, b) ? 1.0 : 0.0;
      default:
        break;
    }
    if (ma || mb) return missing();
    switch (e.op) {
      case Op::Add:
        return finiteOrMissing(a + b);
      case Op::Sub:
        return finiteOrMissing(a - b);
      case Op::Mul:
        return finiteOrMissing(a * b);
      case Op::Div:
        return b == 0 ? missing() : finiteOrMissing(a / b);
      case Op::Pow:
        // Zero to the power 0 or to a negative power is missing here, where pow() would give 1 or
        // an infinity.
        if (a == 0 && b <= 0) return missing();
        // A negative base needs a whole exponent: (-2)^3 is -8, while (-2)^0.5 is missing.
        if (a < 0 && b != std::floor(b)) return missing();
        return finiteOrMissing(std::pow(a, b));
      default:
        return missing();
    }
  }

  static bool less(double a, double b) {
    bool ma = isMissing(a), mb = isMissing(b);
    if (ma || mb) return ma && !mb;
    return a < b;
  }

  double call(const Expr& e) {
    if (arrayBuiltin(e.builtin)) {
      const ArrayValue& a = arrays_[static_cast<size_t>(e.kids[0]->slot)];
      if (e.builtin == Builtin::Dim) return static_cast<double>(a.count);
      charge(e.line, e.column, a.count);
      double sum = 0;
      int64_t n = 0;
      for (int64_t i = 0; i < a.count; ++i) {
        if (isMissing(a.data[i])) continue;
        sum += a.data[i];
        ++n;
      }
      // For the elements 2, ., 4 N is 2, SUM is 6 and MEAN is 3. With no number at all SUM is
      // missing, not 0.
      if (e.builtin == Builtin::N) return static_cast<double>(n);
      if (n == 0) return missing();
      return finiteOrMissing(e.builtin == Builtin::Sum ? sum : sum / static_cast<double>(n));
    }
    if (e.builtin == Builtin::Min || e.builtin == Builtin::Max) {
      // Any number of arguments: a step each, so that one statement's cost follows its work.
      charge(e.line, e.column, static_cast<int64_t>(e.kids.size()));
      // Missing arguments are passed over: MIN(., 3, 1) is 1, and the result is missing when no
      // argument is a number.
      double best = missing();
      for (const auto& k : e.kids) {
        double x = eval(*k);
        if (isMissing(x)) continue;
        if (isMissing(best) || (e.builtin == Builtin::Min ? x < best : x > best)) best = x;
      }
      return best;
    }
    double x = eval(*e.kids[0]);
    // MISSING has to be answered before the next line, which turns a missing argument into a
    // missing result for the functions below.
    if (e.builtin == Builtin::IsMissing) return isMissing(x) ? 1.0 : 0.0;
    if (isMissing(x)) return missing();
    switch (e.builtin) {
      case Builtin::Abs:
        return std::fabs(x);
      case Builtin::Sqrt:
        return x < 0 ? missing() : std::sqrt(x);
      case Builtin::Exp:
        return finiteOrMissing(std::exp(x));
      case Builtin::Log:
        return x <= 0 ? missing() : std::log(x);
      case Builtin::Floor:
        return std::floor(x);
      case Builtin::Ceil:
        return std::ceil(x);
      case Builtin::Round:
        // Halves go away from zero: ROUND(2.5) is 3 and ROUND(-2.5) is -3.
        return std::round(x);
      case Builtin::Mod: {
        double y = eval(*e.kids[1]);
        if (isMissing(y) || y == 0) return missing();
        // fmod keeps the sign of the first argument, so MOD(-7, 3) is -1.
        return finiteOrMissing(std::fmod(x, y));
      }
      default:
        return missing();
    }
  }

  const UserFunction& f_;
  int64_t stepLimit_;
  int64_t steps_ = 0;
  int64_t operations_ = 0;  // evaluated since the last step was charged
  int64_t localElements_ = 0;
  std::vector<double> scalars_;
  std::vector<ArrayValue> arrays_;
};

// Overflow and invalid operations give missing values inside a function, never a trap; the
// caller's floating-point state comes back however the call ends.
class QuietFloatingPoint {
 public:
  QuietFloatingPoint() { std::feholdexcept(&saved_); }
  ~QuietFloatingPoint() { std::fesetenv(&saved_); }

 private:
  std::fenv_t saved_;
};

std::map<std::string, std::shared_ptr<const UserFunction>>& library() {
  static std::map<std::string, std::shared_ptr<const UserFunction>> functions;
  return functions;
}

}  // namespace

// The text starts with the function's name and ends with its last statement; the words FUNCTION
// and ENDFUNCTION are refused in it. start is the place of that text in its file. Declaring comes
// after the whole body is parsed and before resolving, since a name may be used above the
// statement that gives it a value.
std::shared_ptr<const UserFunction> compileUserFunction(const std::string& text, const SourceLocation& start) {
  auto f = std::make_shared<UserFunction>();
  f->place = start;
  Lexer lexer(text, start);
  Parser parser(lexer.run(), lexer, f.get());
  parser.header();
  parser.body();
  parser.declareAll();
  parser.resolve();
  return f;
}

const std::string& userFunctionName(const UserFunction& f) { return f.name; }
const std::string& userFunctionDeclaration(const UserFunction& f) { return f.declaration; }
const std::vector<UserFunctionParameter>& userFunctionParameters(const UserFunction& f) { return f.parameters; }
const SourceLocation& userFunctionPlace(const UserFunction& f) { return f.place; }

void userFunctionsClear() { library().clear(); }

// The first definition of a name stays: a second one returns false and changes nothing, so a
// redefinition needs userFunctionsClear() first. A null pointer also gives false.
bool userFunctionDefine(std::shared_ptr<const UserFunction> f) {
  if (!f) return false;
  return library().emplace(f->name, std::move(f)).second;
}

std::shared_ptr<const UserFunction> userFunctionFind(const std::string& name) {
  auto it = library().find(upper(name));
  return it == library().end() ? nullptr : it->second;
}

bool userFunctionRun(const UserFunction& f, const std::vector<UserFunctionArgument>& arguments, std::string* error,
                     int64_t stepLimit) {
  // Declared first so that it is destroyed last, after the machine has finished.
  QuietFloatingPoint quiet;
  Machine machine(f, stepLimit);
  machine.bind(arguments);
  // Assignments made to the caller's arrays before a failure are not undone.
  return machine.run(error);
}

}  // namespace qtx::platform
