// The host's format, informat and date services (tables 30, 31 and 155).
#include <cmath>
#include <cstring>
#include <string>

#include "host/services.h"
#include "numeric/basics.h"
#include "platform/formats/dates.h"
#include "platform/formats/formats.h"
#include "platform/session/session.h"

namespace qtx::platform {

namespace {

using namespace formats;

// Formats and informats share one lookup entry point, and this code tells them apart.
constexpr int32_t kKindFormat = 70;    // 'F'
constexpr int32_t kKindInformat = 73;  // 'I'
constexpr int32_t kStatusUnreadable = -1;

// A kind other than 73 is looked up as a format, and a name that exists only as the other kind
// counts as not found. The id is zeroed before the checks, so a failed lookup leaves 0 there.
int32_t formatLookup(void*, const char* name, int32_t length, int32_t kind, void* attributes, int32_t* formatId) {
  if (formatId) *formatId = 0;
  if (!name || length < 0) return kStatusItemNotFound;
  std::string_view text(name, static_cast<size_t>(length));
  auto ref = parseFormatText(text);
  const FormatInfo* info = ref ? findFormat(ref->name) : nullptr;
  const bool informat = kind == kKindInformat;
  if (!info || (informat ? !info->isInformat : !info->isFormat)) return kStatusItemNotFound;
  if (attributes) {
    auto* a = static_cast<uint8_t*>(attributes);
    // The two widths go out as 16-bit values at byte offsets 2 and 4. memcpy is used because it
    // needs no alignment of the caller's block.
    int16_t widths[2] = {info->defaultWidth, info->shortWidth};
    std::memcpy(a + 2, &widths[0], 2);
    std::memcpy(a + 4, &widths[1], 2);
  }
  if (formatId) *formatId = registerFormat(*info, ref->width, ref->decimals, informat);
  return 0;
}

// The sign of the width picks the padding mode and its size the width: -8 renders 8 wide with the
// last argument true, 8 with it false, and 0 takes the registered or default width with it true.
// No terminator is written.
void formatApply(double value, int32_t negatedWidth, int32_t formatId, char* buffer) {
  if (!buffer) return;
  const Registered* r = registered(formatId);
  // An unknown id falls back on BEST with 0 decimals.
  const FormatInfo& info = r ? *r->info : *findFormat("BEST");
  int width = negatedWidth < 0 ? -negatedWidth : negatedWidth;
  if (width == 0) width = r && r->width > 0 ? r->width : info.defaultWidth;
  std::string s = renderPadded(value, info, width, r ? r->decimals : 0, negatedWidth <= 0);
  std::memcpy(buffer, s.data(), s.size());
}

int32_t informatRead(const char* text, int32_t length, int32_t, int32_t informatId, double* value) {
  const Registered* r = registered(informatId);
  if (!r || !text || length < 0 || !value) return kStatusUnreadable;
  // Reading into a local keeps *value unchanged when the text cannot be read.
  double v;
  if (!read(std::string_view(text, static_cast<size_t>(length)), *r->info, r->width, r->decimals, &v))
    return kStatusUnreadable;
  *value = v;
  return 0;
}

const char* formatNameGet(void*, int32_t formatId, const char*) {
  // Static, so the pointer returned for an unknown id stays valid after the call.
  static const char kBlanks[33] = "                                ";
  const Registered* r = registered(formatId);
  return r ? r->name32 : kBlanks;
}

double dateFromMdy(double month, double day, double year) {
  auto d = dates::dateFromMdy(month, day, year, dates::yearCutoff());
  return d ? static_cast<double>(*d) : kMissing;
}

double dateConvert(int32_t month, int32_t day, double year, int32_t) {
  return dateFromMdy(month, day, year);
}

// Flooring drops the time of day towards the earlier day, also before day 0: -0.5 becomes day -1,
// not day 0.
std::optional<dates::Ymd> ymdOf(double date) {
  if (numIsNonFinite(date)) return std::nullopt;
  auto d = dates::dayOf(std::floor(date));
  if (!d) return std::nullopt;
  return dates::civilFromDays(*d);
}

// Returns 1 and leaves the outputs untouched when the value is no date. Each output pointer may be
// null.
int32_t dateSplit(int32_t* month, int32_t* day, int32_t* year, double date) {
  auto c = ymdOf(date);
  if (!c) return 1;
  if (month) *month = c->month;
  if (day) *day = c->day;
  if (year) *year = static_cast<int32_t>(c->year);
  return 0;
}

double weekdayOf(double date) {
  if (numIsNonFinite(date)) return kMissing;
  auto d = dates::dayOf(std::floor(date));
  return d ? static_cast<double>(dates::weekday(*d)) : kMissing;
}

double timePart(double datetime) {
  auto dt = dates::splitDatetime(datetime);
  return dt ? dt->seconds : kMissing;
}

double monthOf(double date) {
  auto c = ymdOf(date);
  return c ? static_cast<double>(c->month) : kMissing;
}

double yearOf(double date) {
  auto c = ymdOf(date);
  return c ? static_cast<double>(c->year) : kMissing;
}

}  // namespace

// The functions above have internal linkage, so other code reaches them through these installed
// pointers.
QTX_INSTALLER(formatServicesInstaller) {
  s.install<svc::hostFormatLookup>(&formatLookup);
  s.install<svc::hostFormatApply>(&formatApply);
  s.install<svc::hostInformatRead>(&informatRead);
  s.install<svc::hostFormatNameGet>(&formatNameGet);
  s.install<svc::hostDateFromMdy>(&dateFromMdy);
  s.install<svc::hostDateConvert>(&dateConvert);
  s.install<svc::hostDateSplit>(&dateSplit);
  s.install<svc::hostWeekday>(&weekdayOf);
  s.install<svc::hostTimePart>(&timePart);
  s.install<svc::hostMonth>(&monthOf);
  s.install<svc::hostYear>(&yearOf);
}

}  // namespace qtx::platform
