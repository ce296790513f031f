// Retail 4-4-5, 4-5-4 and 5-4-4 calendars: ISO week-years cut into months of whole weeks.
#include "calendar/interval_internal.h"

namespace qtx {

namespace cal {

namespace {
// Places a date in a retail month by finding its ISO week and looking up which month of the
// pattern holds that week. Each table gives the weeks that lie before each month, so 0, 4, 8, 13
// means months of 4, 4 and 5 weeks.
constexpr int32_t k445[12] = {0, 4, 8, 13, 17, 21, 26, 30, 34, 39, 43, 47};
constexpr int32_t k454[12] = {0, 4, 9, 13, 17, 22, 26, 30, 35, 39, 43, 48};
constexpr int32_t k544[12] = {0, 5, 9, 13, 18, 22, 26, 31, 35, 39, 44, 48};
}  // namespace

int32_t retailPattern(int32_t code) {
  switch (code) {
    case kIntR445Mon: case kIntR445Qtr: case kIntR445Yr: return 445;
    case kIntR454Mon: case kIntR454Qtr: case kIntR454Yr: return 454;
    case kIntR544Mon: case kIntR544Qtr: case kIntR544Yr: return 544;
    default: return 0;
  }
}

const int32_t* retailMonthStarts(int32_t pattern) {
  switch (pattern) {
    case 445: return k445;
    case 454: return k454;
    case 544: return k544;
    default: return nullptr;
  }
}

}  // namespace cal

RetailStatus zintRetailMonth(int32_t* month, int32_t* day, int32_t* year, double date, int32_t pattern) {
  if (pattern == 0) return calDateSplit(month, day, year, date) == 0 ? RetailStatus::kDone : RetailStatus::kNotSplit;
  const int32_t* starts = cal::retailMonthStarts(pattern);
  if (!starts) return RetailStatus::kOtherPattern;
  // The range is checked before the cast to an integer. On failure the outputs stay untouched.
  if (numIsNonFinite(date) || !cal::inDayRange(date)) return RetailStatus::kNotSplit;
  int64_t y;
  int32_t w, wd;
  cal::isoWeek(static_cast<int64_t>(std::floor(date)), &y, &w, &wd);
  int32_t m = 12;
  for (int32_t i = 1; i < 12; ++i) {
    // Week w lies in month i when the next month starts at w or later: in 445, week 4 is month 1
    // and week 5 is month 2. Week 53 finds no such start and stays in month 12.
    if (starts[i] >= w) {
      m = i;
      break;
    }
  }
  *month = m;
  *day = 7 * (w - 1 - starts[m - 1]) + wd;
  *year = static_cast<int32_t>(y);
  return RetailStatus::kDone;
}

}  // namespace qtx
