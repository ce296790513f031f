// The specification layer's status families are types of their own: one family's status
// compares with its own values only, never with another family's or with a bare number.
#include <gtest/gtest.h>

#include <cstdint>

#include "spec/document_text.h"
#include "spec/loader.h"
#include "spec/repository.h"
#include "spec/status.h"

using namespace qtx;

namespace {

template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };

static_assert(Comparable<IdmOptionsStatus, IdmOptionsStatus>);
static_assert(!Comparable<IdmOptionsStatus, int32_t>);
static_assert(!Comparable<IdmOptionsStatus, WeightBoundsStatus>);
static_assert(!Comparable<SpecRecordStatus, IdmOptionsStatus>);
static_assert(!Comparable<SpecRecordStatus, int32_t>);
static_assert(!Comparable<SpecTextStatus, SpecRecordStatus>);
static_assert(!Comparable<WeightBoundsStatus, int32_t>);

// The numbers the refusing message shows: one per specification, the interval's first.
static_assert(idmOptionsStatusCode(IdmOptionsStatus::kBadSizeTransform) == -7);
static_assert(idmOptionsStatusCode(idmComponentStatus(IdmOptionsStatus::kBadIntervalModel, 2)) == -18);
static_assert(idmOptionsStatusCode(idmComponentStatus(IdmOptionsStatus::kBadIntervalWeights, 1)) == -24);
static_assert(idmComponentStatus(IdmOptionsStatus::kBadIntervalModel, 0) == IdmOptionsStatus::kBadIntervalModel);
static_assert(static_cast<int32_t>(SpecTextStatus::kTextFull) == 2);

static_assert(!Comparable<NameTableResult, int32_t>);
static_assert(!Comparable<NameTableResult, SpecRecordStatus>);
static_assert(static_cast<int32_t>(NameTableResult::kNoMemory) == -1);
static_assert(static_cast<int32_t>(NameTableResult::kDuplicate) == -2);
static_assert(static_cast<int32_t>(NameTableResult::kCycle) == -3);

static_assert(!Comparable<DocumentTextResult, int32_t>);
static_assert(!Comparable<DocumentTextResult, NameTableResult>);
static_assert(static_cast<int32_t>(DocumentTextResult::kNotFound) == 1);
static_assert(static_cast<int32_t>(DocumentTextResult::kNoMemory) == -1);
static_assert(static_cast<int32_t>(DocumentTextResult::kReadFailed) == -5);

static_assert(!Comparable<LoaderResult, int32_t>);
static_assert(!Comparable<LoaderResult, NameTableResult>);
static_assert(!Comparable<LoaderResult, DocumentTextResult>);
// The base list's load result is handed on as a number: positive no list, negative a failure.
static_assert(loaderResultCode(LoaderResult::kNotFound) == 1);
static_assert(loaderResultCode(LoaderResult::kNoMembers) == 2);
static_assert(loaderResultCode(LoaderResult::kDropped) == 3);
static_assert(loaderResultCode(LoaderResult::kNoMemory) == -1);
static_assert(loaderResultCode(LoaderResult::kReadFailed) == -5);
static_assert(loaderFailed(LoaderResult::kCycle) && !loaderFailed(LoaderResult::kDropped));

static_assert(!Comparable<RepoResult, int32_t>);
static_assert(!Comparable<RepoResult, LoaderResult>);
static_assert(!Comparable<RepoResult, DocumentTextResult>);
// A folder repository's documents answer with the catalog's numbers.
static_assert(repoResultCode(RepoResult::kEntryPresent) == 1);
static_assert(repoResultCode(RepoResult::kEntryAbsent) == 2);
static_assert(repoResultCode(RepoResult::kNoMemory) == -1);
static_assert(repoResultCode(RepoResult::kCatalogLocked) == -666);
static_assert(repoResultCode(RepoResult::kBadArgument) == -99);
static_assert(repoFailed(RepoResult::kCatalogLocked) && !repoFailed(RepoResult::kEntryAbsent));

}  // namespace
