// The user-function language: what functions compute (missing values, overflow and invalid
// operations as missing values, never a trap), what stops a call (bounds, the series' own
// values, the step limit), and compile errors with their place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/language/program.h"
#include "platform/language/userfunc.h"
#include "tests/support/test_session.h"

namespace qtx::test {
namespace {

using platform::compileUserFunction;
using platform::ProgramError;
using platform::SourceLocation;
using platform::UserFunctionArgument;
using platform::userFunctionRun;

// A finite marker is needed because a NaN never equals itself: EXPECT_EQ on raw outputs would fail
// even where a missing value was wanted.
constexpr double M = -1e300;  // stands for a missing value in the tables below

std::shared_ptr<const platform::UserFunction> compile(const std::string& body,
                                                       const std::string& header = "f(x[*], out[*]);") {
  return compileUserFunction(header + "\n" + body, SourceLocation{"prog.qtx", 3, 10});
}

class UserFunctionTest : public SessionTest {
 protected:
  // Runs a body over x (read-only) and an output array of `n` elements, inside a step, so that
  // the step's floating-point traps are on. Returns the outputs, M for missing ones.
  std::vector<double> run(const std::string& body, std::vector<double> x, size_t n, std::string* error = nullptr,
                          bool* ok = nullptr, int64_t limit = platform::kUserFunctionStepLimit) {
    auto f = compile(body);
    // Outputs start at 0, so a 0 in a table can mean an element the function never wrote.
    std::vector<double> out(n, 0.0);
    bool done = false;
    std::string message;
    // A stopped call is not a failed step: userFunctionRun returns false with a message, and the
    // step is still expected to end with 0. That is why rc and done are checked apart.
    int rc = host.runAsStep([&] {
      // Arguments go by position and must follow the header's order, x then out. They point into
      // the two vectors, which outlive the call; the last field marks x as read-only.
      std::vector<UserFunctionArgument> args(2);
      args[0] = {x.data(), static_cast<int64_t>(x.size()), true};
      args[1] = {out.data(), static_cast<int64_t>(out.size()), false};
      done = userFunctionRun(*f, args, &message, limit);
    });
    EXPECT_EQ(rc, 0) << host.log();
    if (error) *error = message;
    // Without ok, a stopped call fails the test here; a caller that passes ok expects to judge the
    // outcome itself.
    if (ok) *ok = done;
    else EXPECT_TRUE(done) << message;
    for (double& v : out)
      if (!std::isfinite(v)) v = M;
    return out;
  }
};

TEST_F(UserFunctionTest, ValuesComputed) {
  // want holds one value per output, in order. The first row pins precedence: 3 * 4 ^ 2 / 8 is 6,
  // plus 2 gives 8; 2 ^ 3 ^ 2 groups from the right as 2 ^ 9 = 512; and -2 ^ 2 negates the power,
  // giving -4.
  struct Case {
    const char* body;
    std::vector<double> want;
  } cases[] = {
      {"out[1] = 2 + 3 * 4 ^ 2 / 8; out[2] = 2 ^ 3 ^ 2; out[3] = -2 ^ 2; out[4] = (1 + 2) * 3;", {8, 512, -4, 9}},
      // Missing operands, division by zero, overflow and invalid operations give missing values.
      {"out[1] = . + 1; out[2] = 1 / 0; out[3] = 1e308 * 10; out[4] = LOG(0);", {M, M, M, M}},
      {"out[1] = SQRT(-1); out[2] = EXP(1000); out[3] = (-8) ^ 0.5; out[4] = 0 ^ -1;", {M, M, M, M}},
      // A missing value equals another and is less than any number.
      {"y = .; out[1] = y = .; out[2] = y < -1e300; out[3] = MISSING(y); out[4] = y <> 1;", {1, 1, 1, 1}},
      {"out[1] = MIN(3, ., 1); out[2] = MAX(., .); out[3] = MOD(7, 3); out[4] = MOD(7, 0);", {1, M, 1, M}},
      {"out[1] = SUM(x); out[2] = N(x); out[3] = MEAN(x); out[4] = DIM(x);", {6, 3, 2, 4}},
      {"out[1] = ROUND(2.5); out[2] = FLOOR(-1.5); out[3] = CEIL(1.2); out[4] = ABS(-3);", {3, -2, 2, 3}},
      {"out[1] = 1 AND 0 OR NOT 0; out[2] = . AND 1; out[3] = NOT .; out[4] = 3 >= 3;", {1, 0, 1, 1}},
      // Loops, branches and an early RETURN; outputs not written keep their values.
      {"FOR i = 4 TO 1 BY -2; out[i] = i; ENDFOR; k = 0; WHILE k < 3; k = k + 1; ENDWHILE; out[1] = k;", {3, 2, 0, 4}},
      {"FOR i = 1 TO 4; IF i = 1; out[i] = 10; ELSEIF i = 2; out[i] = 20; ELSE; RETURN; ENDIF; ENDFOR;",
       {10, 20, 0, 0}},
      {"ARRAY t[2]; t[1] = x[1] * 2; out[1] = t[1]; out[2] = t[2]; ARRAY t[0]; out[3] = DIM(t);", {2, M, 0, 0}},
  };
  for (const Case& c : cases) {
    // The second of the four elements is missing, so SUM is 6, N is 3 and MEAN is 2, while DIM
    // still counts 4.
    std::vector<double> got = run(c.body, {1, std::nan(""), 3, 2}, 4);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << c.body << " at " << i + 1;
  }
}

TEST_F(UserFunctionTest, CallsThatStopWithTheirPlace) {
  // error is a fragment looked for anywhere in the message, so a row gives the place only where
  // the place is the point.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"out[1] = 1;\nout[5] = 2;", "prog.qtx:5:5: the index 5 is outside OUT[1:4]"},
      {"out[0] = 1;", "the index 0 is outside OUT[1:4]"},
      {"out[1.5] = 1;", "the index 1.5 of OUT is not a whole number"},
      {"y = x[.];", "the index of X is missing"},
      {"x[1] = 0;", "X holds the series itself and cannot be changed"},
      {"WHILE 1; ENDWHILE;", "ran more than 1000 steps"},
      // Array statements, reductions and MIN/MAX cost a step per element or argument, and a
      // statement a step per value and operation it evaluates (here 200 statements).
      {"FOR i = 1 TO 100; s = i + i + i + i + i + i + i + i + i + i + i + i; ENDFOR;", "ran more than 1000 steps"},
      {"ARRAY t[600]; ARRAY u[600];", "ran more than 1000 steps"},
      {"FOR i = 1 TO 300; s = SUM(x); ENDFOR;", "ran more than 1000 steps"},
      {"FOR i = 1 TO 100; s = MIN(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); ENDFOR;",
       "ran more than 1000 steps"},
      {"ARRAY big[1e9];", "above 10000000 elements"},
      {"FOR i = 1 TO 3 BY 0; ENDFOR;", "the FOR loop's step is 0"},
      {"FOR i = 1 TO .; ENDFOR;", "start, end or step is missing"},
  };
  for (const Case& c : cases) {
    std::string error;
    bool ok = true;
    std::vector<double> x = {1, 2, 3};
    // The limit of 1000 keeps the step rows short: two arrays of 600 elements cost at least 1200,
    // and 300 sums over the three elements of x cost 900 before the loop's own statements. The
    // array of 1e9 elements must meet the size bound first, since its message is not the step
    // limit's.
    run(c.body, x, 4, &error, &ok, 1000);
    EXPECT_FALSE(ok) << c.body;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.body << ": " << error;
    // rfind from position 0 matches only at the start, so every message must open with the
    // function's name, in capitals, and its file.
    EXPECT_EQ(error.rfind("function F at prog.qtx:", 0), 0u) << error;
  }
  // What was written before the failure stays; the series is unchanged.
  std::string error;
  bool ok = true;
  // The first statement has stored 7 by the time the write to x stops the call.
  std::vector<double> got = run("out[1] = 7; x[2] = 0;", {1, 2, 3}, 2, &error, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(got[0], 7);
}

// Default-made arguments have no data and size 0. The right side gives 0 + 0 without complaint;
// the write to out[1] is what fails, against the empty range 1:0.
TEST_F(UserFunctionTest, UnboundArraysAreEmpty) {
  auto f = compile("out[1] = DIM(x) + DIM(out);");
  std::vector<UserFunctionArgument> args(2);
  std::string error;
  EXPECT_FALSE(userFunctionRun(*f, args, &error));
  EXPECT_NE(error.find("outside OUT[1:0]"), std::string::npos) << error;
}

TEST_F(UserFunctionTest, CompileErrorsNameTheirPlace) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"f(a[*]);\n  a[1] = actul[1];", "prog.qtx:4:10: unknown array ACTUL"},
      {"f(a[*]);\n  a[1] = y;", "prog.qtx:4:10: unknown name Y"},
      {"f(a[*]);\n  a = 1;", "A is an array: assign to its elements"},
      {"f(a[*]);\n  y = a + 1;", "A is an array: use one element"},
      {"f(a[*]);\n  IF a[1] > 0;\n a[1] = 0;", "prog.qtx:4:3: this IF has no ENDIF"},
      {"f(a[*]);\n  a[1] = FOO(1);", "unknown function FOO"},
      {"f(a[*]);\n  a[1] = MOD(1);", "MOD takes 2 arguments"},
      {"f(a[*]);\n  a[1] = 1 $ 2;", "the character \"$\" has no meaning"},
      {"f(a[*], a[*]);", "the argument A is named twice"},
      {"f(a[*], b[*], c[*], d[*], e[*], g[*], h[*], i[*]);", "at most 7 arguments"},
      {"if(a[*]);", "IF is a word of the function language"},
      {"f(a[*])", "expected ';' after the argument list"},
      {"f(a[*]);\n  a[1] = 1e999;", "\"1e999\" is not a usable number"},
      {"f(a[*]);\n  ENDIF;", "ENDIF is not expected here"},
      {"f(a[*]);\n  /* never closed", "unterminated comment"},
  };
  // Nesting is bounded, so no text can exhaust the stack when the function is read or run.
  const std::string deepParens = "f(a[*]);\n a[1] = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";";
  // A chain without any parentheses still counts as nesting, under a separate bound of 1000
  // instead of 200.
  std::string longChain = "f(a[*]);\n a[1] = 1";
  for (int i = 0; i < 100000; ++i) longChain += " + 1";
  longChain += ";";
  // None of these has an ENDIF, so the depth bound must be reported before the missing ends.
  std::string deepIfs = "f(a[*]);\n";
  for (int i = 0; i < 100000; ++i) deepIfs += "IF 1;";
  const std::string deepMinus = "f(a[*]);\n a[1] = " + std::string(100000, '-') + "1;";
  struct Deep {
    // A reference, so the strings above must outlive the table.
    const std::string& text;
    const char* error;
  } deep[] = {{deepParens, "nested more than 200 deep"},
              {longChain, "the expression is nested more than 1000 deep"},
              {deepIfs, "nested more than 200 deep"},
              {deepMinus, "nested more than 200 deep"}};
  for (const Deep& c : deep) {
    try {
      compileUserFunction(c.text, SourceLocation{"prog.qtx", 3, 10});
      // The text is left out of the message here because it runs to 100000 characters and more.
      ADD_FAILURE() << "compiled";
    } catch (const ProgramError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  for (const Case& c : cases) {
    try {
      compileUserFunction(c.text, SourceLocation{"prog.qtx", 3, 10});
      ADD_FAILURE() << "compiled: " << c.text;
    } catch (const ProgramError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.text << ": " << e.what();
    }
  }
}

TEST_F(UserFunctionTest, ProgramsDefineFunctionsOnceAndBeforeAnythingRuns) {
  // The two names differ only in case and must clash. The second begins at 4:10, after the three
  // lines of the first and the nine characters of "FUNCTION ".
  const std::string text =
      "FUNCTION naive(actual[*], predict[*]);\n  predict[1] = actual[1];\nENDFUNCTION;\n"
      "FUNCTION Naive(a[*]);\nENDFUNCTION;\n";
  try {
    platform::parseProgram(text, "p.qtx");
    ADD_FAILURE() << "parsed";
  } catch (const ProgramError& e) {
    EXPECT_NE(std::string(e.what()).find("p.qtx:4:10: the function NAIVE is already defined at p.qtx:1:10"),
              std::string::npos)
        << e.what();
  }
  // The search is case-sensitive, so it skips "FUNCTION naive" and cuts just before the second
  // definition, leaving one valid function.
  auto program = platform::parseProgram(text.substr(0, text.find("FUNCTION Naive")), "p.qtx");
  ASSERT_EQ(program.size(), 1u);
  EXPECT_EQ(platform::runProgram(host.session(), program), 0) << host.log();
  auto f = platform::userFunctionFind("NAIVE");
  ASSERT_NE(f, nullptr);
  // The function's name keeps its spelling from the text, while the argument names come back in
  // capitals.
  EXPECT_EQ(platform::userFunctionDeclaration(*f), "naive(ACTUAL[*], PREDICT[*])");
  // The definition has no ENDFUNCTION, so parsing must throw.
  EXPECT_THROW(platform::parseProgram("FUNCTION g(a[*]);\n a[1] = 1;\n", "p.qtx"), ProgramError);
}

}  // namespace
}  // namespace qtx::test
