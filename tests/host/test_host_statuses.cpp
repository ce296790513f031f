// The host utilities', the series reader's and the variable-list resolver's status families are
// types of their own: one family's status compares with its own values only, never with another
// family's or with a bare number; the reader's bits combine with its own bits only.
#include <gtest/gtest.h>

#include <cstdint>

#include "calendar/status.h"
#include "host/grammar/parse.h"
#include "host/reader/reader.h"
#include "host/util/status.h"

using namespace qtx;

namespace {

template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };
template <typename A, typename B>
concept Orable = requires(A a, B b) {
  a | b;
};

static_assert(Comparable<ScratchStatus, ScratchStatus>);
static_assert(!Comparable<ScratchStatus, ScratchReadStatus>);
static_assert(!Comparable<ScratchStatus, TransposeStatus>);
static_assert(!Comparable<ScratchReadStatus, TransposeStatus>);
static_assert(!Comparable<RunSummaryStatus, ScratchStatus>);
static_assert(!Comparable<RunSummaryStatus, FileReadStatus>);
static_assert(!Comparable<ScratchStatus, int32_t>);
static_assert(!Comparable<RunSummaryStatus, int32_t>);

// The values tests and callers compared as numbers.
static_assert(static_cast<int32_t>(ScratchStatus::kBadArgument) == 1);
static_assert(static_cast<int32_t>(ScratchReadStatus::kFailed) == 2);
static_assert(static_cast<int32_t>(TransposeStatus::kBadArgument) == 5);
static_assert(static_cast<int32_t>(RunSummaryStatus::kNoMemory) == -3);

static_assert(Comparable<ReaderStatus, ReaderStatus>);
static_assert(!Comparable<ReaderStatus, int32_t>);
static_assert(!Comparable<ReaderStatus, ReaderMessageClass>);
static_assert(!Comparable<ReaderStatus, RewindStatus>);
static_assert(!Comparable<ReaderStatus, ScratchStatus>);
static_assert(!Comparable<ReaderStatus, FillStatus>);
static_assert(!Comparable<ReaderMessageClass, int32_t>);
static_assert(!Comparable<RewindStatus, int32_t>);
static_assert(Orable<ReaderStatus, ReaderStatus>);
// A call through the reader's table gives its operation's own result: a rewind's is no reader
// status, a group read's no rewind status.
static_assert(!Comparable<decltype(ztsCall<kOpRewind>(nullptr)), ReaderStatus>);
static_assert(!Comparable<decltype(ztsCall<kOpReadGroup>(nullptr)), RewindStatus>);
static_assert(!Comparable<decltype(ztsCall<kOpReadGroup>(nullptr)), int32_t>);
static_assert(!Orable<ReaderStatus, int32_t>);

// The bits the engine and the tests read, and the values messages show.
static_assert(readerStatusCode(ReaderStatus::kNoMemory) == 8);
static_assert(readerStatusCode(ReaderStatus::kBadArgument) == 64);
static_assert(readerStatusCode(ReaderStatus::kNullReader) == 65);
static_assert(readerStatusCode(ReaderStatus::kIdNotInInterval) == 0x400000);
static_assert(readerStatusCode(ReaderStatus::kEndBeforeData) == 0x8000000);
static_assert((ReaderStatus::kNullReader | ReaderStatus::kNoPool | ReaderStatus::kBadArgument) ==
              readerStatusFrom(0x43));
static_assert(readerHas(ReaderStatus::kNullReader, ReaderStatus::kBadArgument));
static_assert(!readerHas(ReaderStatus::kDuplicateIds | ReaderStatus::kNoRows, ReaderStatus::kNoMemory));
static_assert(readerStatusFrom(readerStatusCode(ReaderStatus::kFewPeriods)) == ReaderStatus::kFewPeriods);
// A fill's failure passes on with the fill's own value.
static_assert(readerStatusCode(ReaderStatus::kFillBadArgument) == static_cast<int32_t>(FillStatus::kBadArgument));
static_assert(readerStatusCode(ReaderStatus::kFillNoMemory) == static_cast<int32_t>(FillStatus::kNoMemory));
static_assert(readerFillFailed(ReaderStatus::kFillNoMemory) && !readerFillFailed(ReaderStatus::kNoMemory));
static_assert(static_cast<int32_t>(ReaderMessageClass::kError) == 1);
static_assert(static_cast<int32_t>(ReaderMessageClass::kWarning) == 2);
static_assert(static_cast<int32_t>(RewindStatus::kScratchFailed) == 4);

static_assert(Comparable<VariableResolveCode, VariableResolveCode>);
static_assert(!Comparable<VariableResolveCode, int32_t>);
static_assert(!Comparable<VariableResolveCode, GrammarStatus>);
static_assert(!Comparable<VariableResolveCode, ReaderStatus>);

// The numbers the resolver and its error report exchange through the service table.
static_assert(variableResolveValue(VariableResolveCode::kOk) == 0);
static_assert(variableResolveValue(VariableResolveCode::kFirstMissing) == 4);
static_assert(variableResolveValue(VariableResolveCode::kSecondMissing) == 5);
static_assert(variableResolveValue(VariableResolveCode::kBackwards) == 6);
static_assert(variableResolveValue(VariableResolveCode::kNoneOfKind) == 7);
static_assert(variableResolveValue(VariableResolveCode::kBadRange) == 8);
static_assert(variableResolveValue(VariableResolveCode::kWrongType) == 9);
static_assert(variableResolveValue(VariableResolveCode::kNoMemory) == 10);
static_assert(variableResolveCodeOf(7) == VariableResolveCode::kNoneOfKind);
// A later source is tried only when this one does not hold the item.
static_assert(resolveNotHere(VariableResolveCode::kFirstMissing));
static_assert(resolveNotHere(VariableResolveCode::kSecondMissing));
static_assert(resolveNotHere(VariableResolveCode::kNoneOfKind));
static_assert(!resolveNotHere(VariableResolveCode::kWrongType) && !resolveNotHere(VariableResolveCode::kBackwards) &&
              !resolveNotHere(VariableResolveCode::kNoMemory) && !resolveNotHere(VariableResolveCode::kOk));

}  // namespace
