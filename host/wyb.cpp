/*
 * Dispatches calls on output objects through their class records and handles failing statuses.
 * Numbered methods are looked up along the parent chain, while class operations go straight to the
 * function of the object's own class. Only the class operations check their status here; callers
 * of wybMethodCall must do so themselves.
 */
#include "host/wyb.h"

#include "host/services.h"

namespace qtx {

HostStatus wybMethodCall(WybObject* object, WybClassRecord* classRecord, int32_t method, int32_t count,
                         WybAttribute* attributes) {
  // A given class record starts the search there instead of at the object's class; the nearest
  // class with the method wins.
  WybClassRecord* cls = classRecord ? classRecord : object->classRecord;
  for (; cls; cls = cls->parent) {
    if (!cls->methods) continue;
    for (WybMethodEntry* e = cls->methods[method & cls->mask]; e; e = e->next) {
      // Numbers can share a slot: with mask 7, methods 3 and 11 both land in slot 3.
      if (e->number == method) {
        auto fn = reinterpret_cast<WybMethodFn>(e->descriptor->function);
        return fn(object, e->context, static_cast<int64_t>(e->descriptor->context), static_cast<int64_t>(count),
                  attributes);
      }
    }
  }
  return kStatusMethodNotFound;
}

int wybCheckStatus(HostStatus status) {
  hostStatusReport(status);
  uint32_t s = static_cast<uint32_t>(status);
  // Only low bits 0x1f835 pass, returning 0x1f800; other statuses stop the step.
  if ((s & 0x3ff800u) == 0x1f800u && (s & 0x7ffu) == 53) return static_cast<int>(s & 0x3ff800u);
  hostStepStop(kRunOutputFailed, 0);
}

HostStatus wybClassOperation(WybObject* object, int32_t operation) {
  WybClassRecord* cls = object->classRecord;
  if (!cls->classOperation) return kStatusMethodNotFound;
  auto fn = reinterpret_cast<WybClassOperationFn>(cls->classOperation[0]);
  HostStatus status = fn(object, cls->classContext, operation, 0, 0);
  if (status < 0) wybCheckStatus(status);
  return status;
}

HostStatus wybAttributesGet(WybObject* object, int32_t count, WybAttribute* attributes) {
  WybClassRecord* cls = object->classRecord;
  if (!cls->classOperation) return kStatusMethodNotFound;
  auto fn = reinterpret_cast<WybClassOperationFn>(cls->classOperation[0]);
  HostStatus status = fn(object, cls->classContext, kWybReadAttributes, count, reinterpret_cast<int64_t>(attributes));
  if (status < 0) wybCheckStatus(status);
  return status;
}

}  // namespace qtx
