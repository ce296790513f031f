// The platform core seen through the module-side wrappers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/extension.h"
#include "host/module.h"
#include "host/services.h"
#include "host/util/fit_guard.h"
#include "host/wyb.h"
#include "numeric/basics.h"
#include "platform/extensions/registry.h"
#include "platform/output/objects.h"
#include "platform/session/messages.h"
#include "tests/support/test_session.h"

using namespace qtx;
using qtx::test::SessionTest;

namespace {

// Counts calls to makeTestExtension, so a test can tell an extension served from the cache from
// one made again.
int g_testExtensionsMade = 0;
HostExtensionObject g_testExtension{};
HostExtensionObject* makeTestExtension(HostExtensionServices*) {
  ++g_testExtensionsMade;
  // The object has static storage and is returned for every make, so releasing it must free
  // nothing.
  g_testExtension.release = [](HostExtensionObject*) {};
  return &g_testExtension;
}
QTX_EXTENSION(u"qtxtest", &makeTestExtension);

}  // namespace

TEST_F(SessionTest, WrapperMarksItsTableAsUsed) {
  EXPECT_EQ(host.context()->tablesInUse[0], 0);
  EXPECT_EQ(host.context()->tablesInUse[155], 0);
  double a = hostClock();
  double b = hostClock();
  // Two readings may fall on the same clock tick, so equality has to pass.
  EXPECT_GE(b, a);
  EXPECT_EQ(host.context()->tablesInUse[0], 1);
  // The second table stays at 0, which shows that a call marks its own table and not the whole
  // set.
  EXPECT_EQ(host.context()->tablesInUse[155], 0);
}

TEST_F(SessionTest, PoolBlocksAreZeroFilledWhateverTheFlags) {
  HostPool* pool = hostPoolCreate(nullptr, 1024, 6);
  ASSERT_NE(pool, nullptr);
  // The same pool serves every flag value, and 0 comes last, so zero filling cannot hang on a flag
  // bit.
  for (uint32_t flags : {0x2002u, 0x2004u, 0x2006u, 0x3006u, 0u}) {
    auto* block = static_cast<unsigned char*>(hostPoolAlloc(pool, 4096, flags));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << "flags " << flags;
    // Dirties the block before it is freed: if the next round gets the same memory back without
    // clearing, the 0xab bytes show up in the zero check.
    std::memset(block, 0xab, 4096);
    hostPoolFree(pool, block, -1);
  }
  // Free and grow without a size.
  auto* block = static_cast<char*>(hostPoolAlloc(pool, 16, 0x2002));
  std::strcpy(block, "kept text");
  // The old size is given as -1, so the pool has to know from its own records how much text to
  // carry over.
  auto* grown = static_cast<char*>(hostPoolRealloc(pool, block, -1, 4096, 4));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "kept text");
  // The last byte lies far beyond the original 16, so it is zero only if the grown part was
  // cleared too.
  EXPECT_EQ(grown[4095], 0);
  // Goes through the pool's own function pointer instead of the wrapper, with 0 in the size
  // position where the wrapper calls pass -1.
  pool->free(pool, grown, 0, 4);
  // Reset empties the pool and leaves it usable.
  for (int i = 0; i < 10; ++i) hostPoolAlloc(pool, 100, 0x2006);
  // Exactly 10, because the five blocks of the loop and the grown one were all freed before. The
  // cast relies on the host's pools being platform::Pool objects.
  EXPECT_EQ(static_cast<platform::Pool*>(pool)->blockCount(), 10u);
  hostPoolReset(pool);
  EXPECT_EQ(static_cast<platform::Pool*>(pool)->blockCount(), 0u);
  EXPECT_NE(hostPoolAlloc(pool, 8, 0x2002), nullptr);
  hostPoolDestroy(pool);
}

// Released and reset blocks are handed out again: still zero-filled, with the size asked for,
// and a pointer the pool does not own is left alone.
TEST_F(SessionTest, PoolBlocksHandedOutAgainAreZeroFilledAndSized) {
  HostPool* pool = hostPoolCreate(nullptr, 1024, 6);
  ASSERT_NE(pool, nullptr);
  auto* p = static_cast<platform::Pool*>(pool);
  // Sizes sit on both sides of 16 and of 65536, where rounding or a change of allocation path
  // would show. Size 0 must still give a non-null block.
  const int64_t sizes[] = {0, 1, 15, 16, 17, 100, 4096, 65536, 65537, 300000};
  // Round 0 gives its blocks back one by one and the later rounds reset the pool, so round 1
  // allocates after frees and round 2 after a reset.
  for (int round = 0; round < 3; ++round) {
    std::vector<unsigned char*> blocks;
    for (int64_t n : sizes) {
      auto* b = static_cast<unsigned char*>(hostPoolAlloc(pool, n, 0));
      ASSERT_NE(b, nullptr);
      // The pool reports the size asked for, not a rounded one: 17 stays 17.
      EXPECT_EQ(p->blockSize(b), n);
      for (int64_t i = 0; i < n; ++i) ASSERT_EQ(b[i], 0) << "round " << round << " size " << n << " at " << i;
      std::memset(b, 0xcd, static_cast<size_t>(n));
      blocks.push_back(b);
    }
    if (round == 0) {
      for (unsigned char* b : blocks) hostPoolFree(pool, b, -1);
      EXPECT_EQ(p->blockCount(), 0u);
    } else {
      hostPoolReset(pool);
      EXPECT_EQ(p->blockCount(), 0u);
    }
  }
  // Growing keeps the text and zero-fills the rest, from a kept block too.
  auto* b = static_cast<char*>(hostPoolAlloc(pool, 100, 0));
  // Leaves a freed 100-byte block full of 'x'. Growing the small block to 100 bytes may land on
  // it, and stale letters would then follow the copied text.
  std::memset(b, 'x', 100);
  hostPoolFree(pool, b, -1);
  auto* small = static_cast<char*>(hostPoolAlloc(pool, 8, 0));
  std::strcpy(small, "kept");
  auto* grown = static_cast<char*>(hostPoolRealloc(pool, small, -1, 100, 4));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "kept");
  // "kept" fills bytes 0 to 3 and its terminator byte 4, so the bytes that must be zero start at
  // 5.
  for (int i = 5; i < 100; ++i) ASSERT_EQ(grown[i], 0) << i;
  // Not the pool's: neither freed nor counted.
  char outside[32] = "outside";
  // The count is taken just before the foreign free, because the grown block is still alive and
  // the pool is not empty.
  const size_t before = p->blockCount();
  hostPoolFree(pool, outside, -1);
  EXPECT_EQ(p->blockCount(), before);
  EXPECT_STREQ(outside, "outside");
  hostPoolDestroy(pool);
}

TEST_F(SessionTest, FailedAllocationLeavesAPendingCondition) {
  // With 1, the very next allocation fails. The null result alone carries no reason; that waits in
  // the session as a pending condition.
  host.session().failAllocationAfter(1);
  EXPECT_EQ(hostPoolAlloc(host.pool(), 64, kPoolFlagsZero), nullptr);
  EXPECT_EQ(hostConditionPending(), kStatusOutOfMemory);
  // Reporting both writes the message to the log and clears the condition, so the next check finds
  // 0.
  hostConditionReport(hostConditionPending());
  EXPECT_EQ(hostConditionPending(), 0);
  EXPECT_NE(host.log().find("Out of memory"), std::string::npos);
}

TEST_F(SessionTest, StepStopEndsTheStepAndTheNextStepRuns) {
  int rc = host.runAsStep([] {
    // This call does not return: control leaves the lambda and the code given here becomes the
    // result of runAsStep.
    hostStepStop(kRunErrorStop, 0);
    ADD_FAILURE() << "the step stop returned";
  });
  EXPECT_EQ(rc, kRunErrorStop);
  bool ran = false;
  // A stopped step must leave nothing behind that blocks the next one, which runs its body and
  // ends with 0.
  EXPECT_EQ(host.runAsStep([&] { ran = true; }), 0);
  EXPECT_TRUE(ran);
}

TEST_F(SessionTest, PoolsOpenedByAStepAreReclaimedWhenItEnds) {
  // A pool opened outside a step lives on; those a step leaves behind go when it ends.
  HostPool* sessionPool = nullptr;
  ASSERT_EQ(hostPoolOpen(&sessionPool, 1024, 6), 0);
  // The baseline is taken after sessionPool is opened, so that pool is part of both counts.
  const size_t pools = host.session().poolCount();
  size_t blocks = 0, during = 0;
  host.runAsStep([&] {
    HostPool* pool = nullptr;
    // A failed ASSERT inside the lambda leaves only the lambda. The counts then stay 0 and the
    // checks after the step fail as well.
    ASSERT_EQ(hostPoolOpen(&pool, 1024, 6), 0);
    // The handle is dropped on purpose: the session tracks the pool itself, and created pools
    // count just like opened ones, hence the two extra pools expected below.
    hostPoolCreate(nullptr, 1024, 6);
    hostPoolAlloc(pool, 1000, 0x2002);  // left behind, as the modules do
    blocks = static_cast<platform::Pool*>(pool)->blockCount();
    during = host.session().poolCount();
  });
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(during, pools + 2);
  EXPECT_EQ(host.session().poolCount(), pools);
  // The pool opened before the step must still allocate, not merely be counted.
  EXPECT_NE(hostPoolAlloc(sessionPool, 16, 0), nullptr);
}

TEST_F(SessionTest, FloatingPointTrapStopsTheStep) {
  int rc = host.runAsStep([] {
    // Volatile keeps the compiler from working out the result in advance, so the subtraction
    // really executes while traps are armed.
    volatile double inf = INFINITY;
    volatile double r = inf - inf;
    (void)r;
    ADD_FAILURE() << "the trap did not fire";
  });
  EXPECT_EQ(rc, kRunErrorStop);
  EXPECT_NE(host.log().find("floating-point invalid operation"), std::string::npos) << host.log();
  // Outside the step the caller's state is back: the same operation gives NaN quietly.
  volatile double inf = INFINITY;
  EXPECT_TRUE(std::isnan(inf - inf));
}

// A trap inside a fit guard ends that fit alone: no condition is left pending, the step goes
// on, and a trap outside any guard stops it as before.
TEST_F(SessionTest, FloatingPointTrapInAFitGuardEndsThatFitAlone) {
  const char* trap = nullptr;
  // Each variable starts with the opposite of the expected value, so a guard that never ran cannot
  // pass for one that did.
  bool first = true, second = false;
  int32_t pending = -1;
  int rc = host.runAsStep([&] {
    // The guard returns false when a trap ended its body and names the kind of trap through the
    // pointer. Here 1e308 * 10 exceeds the largest double, about 1.8e308, so the name is
    // "overflow".
    first = runFitGuarded([] {
      volatile double big = 1e308;
      volatile double r = big * 10.0;
      (void)r;
      ADD_FAILURE() << "the trap did not fire";
    }, &trap);
    pending = hostConditionPending();
    // A second guard right after the trapped one shows that the guard can be entered again. Its
    // sum is exact, so it runs to its end and returns true.
    second = runFitGuarded([] {
      volatile double zero = 0.0;
      volatile double r = zero + 1.0;
      (void)r;
    });
    volatile double zero = 0.0;
    // No guard is active here, so the division ends the whole step and the line after it is not
    // reached.
    volatile double r = 1.0 / zero;
    (void)r;
    ADD_FAILURE() << "the trap outside the guard did not fire";
  });
  EXPECT_FALSE(first);
  EXPECT_STREQ(trap, "overflow");
  EXPECT_EQ(pending, 0);
  EXPECT_TRUE(second);
  EXPECT_EQ(rc, kRunErrorStop);
  EXPECT_NE(host.log().find("floating-point division by zero stopped the step"), std::string::npos) << host.log();
}

namespace {
// Leaves the interrupt by throwing, which carries control to the nearest catch of RecoveryJump in
// the step. Other kinds of interrupt return 0 and take no jump.
int32_t recoveringHandler(HostInterruptEvent* event) {
  if (event->kind == kInterruptFloatingPoint) throw RecoveryJump{1};
  return 0;
}
}  // namespace

TEST_F(SessionTest, FloatingPointTrapReachesTheRecoveryPoint) {
  int recovered = 0;
  int rc = host.runAsStep([&] {
    HostCallable handler = nullptr;
    // The host calls handlers through a HostCallable, so the plain function is first wrapped
    // together with this module's instance and data.
    ASSERT_EQ(hostCallbackCreate(reinterpret_cast<void*>(&recoveringHandler), &handler, hostInstance(), moduleData()), 0);
    hostInterruptHandlerSet(handler);
    for (int series = 0; series < 3; ++series) {
      try {
        volatile double big = 1e308;
        // Only series 1 overflows; series 0 and 2 give 1e307. The loop therefore adds one recovery
        // and must go on to series 2 after it.
        volatile double r = series == 1 ? big * 10.0 : big / 10.0;
        (void)r;
      } catch (const RecoveryJump&) {
        ++recovered;
      }
    }
    // The trapping state survives the jump: a second trap is caught again.
    try {
      volatile double zero = 0.0;
      volatile double r = 1.0 / zero;
      (void)r;
    } catch (const RecoveryJump&) {
      ++recovered;
    }
  });
  // A trap that the handler recovers from does not count against the step. The total of 2 is the
  // overflow in the loop plus the division by zero after it.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(recovered, 2);
}

namespace {
int g_destructorRuns = 0;
// Counts the call, then passes the item on to the real cache cleanup, so the extension cache is
// still freed when this stands in as the destructor.
void countingDestructor(void* instance, uint32_t id) {
  ++g_destructorRuns;
  hostExtensionCacheFree(instance, id);
}
}  // namespace

// Uses no fixture: the session has to end inside the test body, because the destructor count is
// checked after that.
TEST(SessionItems, NullItemIsSetNotCreatedAndDestructorsRunAtSessionEnd) {
  g_destructorRuns = 0;
  g_testExtensionsMade = 0;
  {
    // Lives in the inner block, whose closing brace ends the session and runs the item
    // destructors.
    test::TestSession host;
    void* instance = hostInstance();
    // An item that exists with a null value.
    uint32_t id = 0;
    HostCallable destructor = nullptr;
    ASSERT_EQ(hostCallbackCreate(reinterpret_cast<void*>(&countingDestructor), &destructor, instance, nullptr), 0);
    // The item is created with a null value but with a destructor. The extension cache must later
    // fill this item instead of creating its own, or the counting destructor would not be attached
    // to the cache.
    ASSERT_EQ(hostSessionItemCreate(instance, &id, nullptr, destructor), 0);
    ASSERT_EQ(hostSessionItemName(instance, 1, "_ZQKEMGR_", 8, id), 0);

    HostExtensionObject* first = nullptr;
    HostExtensionObject* second = nullptr;
    ASSERT_EQ(hostExtensionGet(u"qtxtest", 7, &first), 0);
    // The second request has to come from the cache: same pointer, and the make count stays at 1.
    ASSERT_EQ(hostExtensionGet(u"qtxtest", 7, &second), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(g_testExtensionsMade, 1);
    uint32_t found = 0;
    void* word = nullptr;
    // Looks the item up with the same name and length it was registered under, so a different id
    // would mean a second item had been created.
    ASSERT_EQ(hostSessionItemFind(instance, 2, "_ZQKEMGR_", 8, &found, &word), 0);
    EXPECT_EQ(found, id);  // set into the existing item
    EXPECT_NE(sessionItemValue(instance, id), nullptr);
    // A prefix of a cached name, or another case, is another extension.
    HostExtensionObject* other = nullptr;
    // The length argument decides what is compared: 6 characters must not match the 7-character
    // name already in the cache.
    EXPECT_LT(hostExtensionGet(u"qtxtes", 6, &other), 0);
    EXPECT_LT(hostExtensionGet(u"QTXTEST", 7, &other), 0);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(g_destructorRuns, 0);
  }
  // Exactly one run: the destructor is neither skipped nor called twice.
  EXPECT_EQ(g_destructorRuns, 1);
}

TEST_F(SessionTest, LoadThatFindsNothingIsAFailure) {
  // Starts as a non-null dummy that is never dereferenced, so the null check proves that the call
  // cleared the output itself.
  HostExtensionObject* ext = reinterpret_cast<HostExtensionObject*>(1);
  EXPECT_EQ(hostExtensionGet(u"nosuchext", 9, &ext), kStatusBadObject);
  EXPECT_EQ(ext, nullptr);
}

// Services that name no failure for a load that found nothing.
int32_t noFailureNamed(HostExtensionServices*, int32_t* status) {
  if (status) *status = 0;
  return 0;
}
void keepServices(HostExtensionServices*) {}

TEST_F(SessionTest, LoadThatFindsNothingIsAFailureEvenWhenTheHostNamesNone) {
  // Static, because the captureless lambda below can only refer to it that way. Members not set
  // here stay zero.
  static HostExtensionServices silent{};
  silent.release = &keepServices;
  silent.lastFailure = &noFailureNamed;
  silent.validMark = kExtensionServicesValid;
  // Replaces this one service in the fixture's session, so hostExtensionGet receives the silent
  // services.
  host.session().install<svc::hostExtensionServicesGet>(
      [](void*, int32_t) -> HostExtensionServices* { return &silent; });
  HostExtensionObject* ext = reinterpret_cast<HostExtensionObject*>(1);
  // Without the mend this was status 0 with a null extension: a failure reported as success.
  EXPECT_EQ(hostExtensionGet(u"nosuchext", 9, &ext), static_cast<int32_t>(0x80000805u));
  EXPECT_EQ(ext, nullptr);
}

TEST(Messages, ArgumentsAreDataAndDirectivesRender) {
  struct Case {
    const char* format;
    std::string expected;
  };
  // Holds directives inside an argument. They must come out as text: reading them as a format
  // would fetch arguments that were not passed.
  const char percent[] = "100%s sure %d";
  // The text of %n is preceded by a two-byte length, low byte first: 5, 0 means five characters,
  // so the final zero byte is not printed.
  unsigned char name[8] = {5, 0, 'S', 'A', 'L', 'E', 'S', 0};
  EXPECT_EQ(platform::renderHostFormat("[%s]", percent), "[100%s sure %d]");
  // The star takes 3 from the arguments and here limits the text, so "abcdef" is cut to "abc".
  EXPECT_EQ(platform::renderHostFormat("[%*s]", 3, "abcdef"), "[abc]");
  // Stars consume arguments in order: width 4 for 7, precision 2 for 1/3, then width 6 and
  // precision 1 for 2.25. That last value is an exact tie and rounds to the even digit, 2.2.
  EXPECT_EQ(platform::renderHostFormat("[%*d|%.*f|%*.*f]", 4, 7, 2, 1.0 / 3, 6, 1, 2.25), "[   7|0.33|   2.2]");
  EXPECT_EQ(platform::renderHostFormat("[%n]", name), "[SALES]");
  EXPECT_EQ(platform::renderHostFormat("[%8b]", "AB"), "[AB      ]");
  EXPECT_EQ(platform::renderHostFormat("%d|%5.2f|%g|%ld|%%", 42, 3.14159, 0.5, 1234567890123L), "42| 3.14|0.5|1234567890123|%");
  // Missing values print as their symbols instead of numbers, and a width still applies: with %4f
  // the dot is padded to four columns.
  EXPECT_EQ(platform::renderHostFormat("%g|%4f|%g|%g", kMissing, kMissing, numLetterMissing('B'), kMissingUnderscore),
            ".|   .|.B|._");
  platform::LogLevel level = platform::LogLevel::Plain;
  va_list none{};
  (void)none;
  // The overload that reports a level takes a va_list, so this variadic lambda packs the arguments
  // for it and writes the level to the shared variable.
  auto render = [&](const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    std::string s = platform::renderHostFormat(f, ap, &level);
    va_end(ap);
    return s;
  };
  // The %1z directive prints nothing itself; it only sets the level. The digits 1, 2 and 3 give
  // Error, Warning and Note.
  EXPECT_EQ(render("%1zbroken %s", "x"), "broken x");
  EXPECT_EQ(level, platform::LogLevel::Error);
  render("%2zcareful");
  EXPECT_EQ(level, platform::LogLevel::Warning);
  render("%3zfine");
  EXPECT_EQ(level, platform::LogLevel::Note);
}

TEST(Messages, CatalogMessagesPrintWithTheirLevel) {
  auto dir = std::filesystem::temp_directory_path() / "qtx-msg-test";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // session reads it. Each line holds number, level letter and text; the line with # is a comment.
  std::ofstream(dir / "999.msg") << "# test set\n1 W The variable %s is odd.\n2 N %d series read.\n";
  std::ostringstream log;
  platform::SessionConfig config;
  config.messageDir = dir;
  config.log = &log;
  {
    platform::Session s(config);
    // Without the fixture the wrappers have no session, so this one is attached by hand before
    // messages are issued.
    hostModuleAttach(s.context(), nullptr);
    hostMessageIssue(999, 1, "50%_off");
    hostMessageIssue(999, 2, 7);
    // Number 3 is not in the set: the log says so, and it adds nothing to the warning count, which
    // stays at 1.
    hostMessageIssue(999, 3);
    EXPECT_EQ(s.stepCounts().warnings, 1);
    // Detached before the session is destroyed, so the wrappers do not keep a pointer to a dead
    // context.
    hostModuleAttach(nullptr, nullptr);
  }
  EXPECT_NE(log.str().find("WARNING: The variable 50%_off is odd."), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("NOTE: 7 series read."), std::string::npos);
  EXPECT_NE(log.str().find("message 999/3 is not in the message catalog"), std::string::npos);
  std::filesystem::remove_all(dir);
}

namespace {
int32_t benignMethod(WybObject*, void*, int64_t, int64_t, WybAttribute*) { return static_cast<int32_t>(0x8001f835u); }
int32_t fatalMethod(WybObject*, void*, int64_t, int64_t, WybAttribute*) { return static_cast<int32_t>(0x80010001u); }
// Adds the context stored at registration to the count of the call, so the result shows that both
// arrived: 100 + 1 = 101.
int32_t rootMethod(WybObject*, void*, int64_t context, int64_t count, WybAttribute* attrs) {
  attrs[0].value.int32 = static_cast<int32_t>(context + count);
  return 0;
}
}  // namespace

TEST_F(SessionTest, OutputMethodsDispatchByNumberAlongTheClassChain) {
  platform::OutputClass root;
  root.addMethod(7, &rootMethod, 100);
  root.addMethod(40, &benignMethod);
  root.addMethod(41, &fatalMethod);
  // The leaf registers no methods of its own, so every call on the object has to be resolved
  // through its parent.
  platform::OutputClass leaf(&root);
  WybObject object{leaf.record()};
  WybAttribute attr{};
  EXPECT_EQ(wybMethodCall(&object, nullptr, 7, 1, &attr), 0);
  EXPECT_EQ(attr.value.int32, 101);  // found in the root through the parent chain
  // Number 8 is registered nowhere in the chain; the lookup ends with a status instead of calling
  // anything.
  EXPECT_EQ(wybMethodCall(&object, nullptr, 8, 0, nullptr), kStatusMethodNotFound);

  int rc = host.runAsStep([&] {
    HostStatus s = wybMethodCall(&object, nullptr, 40, 0, nullptr);
    EXPECT_EQ(wybCheckStatus(s), 0x1f800);  // benign: reported, the printer goes on
    // An unknown method is not benign: its status makes wybCheckStatus stop the step, so control
    // does not come back.
    s = wybMethodCall(&object, nullptr, 99, 0, nullptr);
    wybCheckStatus(s);
    ADD_FAILURE() << "an unknown method did not stop the step";
  });
  EXPECT_EQ(rc, kRunOutputFailed);
  rc = host.runAsStep([&] { wybCheckStatus(wybMethodCall(&object, nullptr, 41, 0, nullptr)); });
  EXPECT_EQ(rc, kRunOutputFailed);
}

// Services the host offers whether or not a module calls them today: the service tables are
// the modules' contract.
TEST_F(SessionTest, ServicesNoModuleCallsYetAreInstalled) {
  hostLogTextLine(nullptr, "%s", "a line through the extensions' sink");
  EXPECT_NE(host.log().find("a line through the extensions' sink"), std::string::npos) << host.log();
  EXPECT_EQ(hostPrintLayoutContinue(3), 0);
  // Checked first, so that the condition found after the math hook can only come from the hook.
  EXPECT_EQ(hostConditionPending(), 0);
  EXPECT_EQ(hostMathErrorHook(nullptr), 1);
  EXPECT_NE(hostConditionPending(), 0);
  EXPECT_EQ(host.log().find("is not available"), std::string::npos) << host.log();
}

TEST_F(SessionTest, UnfilledServiceAnswersWithAFailure) {
  // Table 11 slot 3 has no wrapper and no service: reaching it must not crash.
  using Generic = int64_t (*)();
  // The slot is called through a bare signature without arguments, as its type is not known; only
  // the low 32 bits of the result are the status.
  auto fn = reinterpret_cast<Generic>(host.context()->tables[11][3]);
  EXPECT_EQ(static_cast<int32_t>(fn()), kStatusUnfilledSlot);
  EXPECT_NE(host.log().find("is not available"), std::string::npos);
}

TEST_F(SessionTest, ProcedureModuleLoadsAndStopsThroughTheHost) {
  // A step with no statements: the diagnose module refuses it and stops through the host.
  platform::StepSource step{"QTXDIAGNOSE", " ;", {"<test>", 1, 1}};
  int rc = host.session().runStep(step);
  // The step must fail, but by the module's own refusal and not by an internal error of the host.
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, kRunInternalError);
  EXPECT_NE(host.log().find("QTXDIAGNOSE step ended with return code " + std::to_string(rc)), std::string::npos)
      << host.log();
  // The module stays loaded: a second step runs through the same entry.
  EXPECT_EQ(host.session().runStep(step), rc);
}

TEST_F(SessionTest, NumbersFromTextNeverTrap) {
  // Runs as a step because traps are armed there: a conversion that overflowed in hardware would
  // stop it, and the final rc of 0 shows that none did.
  int rc = host.runAsStep([] {
    int32_t value = 0;
    int64_t work = 0;
    EXPECT_EQ(hostNumberFromText("42", 2, &work, &value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_LT(hostNumberFromText("1e999", 5, &work, &value), 0);
    EXPECT_LT(hostNumberFromText("4.5", 3, &work, &value), 0);
    // The service gets only the address of this local struct, so the order and widths of its
    // fields are the contract. The pad keeps the value pointer at an 8-byte offset.
    struct {
      int32_t width, zero;
      const char* text;
      int32_t length, pad;
      double* value;
    } request{10, 0, "1e999", 5, 0, nullptr};
    double d = 0;
    request.value = &d;
    EXPECT_LT(hostValueFromText(&request), 0);
    // The failed conversion still writes the output: d was 0 and now holds a non-finite value.
    EXPECT_TRUE(numIsNonFinite(d));
    request.text = " 2.5e-3 ";
    // The length covers the blank on each side: 1 + 6 + 1 = 8.
    request.length = 8;
    EXPECT_EQ(hostValueFromText(&request), 0);
    EXPECT_EQ(d, 2.5e-3);
  });
  EXPECT_EQ(rc, 0) << host.log();
}

// A WORK folder that a killed run left in the temporary folder is removed, with a note, by the
// next session that starts there: only one named as the host names them, owned by this user,
// whose process is gone and whose owner file is not locked. One kept on purpose (no owner
// file), one still locked (a run this host cannot see), a live process's, a file and a link at
// such names stay.
TEST(WorkFolders, AKilledRunsWorkFolderIsRemovedByTheNextSession) {
  namespace fs = std::filesystem;
  // The process id in the name keeps parallel runs of the test apart.
  const fs::path base = fs::path(test::buildDir()) / ("work-sweep-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  pid_t dead = ::fork();
  // Uses _exit so that the child runs none of the exit handlers or test code inherited from the
  // parent.
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  // Waiting reaps the child. Until then it would remain as a zombie and its process id would still
  // count as existing.
  int status = 0;
  ::waitpid(dead, &status, 0);
  const std::string d = std::to_string(dead);
  // Builds one candidate folder with a nested file, so removal has to be recursive and survival
  // can be checked by content. The owner file is optional.
  auto folder = [&](const std::string& name, bool owner) {
    fs::create_directories(base / name / "sub");
    std::ofstream(base / name / "sub" / "x.csv") << "x\n1\n";
    if (owner) std::ofstream(base / name / ".qtxwork-owner");
    return base / name;
  };
  const fs::path killed = folder("qtxwork-" + d + "-11", true);
  const fs::path kept = folder("qtxwork-" + d + "-12", false);
  const fs::path locked = folder("qtxwork-" + d + "-13", true);
  // The parent process is surely running while the test does, and it is not the process that
  // sweeps.
  const fs::path live = folder("qtxwork-" + std::to_string(::getppid()) + "-14", true);
  const fs::path other = folder("qtxwork-" + d + "-x", true);
  std::ofstream(base / ("qtxwork-" + d + "-15")) << "a file";
  // The link points at the folder that will be removed, so it ends up dangling; the check for it
  // below therefore asks for the link itself, not its target.
  fs::create_directory_symlink(killed, base / ("qtxwork-" + d + "-16"));
  const int lock = ::open((locked / ".qtxwork-owner").c_str(), O_RDONLY);
  ASSERT_GE(lock, 0);
  // A flock belongs to the open file description, so it conflicts with a separate open even within
  // this same process, and the session sees the file as locked.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  const char* saved = std::getenv("TMPDIR");
  // Copied, because the pointer from getenv may no longer hold the old text once setenv has
  // replaced it.
  const std::string savedText = saved ? saved : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  std::string log;
  fs::path own;
  {
    test::TestSession host;
    // The log is read straight after construction, since the sweep happens while the session
    // starts.
    log = host.log();
    own = host.session().workDir();
  }
  if (saved) ::setenv("TMPDIR", savedText.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ::close(lock);

  EXPECT_EQ(own.parent_path(), base);
  EXPECT_FALSE(fs::exists(own)) << "a session's own folder goes at its end";
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_NE(log.find("NOTE: The WORK folder " + killed.string() + " of a run that no longer runs was removed."),
            std::string::npos)
      << log;
  for (const fs::path& p : {kept, locked, live, other}) EXPECT_TRUE(fs::exists(p / "sub" / "x.csv")) << p;
  EXPECT_TRUE(fs::is_regular_file(base / ("qtxwork-" + d + "-15")));
  EXPECT_TRUE(fs::is_symlink(base / ("qtxwork-" + d + "-16")));
  fs::remove_all(base);
}
