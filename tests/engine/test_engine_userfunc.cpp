// The engine's user-function bridge against the host's own run time: registration once per
// function, the table growing past its first room, argument checks, arrays bound by argument
// code (and nothing past the function's arguments), closing, signatures, and a refused run time
// that stops the step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/eng_state.h"
#include "platform/language/userfunc.h"
#include "tests/support/test_session.h"

namespace qtx::test {
namespace {

void define(const std::string& text) {
  platform::userFunctionDefine(platform::compileUserFunction(text, platform::SourceLocation{"prog.qtx", 1, 10}));
}

// Each test gets its own zeroed run state, owned by the fixture rather than by the step, so it can
// still be read after the step has ended or been stopped.
class UserFuncBridgeTest : public SessionTest {
 protected:
  void SetUp() override {
    run_ = std::make_unique<EngineRunState>();
    // The tests rely on the zeros: a null environment makes a lookup before opening report
    // kNoEnvironment, and the entry count starts at 0. The cast to void pointer keeps the compiler
    // from warning about clearing a class type as raw bytes.
    std::memset(static_cast<void*>(run_.get()), 0, sizeof(EngineRunState));
    run_->runPool = host.pool();
    run_->messageClassMask = 7;
    run_->messageStageMask = 31;
    // The largest int32 value, so the message limit does not hide the log lines the tests search
    // for.
    run_->maxMessages = 2147483647;
    // Copies the actual values and repeats the last one past their end. Each stderr element
    // receives the length of its own array, which lets a test read back the size the bridge bound.
    define("naive(actual[*], predict[*], stderr[*]);\n"
           "  n = DIM(actual);\n"
           "  FOR i = 1 TO DIM(predict);\n"
           "    IF i <= n; predict[i] = actual[i]; ELSE; predict[i] = actual[n]; ENDIF;\n"
           "    stderr[i] = DIM(stderr);\n"
           "  ENDFOR;");
  }
  // An ASSERT inside the body returns only from that lambda. The failure is still recorded, but
  // the code after the step runs on, so the step's return code is checked separately.
  int step(const std::function<void()>& body) { return host.runAsStep(body); }
  EngineRunState* run() { return run_.get(); }

 private:
  std::unique_ptr<EngineRunState> run_;
};

TEST_F(UserFuncBridgeTest, RegistersOnceAndCallsWithArraysByCode) {
  ASSERT_EQ(step([&] {
              EngineRunState* r = run();
              ASSERT_EQ(engUserFuncOpen(r), UserFuncEnvStatus::kOpen);
              int32_t index = -1;
              // The last argument before the index is 0 for a silent lookup and 1 for one that
              // logs a missing function; LookupRefusals shows both.
              EXPECT_EQ(engUserFuncLookup(r, "NAIVE", 5, 1, 0, &index), UserFuncStatus::kDone);
              EXPECT_EQ(index, 0);
              // The same function again: the same entry, with the second caller's length.
              index = -1;
              // Names match without regard to case or trailing blanks. The length 8 counts the
              // three blanks and replaces the 5 stored by the first lookup.
              EXPECT_EQ(engUserFuncLookup(r, "naive   ", 8, 1, 1, &index), UserFuncStatus::kDone);
              EXPECT_EQ(index, 0);
              EXPECT_EQ(r->userFuncCount, 1);
              const UserFunctionEntry& e = r->userFuncTable[0];
              EXPECT_EQ(e.nameLength, 8);
              // The label is read through its stored length, not up to a terminator.
              EXPECT_EQ(std::string(e.label, e.labelLength), "FUNCTION.naive(ACTUAL[*], PREDICT[*], STDERR[*])");
              EXPECT_EQ(e.usage, 1);
              int32_t stop = -1;
              EXPECT_EQ(engUserFuncStatus(r, &stop), UserFuncSetupStatus::kComplete);
              EXPECT_EQ(stop, 0);

              double actual[3] = {1, 2, 5};
              double predict[5] = {0, 0, 0, 0, 0}, stderrs[5] = {0, 0, 0, 0, 0};
              UserFunctionArgs& a = r->userFuncArgs;
              a = UserFunctionArgs{};
              // The actual array has n elements and the output arrays n + m, here 3 and 5, so the
              // buffers handed over must be at least that long.
              a.n = 3;
              a.m = 2;
              a.values = actual;
              // The code at position k chooses the array for the function's argument k. Actual
              // values come from the separate values pointer; the other codes index arrays at code
              // - 1.
              a.codes[0] = kUserArgActual;
              a.codes[1] = kUserArgPredict;
              a.codes[2] = kUserArgStdErr;
              a.arrays[kUserArgPredict - 1] = predict;
              a.arrays[kUserArgStdErr - 1] = stderrs;
              EXPECT_EQ(engUserFuncInvoke(r, e.descriptor), UserFuncStatus::kDone) << host.log();
              // With n = 3, elements 1 to 3 are copied and elements 4 and 5 repeat actual[3],
              // which is 5.
              const double want[5] = {1, 2, 5, 5, 5};
              for (int i = 0; i < 5; ++i) EXPECT_EQ(predict[i], want[i]) << i;
              EXPECT_EQ(stderrs[4], 5);
              EXPECT_EQ(actual[2], 5);

              // Codes bind by position; the third code names no array here, so that argument
              // is empty and the function fails on it, keeping what it wrote before.
              a.codes[2] = 0;
              stderrs[0] = -1;
              // The first pass of the loop writes predict[1] and then fails at stderr[1], because
              // the unbound argument has length 0. The -1 shows that the buffer still listed in
              // arrays was not touched.
              EXPECT_NE(engUserFuncInvoke(r, e.descriptor), UserFuncStatus::kDone);
              EXPECT_EQ(stderrs[0], -1);
            }),
            0)
      << host.log();
  EXPECT_NE(host.log().find("ERROR: function NAIVE at prog.qtx:5:"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("outside STDERR[1:0]"), std::string::npos) << host.log();
}

TEST_F(UserFuncBridgeTest, CodesPastTheArgumentsBindNothing) {
  define("one(p[*]); p[1] = 42;");
  define("none(); y = 1;");
  ASSERT_EQ(step([&] {
              EngineRunState* r = run();
              ASSERT_EQ(engUserFuncOpen(r), UserFuncEnvStatus::kOpen);
              int32_t i = -1;
              ASSERT_EQ(engUserFuncLookup(r, "one", 3, 1, 1, &i), UserFuncStatus::kDone);
              ASSERT_GE(i, 0);
              // The 7s are markers: a write through the surplus code would change them.
              double p[2] = {0, 0}, other[2] = {7, 7};
              UserFunctionArgs& a = r->userFuncArgs;
              a = UserFunctionArgs{};
              a.n = 1;
              a.m = 1;
              a.codes[0] = kUserArgPredict;
              a.codes[1] = kUserArgStdErr;  // beyond the function's one argument
              a.arrays[0] = p;
              a.arrays[1] = other;
              EXPECT_EQ(engUserFuncInvoke(r, r->userFuncTable[i].descriptor), UserFuncStatus::kDone) << host.log();
              EXPECT_EQ(p[0], 42);
              EXPECT_EQ(other[0], 7);
              // With every code 0 nothing is bound and the function is still called.
              a = UserFunctionArgs{};
              // The call fails because p is empty and p[1] is out of range, which shows that the
              // function body did run.
              EXPECT_NE(engUserFuncInvoke(r, r->userFuncTable[i].descriptor), UserFuncStatus::kDone);
              // A function without arguments is registered and called as it is.
              int32_t none = -1;
              ASSERT_EQ(engUserFuncLookup(r, "none", 4, 1, 1, &none), UserFuncStatus::kDone);
              ASSERT_GE(none, 0);
              a.codes[0] = kUserArgPredict;
              a.arrays[0] = p;
              EXPECT_EQ(engUserFuncInvoke(r, r->userFuncTable[none].descriptor), UserFuncStatus::kDone);
            }),
            0);
}

TEST_F(UserFuncBridgeTest, LookupRefusals) {
  // The second argument is a scalar, and the bridge can bind only arrays, so the lookup must
  // refuse this function.
  define("scalar(a[*], b); a[1] = b;");
  ASSERT_EQ(step([&] {
              EngineRunState* r = run();
              // No environment yet. A refused lookup leaves the index alone.
              int32_t index = 7;
              EXPECT_EQ(engUserFuncLookup(r, "naive", 5, 1, 1, &index), UserFuncStatus::kNoEnvironment);
              int32_t stop = 7;
              EXPECT_EQ(engUserFuncStatus(r, &stop), UserFuncSetupStatus::kNoEnvironment);
              EXPECT_EQ(stop, 7);
              // The missing environment is reported even though the descriptor is null.
              EXPECT_EQ(engUserFuncInvoke(r, nullptr), UserFuncStatus::kNoEnvironment);
              ASSERT_EQ(engUserFuncOpen(r), UserFuncEnvStatus::kOpen);
              EXPECT_EQ(engUserFuncLookup(r, "scalar", 6, 1, 1, &index), UserFuncStatus::kNotNumeric);
              EXPECT_EQ(engUserFuncLookup(r, "nothere", 7, 1, 0, &index), UserFuncStatus::kNotFound);
              const std::string longName(40, 'q');
              // The name is cut to 32 characters, and the log check below expects the message to
              // show the cut name in upper case.
              EXPECT_EQ(engUserFuncLookup(r, longName.c_str(), 40, 1, 1, &index), UserFuncStatus::kNotFound);
              EXPECT_EQ(index, 7);
              EXPECT_EQ(r->userFuncCount, 0);
            }),
            0);
  const std::string log = host.log();
  EXPECT_NE(log.find("Argument 2 of function scalar must be an array"), std::string::npos) << log;
  EXPECT_EQ(log.find("NOTHERE"), std::string::npos) << log;  // looked up silently
  EXPECT_NE(log.find("The user function " + std::string(32, 'Q') + " is not defined"), std::string::npos) << log;
}

TEST_F(UserFuncBridgeTest, TableGrowsAndKeepsItsEntriesAcrossClosing) {
  // Each function has a two-character name whose digit equals its expected table index.
  for (int k = 0; k < 6; ++k) define("f" + std::to_string(k) + "(a[*]); a[1] = " + std::to_string(k) + ";");
  ASSERT_EQ(step([&] {
              EngineRunState* r = run();
              ASSERT_EQ(engUserFuncTableReset(r, 1), 0);
              ASSERT_EQ(engUserFuncOpen(r), UserFuncEnvStatus::kOpen);
              for (int k = 0; k < 6; ++k) {
                std::string name = "f" + std::to_string(k);
                int32_t index = -1;
                EXPECT_EQ(engUserFuncLookup(r, name.c_str(), 2, 1, 1, &index), UserFuncStatus::kDone);
                EXPECT_EQ(index, k);
              }
              EXPECT_GE(r->userFuncCapacity, 6);
              // Read after the table has grown, so entries registered early must have kept their
              // contents and their order.
              for (int k = 0; k < 6; ++k) EXPECT_EQ(r->userFuncTable[k].name[1], '0' + k);
              // Set by hand, since nothing is called here, to have a count that closing and
              // reopening could lose.
              r->userFuncTable[3].calls = 2;
              EXPECT_EQ(engUserFuncClose(r), 0);
              EXPECT_EQ(r->userFuncEnv, nullptr);
              // Closing drops the descriptors but keeps the entries, so a function must be looked
              // up again before it can be called.
              EXPECT_EQ(r->userFuncTable[3].descriptor, nullptr);
              int32_t index = -1;
              EXPECT_EQ(engUserFuncLookup(r, "f3", 2, 1, 1, &index), UserFuncStatus::kNoEnvironment);
              // Opened again, a function keeps its entry and its count of calls.
              ASSERT_EQ(engUserFuncOpen(r), UserFuncEnvStatus::kOpen);
              EXPECT_EQ(engUserFuncLookup(r, "F3", 2, 1, 1, &index), UserFuncStatus::kDone);
              EXPECT_EQ(index, 3);
              EXPECT_EQ(r->userFuncTable[3].calls, 2);
              EXPECT_NE(r->userFuncTable[3].descriptor, nullptr);
              EXPECT_EQ(r->userFuncCount, 6);
            }),
            0)
      << host.log();
}

TEST_F(UserFuncBridgeTest, Signatures) {
  // The expected codes run from 1 for _PREDICT_ to 7 for _ACTUAL_. An unknown word ends the list,
  // so _PREDICT_ after _XYZ_ is not read. Eight words yield seven codes, and without an opening
  // parenthesis the name is empty but the codes are still read.
  struct Case {
    const char* signature;
    const char* name;
    std::vector<int32_t> codes;
  } cases[] = {
      {"naive(_ACTUAL_ _PREDICT_ _STDERR_)", "naive", {7, 1, 2}},
      {"Naive(_actual_,_predict_,_stderr_)", "Naive", {7, 1, 2}},
      {"f(_ACTUAL_ _XYZ_ _PREDICT_)", "f", {7}},
      {"f(_LOWER_ _UPPER_ _TIMEID_ _SEASON_ _PREDICT_ _STDERR_ _ACTUAL_ _PREDICT_)", "f", {3, 4, 5, 6, 1, 2, 7}},
      {"(_PREDICT_)", "", {1}},
      {"_PREDICT_", "", {1}},
      {"g  (_PREDICT_", "g", {1}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    const int32_t length = static_cast<int32_t>(std::strlen(c.signature));
    Name32 name = engUserFuncName(c.signature, length);
    EXPECT_EQ(std::string(name.text, name.length), c.name) << c.signature;
    // Left uninitialized on purpose of the check below: the parser itself must zero the unused
    // places, since a 0 code binds no array.
    int32_t codes[7];
    int32_t n = engUserFuncArgCodes(c.signature, length, codes);
    EXPECT_EQ(std::vector<int32_t>(codes, codes + n), c.codes) << c.signature;
    for (int32_t k = n; k < 7; ++k) EXPECT_EQ(codes[k], 0);
  }
  const std::string longName = std::string(40, 'a') + "(_PREDICT_)";
  EXPECT_EQ(engUserFuncName(longName.c_str(), static_cast<int32_t>(longName.size())).length, 32);
}

TEST_F(UserFuncBridgeTest, RegisterAndRunBySignature) {
  ASSERT_EQ(step([&] {
              EngineRunState* r = run();
              const char* signatures[] = {"naive(_ACTUAL_ _PREDICT_ _STDERR_)", "missing(_PREDICT_)", nullptr};
              // The lengths are written by hand and must equal the character counts of the
              // signatures; the null signature goes with length 0.
              const int32_t lengths[] = {34, 18, 0};
              int32_t stop = -1;
              // Registration opens the environment itself. Neither the undefined function nor the
              // null signature stops it; only naive gets an entry.
              EXPECT_EQ(engUserFuncRegister(r, signatures, lengths, 3, &stop), UserFuncSetupStatus::kComplete);
              EXPECT_EQ(stop, 0);
              EXPECT_EQ(r->userFuncCount, 1);
              double actual[2] = {3, 4}, predict[3] = {0, 0, 0}, stderrs[3] = {0, 0, 0};
              // Indexed by code - 1 for codes 1 to 6; the actual values, code 7, are passed on
              // their own.
              double* arrays[6] = {predict, stderrs, nullptr, nullptr, nullptr, nullptr};
              EXPECT_EQ(engUserFuncRunSignature(r, signatures[0], lengths[0], 2, 1, actual, arrays), UserFuncStatus::kDone) << host.log();
              // With two actual values and one period ahead, the third element repeats the last
              // value, 4.
              EXPECT_EQ(predict[2], 4);
              EXPECT_EQ(r->userFuncTable[0].calls, 1);
              EXPECT_GE(r->userFuncTable[0].seconds, 0);
              EXPECT_EQ(engUserFuncRunSignature(r, signatures[1], lengths[1], 2, 1, actual, arrays), UserFuncStatus::kNotFound);
              // An undefined function is reported through the status and the log, without raising
              // the error count.
              EXPECT_EQ(r->errorCount, 0u);
              // Registering again (the next series) keeps the entries: the calls add up.
              stop = -1;
              EXPECT_EQ(engUserFuncRegister(r, signatures, lengths, 1, &stop), UserFuncSetupStatus::kComplete);
              EXPECT_EQ(stop, 0);
              EXPECT_EQ(engUserFuncRunSignature(r, signatures[0], lengths[0], 2, 1, actual, arrays), UserFuncStatus::kDone) << host.log();
              EXPECT_EQ(r->userFuncCount, 1);
              EXPECT_EQ(r->userFuncTable[0].calls, 2);
            }),
            0)
      << host.log();
  EXPECT_NE(host.log().find("The user function MISSING is not defined"), std::string::npos) << host.log();
}

// Takes the place of the host's binding service and answers nonzero, which the bridge takes as a
// refusal.
int32_t refuse(int32_t, const char*, int32_t) { return 1; }

TEST_F(UserFuncBridgeTest, ARefusedRunTimeStopsTheStep) {
  // Must be installed before the step, because registration binds the run time when it opens the
  // environment.
  host.session().install<svc::hostServiceTableBind>(&refuse);
  int rc = step([&] {
    const char* signatures[] = {"naive(_PREDICT_)"};
    const int32_t lengths[] = {16};
    (void)engUserFuncRegister(run(), signatures, lengths, 1, nullptr);
    // Reached only if registration returns; the refusal has to leave the step from inside that
    // call.
    ADD_FAILURE() << "the step went on";
  });
  EXPECT_EQ(rc, 1012);
  EXPECT_NE(host.log().find("The user-function run time is not available"), std::string::npos) << host.log();
  // The code that ends the step is also kept in the run state.
  EXPECT_EQ(run()->stopRequested, 1012);
}

}  // namespace
}  // namespace qtx::test
