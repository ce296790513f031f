// Display formats and informats of the host: a table of known formats, rendering a number
// with a format, reading text with an informat, and the ids that the module's format
// services hand out.
//
// Everything here may run inside a step with floating-point traps on: values are tested for
// missing and non-finite bits before they are compared or converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qtx::platform::formats {

enum class Category : uint8_t { Number, Date, Datetime, Time, Character };

struct FormatInfo {
  std::string_view name;   // upper case, as written in format texts
  Category category;
  int16_t defaultWidth;
  int16_t shortWidth;      // the narrowest width that still shows the whole value
  int16_t minWidth;
  int16_t maxWidth;
  bool isFormat;
  bool isInformat;
};

// A format text as it appears in programs and sidecars: "DATE9.", "BEST12.", "F8.2", "8.2",
// "$CHAR20.", "DATE" (no width). The name is upper-cased; "" stands for F.
struct FormatRef {
  std::string name;
  int width = 0;      // 0: the format's default
  int decimals = 0;
};
std::optional<FormatRef> parseFormatText(std::string_view text);
std::string formatText(const FormatRef& ref);  // "DATE9.", "F8.2", "DATE."

// The format of that name (any case; "" is F), or null.
const FormatInfo* findFormat(std::string_view name);

// The text of a value, at most width characters (0: the default width), not padded. A value
// that cannot be shown in the width gives asterisks.
std::string render(double value, const FormatInfo& format, int width, int decimals);
// The text of a value padded with blanks to exactly width characters: right-aligned, or
// left-aligned when leftAlign is set.
std::string renderPadded(double value, const FormatInfo& format, int width, int decimals, bool leftAlign);

// Reads a value with an informat; leading and trailing blanks are ignored. An empty text or
// "." is the standard missing value, ".A" to ".Z" and "._" the special ones.
bool read(std::string_view text, const FormatInfo& informat, int width, int decimals, double* value);
// How many two-digit years read() has widened through YEARCUTOFF on this thread: a reader
// compares it around a read to tell the user which century such a year was read in.
uint64_t twoDigitYearsWidened();

// Category of the format named in a format text, or Number when unknown.
Category categoryOf(std::string_view formatText);

// Ids of looked-up formats, as the module's format services use them (ids start at 1).
struct Registered {
  const FormatInfo* info;
  int width;
  int decimals;
  bool informat;
  char name32[33];  // the name, blank-padded to 32, then a NUL
};
int32_t registerFormat(const FormatInfo& info, int width, int decimals, bool informat);
const Registered* registered(int32_t id);

}  // namespace qtx::platform::formats
