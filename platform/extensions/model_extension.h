// What the model extensions share: the host object that hands out a factory, and a component
// collection over records made ready by the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/extension.h"
#include "host/module.h"
#include "numeric/basics.h"
#include "platform/extensions/journal.h"
#include "platform/session/session.h"

namespace qtx::platform {

// Values the extensions treat as absent: every coded missing value, NaN and infinity.
inline bool isMissing(double v) { return numIsNonFinite(v); }

// Components handed out in the order they were added (host/extension.h).
using qtx::RecordComponents;

// A result array handed out in place, from period 0.
inline int32_t extShareArray(const std::vector<double>* a, ExtArray* out) {
  if (!a || !out) return kExtFailed;
  *out = {static_cast<int32_t>(a->size()), 0, const_cast<double*>(a->data())};
  return kExtOk;
}

// A result array copied into the caller's block within its count (missing past the array).
inline int32_t extCopyArray(const std::vector<double>* a, ExtArray* out) {
  if (!a || !out || out->count < 0 || out->start < 0 || (out->count > 0 && !out->values)) return kExtFailed;
  for (int32_t i = 0; i < out->count; ++i) {
    size_t p = static_cast<size_t>(out->start) + static_cast<size_t>(i);
    out->values[i] = p < a->size() ? (*a)[p] : kMissing;
  }
  return kExtOk;
}

// The estimates table handed out in place.
inline int32_t extEstimatesTable(const std::vector<ExtEstimateRecord>& table, int32_t* count,
                                 const ExtEstimateRecord** rows) {
  if (!count || !rows) return kExtFailed;
  *count = static_cast<int32_t>(table.size());
  *rows = table.empty() ? nullptr : table.data();
  return kExtOk;
}

// The journal's line for a model that failed: "ERROR: <kind> <model> for <series>: <why>
// (status <status><more>)."
inline void extReportModelError(HostJournal* journal, const char* kind, const std::string& model,
                                const std::string& series, const std::string& lastError, int32_t status,
                                const std::string& more = {}) {
  const std::string why = status == kExtOutOfMemory ? "out of memory" : lastError.empty() ? "failed" : lastError;
  journalAdd(journal, kJournalError,
             std::string("ERROR: ") + kind + " " + (model.empty() ? std::string("(unnamed)") : model) + " for " +
                 (series.empty() ? std::string("the series") : series) + ": " + why + " (status " +
                 std::to_string(status) + more + ").");
}

// A factory's answer to a specification it cannot use: the journal's line, and no model.
inline ExtensionModel* extSpecRefused(const ExtCreateRecord* record, const char* what, const std::string& error) {
  journalAdd(record ? record->journal : nullptr, kJournalError,
             std::string("ERROR: The ") + what + " specification cannot be used: " + error + ".");
  return nullptr;
}

// A specification read through read(text, length, &parsed, &error), the parsed form kept by its
// text: every series brings the same few documents, and reading one is a whole XML parse. Only
// readings that succeeded are kept (a refusal is read again, so its message comes every time);
// the few hundred kept are dropped together when the limit is reached.
template <class Parsed, class Read>
bool extReadSpecCached(const char* text, int64_t length, Parsed* parsed, std::string* error, Read read) {
  // Reached through a pointer: a thread_local object with a destructor registers it on first
  // use with a malloc that, failing, makes glibc abort the process (no out-of-memory error).
  thread_local std::unordered_map<std::string, Parsed>* cache = nullptr;
  constexpr size_t kLimit = 256;
  if (!text || length <= 0) return read(text, length, parsed, error);
  if (!cache) cache = new std::unordered_map<std::string, Parsed>();
  auto& kept = *cache;
  std::string key(text, static_cast<size_t>(length));
  if (auto it = kept.find(key); it != kept.end()) {
    *parsed = it->second;
    return true;
  }
  if (!read(text, length, parsed, error)) return false;
  if (kept.size() >= kLimit) kept.clear();
  kept.emplace(std::move(key), *parsed);
  return true;
}

// The host object of a model extension: one factory, released with the object. The model
// code takes its memory through the host context: this program's is attached first.
template <class Factory>
HostExtensionObject* createModelExtension(HostExtensionServices*) {
  struct Extension {
    ModelExtensionObject object;
    Factory factory;
  };
  if (!hostContext()) hostModuleAttach(session().context(), nullptr);
  auto* e = new Extension();
  e->object.common.release = [](HostExtensionObject* self) { delete reinterpret_cast<Extension*>(self); };
  e->object.mark = kModelExtensionMark;
  e->object.factory = &e->factory;
  return &e->object.common;
}

}  // namespace qtx::platform
