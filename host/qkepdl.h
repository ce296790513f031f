// The thread pool host extension "qkepdl": the extension object creates pools; a pool runs one
// routine per queued item on its worker threads and signals a wait object once every queued
// item is done. Host objects carry their operations in their leading words and take themselves
// as first argument.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/extension.h"

namespace qtx {

struct QkepdlPool;

// The routine a pool runs for each queued item: (context, item); the context is the pool.
using QkepdlRoutine = void (*)(void* context, void* item);

// Parameters of a new pool (104 bytes, zero except the fields named here).
struct QkepdlPoolParameters {
  int64_t workers;         // 0
  int64_t maxWorkers;      // 8: the worker count again
  int64_t one;             // 16: 1
  QkepdlRoutine routine;   // 24
  int64_t zero32;          // 32
  int64_t zero40;          // 40
  uint32_t flags;          // 48: kQkepdlPoolFlags
  uint8_t reserved[52];    // 52
};
static_assert(sizeof(QkepdlPoolParameters) == 104);
static_assert(offsetof(QkepdlPoolParameters, routine) == 24);
static_assert(offsetof(QkepdlPoolParameters, flags) == 48);
inline constexpr uint32_t kQkepdlPoolFlags = 0xa0000000u;

// The extension object that loader word 9 returns for "qkepdl".
struct QkepdlExtension {
  void* word0;
  void* word1;
  void (*release)(QkepdlExtension* self);  // word 2
  void* word3to8[6];
  // word 9: a new pool, or null.
  QkepdlPool* (*createPool)(QkepdlExtension* self, const QkepdlPoolParameters* parameters, int64_t, int64_t);
};
static_assert(offsetof(QkepdlExtension, release) == 16);
static_assert(offsetof(QkepdlExtension, createPool) == 72);

struct QkepdlPool {
  void* word0;
  void* word1;
  void (*release)(QkepdlPool* self);  // word 2: after shutdown
  // word 3: queues an item for the routine; 0 accepted.
  int32_t (*enqueue)(QkepdlPool* self, void* item, int64_t, int64_t, int64_t);
  // word 4: waits for the queued items and stops the workers; 0 done.
  int32_t (*shutdown)(QkepdlPool* self, int64_t, int64_t, int64_t);
  // word 5: forgets the completion wait object handed over by word 7.
  void (*reset)(QkepdlPool* self);
  void* word6;
  // word 7: signals the wait object (its word 3) once every item queued so far is done; 0
  // accepted.
  int32_t (*notifyWhenDone)(QkepdlPool* self, HostWaitObject* wait);
};
static_assert(offsetof(QkepdlPool, release) == 16);
static_assert(offsetof(QkepdlPool, enqueue) == 24);
static_assert(offsetof(QkepdlPool, shutdown) == 32);
static_assert(offsetof(QkepdlPool, reset) == 40);
static_assert(offsetof(QkepdlPool, notifyWhenDone) == 56);

inline constexpr char16_t kQkepdlName[] = u"qkepdl";
inline constexpr int64_t kQkepdlNameLength = 6;

}  // namespace qtx
