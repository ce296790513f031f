// The Functions table: the user functions a run used, with their time and calls.
#include <cstring>

#include "engine/eng_userfunc.h"
#include "engine/output/eng_print_calls.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

// Only the pointer is kept, so the records must outlive the call to etabFunctionsWrite that reads
// them.
void etabTimingAttach(OutputSession* s, const UserFunctionEntry* records, int32_t count) {
  if (!active(s)) return;
  s->functions = records;
  s->functionCount = count;
}

// The columns are bound to local buffers, the object is handed over by call 422, and then each
// record is copied into those buffers and sent with call 329. Nothing is written without at least
// one record.
void etabFunctionsWrite(OutputSession* s) {
  if (!active(s) || !s->print[kPrFunctions] || s->functionCount < 1 || !s->functions) return;
  char kinds[3][32];
  int32_t kindLengths[3];
  static constexpr MessageRef kKinds[3] = {{MSG773_FORECAST}, {MSG773_MODEL}, {MSG773_STATISTIC}};
  // The type names are fetched once, in the order of the usage codes 0, 1 and 2 that index them
  // below.
  for (int32_t i = 0; i < 3; ++i) kindLengths[i] = messageText(kinds[i], kKinds[i]);
  // Declared outside the row loop because the columns hold these addresses until the table is
  // closed.
  char name[32], kind[32], entry[256];
  double total = 0, average = 0;
  int32_t calls = 0;
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "Functions", 1, 0, &objectName, &path);
  WybObject* data = dataCreate(s, objectName, MSG773_FUNCTIONS_USED);
  auto text = [&](const char* column, int32_t label, char* buffer, int32_t length) {
    WybAttrs a;
    a.str(138, column).msg(296, kSet, label).buffer(285, buffer).i32(289, length).i32(103, 6);
    wybCall(data, 338, a);
  };
  auto number = [&](const char* column, int32_t label, double* buffer) {
    WybAttrs a;
    a.str(138, column).msg(296, kSet, label).buffer(285, buffer).i32(272, 9).i32(337, 1).i32(103, 5);
    wybCall(data, 338, a);
  };
  text("FunctionName", 1010, name, -32);
  text("FunctionType", 1011, kind, -32);
  text("FunctionEntry", 1012, entry, -256);
  number("TotalTime", 1020, &total);
  {
    WybAttrs a;
    a.str(138, "Calls").msg(296, MSG773_CALLS).buffer(285, &calls).i32(272, 6).i32(270, 0).i32(103, 4);
    wybCall(data, 338, a);
  }
  number("AverageTime", 1022, &average);
  wybCall(data, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, data).host(339, path).dynInt("NumberOfFunctions", s->functionCount);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  for (int32_t i = 0; i < s->functionCount; ++i) {
    const UserFunctionEntry& f = s->functions[i];
    int16_t n = 0;
    setText(n, name, f.name, numMinInt(f.nameLength, 32));
    setText(n, entry, f.label, numMinInt(f.labelLength, 256));
    const int32_t k = f.usage;
    // A usage code outside 0 to 2 gives a blank type instead of reading past kinds.
    setText(n, kind, k >= 0 && k <= 2 ? kinds[k] : "", k >= 0 && k <= 2 ? kindLengths[k] : 0);
    total = f.seconds;
    calls = f.calls;
    // 2.5 seconds over 5 calls give 0.5. A function never called has a missing average, which also
    // avoids the division by zero.
    average = calls >= 1 ? total / calls : kMissing;
    wybCall(data, 329);
  }
  closeAndDeliver(s, data, output);
}

}  // namespace qtx
