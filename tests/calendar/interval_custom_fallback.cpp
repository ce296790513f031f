// Weak stand-ins for the custom-interval arithmetic so that the interval tests link while
// that arithmetic is being built; the library's own definitions take precedence.
#include "calendar/interval.h"
#include "numeric/basics.h"

namespace qtx {

#define QTX_WEAK __attribute__((weak))
QTX_WEAK double zintCustomCount(IntervalContext*, double, double) { return kMissing; }
QTX_WEAK double zintCustomAdvanceBegin(IntervalContext*, double, double) { return kMissing; }
QTX_WEAK double zintCustomAdvanceEnd(IntervalContext*, double, double) { return kMissing; }
QTX_WEAK double zintCustomAdvanceSeason(IntervalContext*, double, double) { return kMissing; }
QTX_WEAK double zintCustomSeasonLength(IntervalContext*) { return kMissing; }
QTX_WEAK int32_t zintCustomDefaultFormat(IntervalContext*, char*, int16_t*, int16_t*, int16_t*) { return -1; }
QTX_WEAK int32_t zintCustomIndexTimeIds(IndexTimeIdsRequest*, const char*, int32_t*, int32_t*, int32_t*, double*,
                                        double*) {
  return -1;
}
QTX_WEAK int32_t zintCustomIndexTimeIds64(IndexTimeIdsRequest*, const char*, int64_t*, int32_t*, int32_t*, double*,
                                          double*) {
  return -1;
}

}  // namespace qtx
