// Advice after a message about a time ID: what the column looks like and what to write. Data
// that R, pandas or a spreadsheet wrote often holds its time in a form the series reader
// cannot count periods of (years, decimal years, datetimes under a date interval, dates as
// month/day/year text); its own message only sees the values as numbers.
#include "platform/storage/time_id_advice.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "calendar/interval.h"
#include "numeric/basics.h"
#include "platform/formats/dates.h"
#include "platform/formats/formats.h"
#include "platform/session/session.h"
#include "platform/storage/registry.h"

namespace qtx::platform::storage {

namespace {

// The rows looked at: enough to tell what a column holds without reading a large file.
constexpr size_t kSampleRows = 100000;

std::string shortNumber(double v) {
  char text[32];
  // Whole numbers whole: 20190101 is a date written yyyymmdd, not 2.01901e+07.
  std::snprintf(text, sizeof text, v == std::floor(v) && std::fabs(v) < 1e15 ? "%.0f" : "%.6g", v);
  return text;
}

std::string isoDate(int64_t days) {
  char text[32];
  int n = dates::formatIsoDate(static_cast<double>(days), text);
  return std::string(text, static_cast<size_t>(n > 0 ? n : 0));
}

// Two-digit years as an informat reads them (in the 100 years from YEARCUTOFF), and the cutoff
// that reads them as the years most likely meant: the shortest span holding them all, ending at
// most 20 years after this one. present[y] says that the two-digit year y occurs.
struct TwoDigitYears {
  bool present[100] = {};
  bool any = false;
  void add(int y) {
    if (y >= 0 && y < 100) present[y] = any = true;
  }
  // The cutoff that reads them as meant: a multiple of 50, else of 10, where one fits.
  int meantCutoff() const {
    int gap = -1, start = 0;
    for (int s = 0; s < 100; ++s) {
      if (!present[s]) continue;
      int len = 0;
      for (int k = (s + 99) % 100; !present[k] && len < 99; k = (k + 99) % 100) ++len;
      if (len > gap) gap = len, start = s;
    }
    const int span = 99 - gap;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    int64_t first = utc.tm_year + 1900 + 20 - span;
    first -= ((first - start) % 100 + 100) % 100;
    const int64_t low = first + span - 99, high = first, middle = (low + high) / 2;
    for (int64_t step : {50, 10}) {
      int64_t best = -1;
      for (int64_t c = (low + step - 1) / step * step; c <= high; c += step)
        if (best < 0 || std::abs(c - middle) < std::abs(best - middle)) best = c;
      if (best >= 0) return static_cast<int>(best);
    }
    return static_cast<int>(low);
  }
};

// What the informat reads the first value's two-digit year and the column's years as under the
// session's YEARCUTOFF, and, where those are not the years meant, how to get them.
std::string twoDigitYearText(const std::string& informat, const std::string& firstText, int firstYear, int month,
                             int day, const TwoDigitYears& years) {
  const int cutoff = dates::yearCutoff(), meant = years.meantCutoff();
  int64_t readLow = INT64_MAX, readHigh = INT64_MIN, meantLow = INT64_MAX, meantHigh = INT64_MIN;
  for (int y = 0; y < 100; ++y) {
    if (!years.present[y]) continue;
    readLow = std::min(readLow, dates::widenYear(y, cutoff)), readHigh = std::max(readHigh, dates::widenYear(y, cutoff));
    meantLow = std::min(meantLow, dates::widenYear(y, meant)), meantHigh = std::max(meantHigh, dates::widenYear(y, meant));
  }
  auto span = [](int64_t low, int64_t high) {
    return low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high);
  };
  const int64_t read = dates::widenYear(firstYear, cutoff);
  std::string text = " The informat " + informat + " reads two-digit years in the 100 years from YEARCUTOFF=" +
                     std::to_string(cutoff) + " (" + span(cutoff, cutoff + 99) + "): " + firstText + " as " +
                     (dates::validDate(read, month, day) ? isoDate(dates::daysFromCivil(read, month, day))
                                                         : std::to_string(read)) +
                     ", the column's years as " + span(readLow, readHigh) + ".";
  if (readLow != meantLow || readHigh != meantHigh)
    text += " For " + span(meantLow, meantHigh) + ", write OPTIONS YEARCUTOFF=" + std::to_string(meant) +
            "; before the step (two-digit years then fall in " + span(meant, meant + 99) +
            "), or write four-digit years.";
  return text;
}

// Three numbers parted by sep, the last a year of four digits (or of two, where twoDigitYear);
// false for any other form.
bool separatedDate(const std::string& t, char sep, bool twoDigitYear, int parts[3]) {
  int k = 0, digits = 0;
  parts[0] = parts[1] = parts[2] = 0;
  for (char c : t) {
    if (c == sep) {
      if (digits == 0 || digits > 2 || k == 2) return false;
      ++k;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 4) return false;
      parts[k] = parts[k] * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return k == 2 && (digits == 4 || (twoDigitYear && digits == 2));
}

// "1/31/1949" as its three numbers.
bool slashDate(const std::string& t, int parts[3]) { return separatedDate(t, '/', false, parts); }

std::string slashAdvice(const Variable& v, const DataSetReader::ColumnSample& sample, const MemberFiles& files) {
  int high[2] = {0, 0}, first[3] = {0, 0, 0};
  for (size_t i = 0; i < sample.texts.size(); ++i) {
    int parts[3];
    if (!slashDate(sample.texts[i], parts)) return {};
    if (i == 0) std::copy(parts, parts + 3, first);
    high[0] = std::max(high[0], parts[0]);
    high[1] = std::max(high[1], parts[1]);
  }
  if (sample.texts.empty()) return {};
  const bool dayFirst = high[0] > 12 && high[1] <= 12;
  const int month = dayFirst ? first[1] : first[0], day = dayFirst ? first[0] : first[1];
  const std::string iso = dates::validDate(first[2], month, day) ? isoDate(dates::daysFromCivil(first[2], month, day)) : "";
  return "The variable " + v.name + " of " + files.display + " holds dates written " +
         (dayFirst ? "day/month/year" : "month/day/year") + " (the first is " + sample.texts[0] +
         "), which are read as text. Write them as yyyy-mm-dd" + (iso.empty() ? "" : " (" + iso + ")") +
         ", or describe the variable in a sidecar file " + files.json.string() + " as numeric with the informat " +
         (dayFirst ? "DDMMYY10." : "MMDDYY10.") + " and the format DATE9. (qtx help data shows a sidecar).";
}

// "2020-01", as pandas writes monthly periods.
bool yearMonth(const std::string& t) {
  if (t.size() != 7 || t[4] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u})
    if (t[i] < '0' || t[i] > '9') return false;
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  return month >= 1 && month <= 12;
}

std::string yearMonthAdvice(const Variable& v, const DataSetReader::ColumnSample& sample, const MemberFiles& files) {
  if (sample.texts.empty()) return {};
  for (const std::string& t : sample.texts)
    if (!yearMonth(t)) return {};
  return "The variable " + v.name + " of " + files.display + " holds months written yyyy-mm (the first is " +
         sample.texts[0] + "), as pandas writes monthly periods; they are read as text. Write each month as the " +
         "day it begins, yyyy-mm-dd (" + sample.texts[0] + "-01): in pandas, convert the column with " +
         ".dt.to_timestamp() before to_csv.";
}

// "Jan-2021", "Jan-21", "January 2021": month and year, as spreadsheets write them.
bool monthYear(const std::string& t, int* year, int* month, bool* twoDigits = nullptr) {
  size_t letters = 0;
  while (letters < t.size() && std::isalpha(static_cast<unsigned char>(t[letters]))) ++letters;
  if (letters < 3) return false;
  *month = dates::monthFromAbbrev(std::string_view(t).substr(0, 3));
  if (*month == 0) return false;
  size_t p = letters;
  if (p < t.size() && (t[p] == '-' || t[p] == ' ' || t[p] == '/' || t[p] == '.')) ++p;
  const size_t digits = t.size() - p;
  if (digits != 2 && digits != 4) return false;
  *year = 0;
  for (; p < t.size(); ++p) {
    if (t[p] < '0' || t[p] > '9') return false;
    *year = *year * 10 + (t[p] - '0');
  }
  if (twoDigits) *twoDigits = digits == 2;
  return true;
}

std::string monthYearAdvice(const Variable& v, const DataSetReader::ColumnSample& sample, const MemberFiles& files) {
  if (sample.texts.empty()) return {};
  int year = 0, month = 0;
  bool two = false;
  TwoDigitYears years;
  for (const std::string& t : sample.texts) {
    if (!monthYear(t, &year, &month, &two)) return {};
    if (two) years.add(year);
  }
  monthYear(sample.texts[0], &year, &month, &two);
  const bool threeLetters = sample.texts[0].find_first_not_of(
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") == 3;
  const int meantYear = two ? static_cast<int>(dates::widenYear(year, years.meantCutoff())) : year;
  return "The variable " + v.name + " of " + files.display + " holds months written month-year (the first is " +
         sample.texts[0] + "), as spreadsheets write them; they are read as text. Write each month as the day it " +
         "begins, yyyy-mm-dd (" + isoDate(dates::daysFromCivil(meantYear, month, 1)) + ")" +
         (threeLetters ? ", or describe the variable in a sidecar file " + files.json.string() +
                             " as numeric with the informat MONYY7. and the format MONYY7. (qtx help data shows a "
                             "sidecar)"
                       : std::string()) +
         "." +
         (threeLetters && years.any && two ? twoDigitYearText("MONYY7.", sample.texts[0], year, month, 1, years)
                                           : std::string());
}

// "31.01.2021": day.month.year, as spreadsheets write dates in much of Europe.
bool dottedDate(const std::string& t, int parts[3]) { return separatedDate(t, '.', true, parts); }

std::string dottedAdvice(const Variable& v, const DataSetReader::ColumnSample& sample, const MemberFiles& files) {
  if (sample.texts.empty()) return {};
  int first[3] = {0, 0, 0};
  TwoDigitYears years;
  for (size_t i = 0; i < sample.texts.size(); ++i) {
    int parts[3];
    if (!dottedDate(sample.texts[i], parts) || parts[1] < 1 || parts[1] > 12) return {};
    if (i == 0) std::copy(parts, parts + 3, first);
    if (sample.texts[i].size() - sample.texts[i].rfind('.') == 3) years.add(parts[2]);
  }
  const bool two = sample.texts[0].size() - sample.texts[0].rfind('.') == 3;
  const int year = two ? static_cast<int>(dates::widenYear(first[2], years.meantCutoff())) : first[2];
  const std::string iso = dates::validDate(year, first[1], first[0]) ? isoDate(dates::daysFromCivil(year, first[1], first[0])) : "";
  return "The variable " + v.name + " of " + files.display + " holds dates written day.month.year (the first is " +
         sample.texts[0] + "), which are read as text. Write them as yyyy-mm-dd" + (iso.empty() ? "" : " (" + iso + ")") +
         ", or describe the variable in a sidecar file " + files.json.string() +
         " as numeric with the informat DDMMYY10. and the format DATE9. (qtx help data shows a sidecar)." +
         (two ? twoDigitYearText("DDMMYY10.", sample.texts[0], first[2], first[1], first[0], years) : std::string());
}

// Other common forms of periods and dates that are read as text: each a pattern, what it is,
// the date its first value stands for and what to write.
struct TextForm {
  const char* what;
  const char* cure;  // after "Write each as yyyy-mm-dd (...)"
};

bool dateOfForm(size_t form, const std::string& t, int64_t* y, int* m, int* d, int cutoff = 0) {
  std::smatch g;
  static const std::regex patterns[] = {
      std::regex("^(\\d{4})M(\\d{2})$"),
      std::regex("^(\\d{4})[ -]?Q([1-4])$"),
      std::regex("^(\\d{4})-?W(\\d{2})$"),
      std::regex("^(\\d{4})/(\\d{1,2})/(\\d{1,2})$"),
      std::regex("^(\\d{1,2})[- ]?([A-Za-z]{3})[- ]?(\\d{4})$"),
      std::regex("^(\\d{1,2})/(\\d{1,2})/(\\d{2})$"),
  };
  if (!std::regex_match(t, g, patterns[form])) return false;
  auto n = [&](int i) { return static_cast<int>(std::strtol(g[i].str().c_str(), nullptr, 10)); };
  switch (form) {
    case 0: *y = n(1), *m = n(2), *d = 1; break;
    case 1: *y = n(1), *m = (n(2) - 1) * 3 + 1, *d = 1; break;
    case 2: {
      // ISO week 1 holds the year's first Thursday; its Monday begins the week.
      const int64_t jan4 = dates::daysFromCivil(n(1), 1, 4);
      const int64_t monday = jan4 - (((jan4 + 4) % 7 + 7) % 7) + 7 * static_cast<int64_t>(n(2) - 1);
      if (n(2) < 1 || n(2) > 53) return false;
      const auto c = dates::civilFromDays(monday);
      *y = c.year, *m = static_cast<int>(c.month), *d = static_cast<int>(c.day);
      break;
    }
    case 3: *y = n(1), *m = n(2), *d = n(3); break;
    case 4: *y = n(3), *m = dates::monthFromAbbrev(g[2].str()), *d = n(1); break;
    case 5: *y = dates::widenYear(n(3), cutoff ? cutoff : dates::yearCutoff()), *m = n(1), *d = n(2); break;
    default: return false;
  }
  return dates::validDate(*y, *m, *d);
}

std::string textFormAdvice(const Variable& v, const DataSetReader::ColumnSample& sample, const MemberFiles& files) {
  static const TextForm forms[] = {
      {"months written yyyyMmm", ", with INTERVAL=MONTH."},
      {"quarters written yyyyQq", ", with INTERVAL=QTR."},
      {"ISO weeks written yyyy-Www", ", with INTERVAL=WEEK.2, whose weeks begin on Monday (WEEK "
                                          "begins them on Sunday)."},
      {"dates written year/month/day", "."},
      {"dates written day-month name-year", "."},
      {"dates written month/day/year with two-digit years", ", with four-digit years."},
  };
  if (sample.texts.empty()) return {};
  for (size_t f = 0; f < std::size(forms); ++f) {
    int64_t y = 0;
    int m = 0, d = 0;
    bool all = true;
    for (const std::string& t : sample.texts)
      if (!dateOfForm(f, t, &y, &m, &d)) {
        all = false;
        break;
      }
    // Two-digit years as most likely meant: the shortest span of years that holds them all.
    TwoDigitYears years;
    if (f == 5)
      for (const std::string& t : sample.texts) years.add(std::atoi(t.substr(t.size() - 2).c_str()));
    if (!all || !dateOfForm(f, sample.texts[0], &y, &m, &d, f == 5 ? years.meantCutoff() : 0)) continue;
    return "The variable " + v.name + " of " + files.display + " holds " + forms[f].what + " (the first is " +
           sample.texts[0] + "), which are read as text. Write " +
           (f <= 2 ? "each as the day it begins, " : "them as ") + "yyyy-mm-dd (" + sample.texts[0] + " as " +
           isoDate(dates::daysFromCivil(y, m, d)) + ")" + forms[f].cure;
  }
  return {};
}

// "$208.45", "1,234.50 EUR", "208.45%": numbers with a currency or percent sign or thousands
// separators, as spreadsheets show them, read as text.
std::string signedNumberAdvice(const Variable& v, const DataSetReader::ColumnSample& sample, const MemberFiles& files) {
  static const std::regex number(
      "^\\s*(?:[$\xE2\x82\xAC\xC2\xA3]|[A-Z]{3} )?\\s*-?(?:[0-9]{1,3}(?:,[0-9]{3})+|[0-9]+)(?:\\.[0-9]+)?\\s*(?:%|[A-Z]{3})?\\s*$");
  if (sample.texts.empty()) return {};
  // A sign or a thousands separator in each: plain numbers are no text, and "12,5" is a
  // decimal comma, which the import tells of itself.
  for (const std::string& t : sample.texts)
    if (!std::regex_match(t, number) || t.find_first_of("$%,\xE2" "\xC2" "ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
      return {};
  const std::string& first = sample.texts[0];
  std::string plain;
  for (char c : first)
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') plain += c;
  const bool percent = first.find('%') != std::string::npos;
  return "The variable " + v.name + " of " + files.display + " holds numbers written with " +
         (percent ? std::string("a percent sign") : first.find(',') != std::string::npos && plain.size() + 1 >= first.size()
                                                        ? std::string("thousands separators")
                                                        : std::string("a currency sign")) +
         " (the first is " + first + "), which are read as text. Write plain numbers (" + plain +
         "): in the spreadsheet, format the column as a number without signs or separators before saving it.";
}

// 202101 or 20210131: months written yyyymm or days yyyymmdd as integers, which read as day
// numbers centuries ahead. The first value's date, or an empty text.
std::string packedDate(double t, bool* days) {
  if (t != std::floor(t)) return {};
  const auto n = static_cast<int64_t>(t);
  if (n >= 158201 && n <= 299912) {
    const int month = static_cast<int>(n % 100);
    if (month < 1 || month > 12) return {};
    *days = false;
    return isoDate(dates::daysFromCivil(n / 100, month, 1));
  }
  if (n >= 15820101 && n <= 29991231) {
    const int month = static_cast<int>(n / 100 % 100), day = static_cast<int>(n % 100);
    if (!dates::validDate(n / 10000, month, day)) return {};
    *days = true;
    return isoDate(dates::daysFromCivil(n / 10000, month, day));
  }
  return {};
}

// A time ID read with a date informat from text with two-digit years: the century they are read
// in, which decreasing or duplicate time IDs often come from (Dec-19 read as 2019, Jan-20 as 1920).
std::string informatAdvice(const Variable& v, const DataSetReader::ColumnSample& sample, const MemberFiles& files) {
  TwoDigitYears years;
  int first[3] = {0, 0, 0};  // two-digit year, month, day of the first value with one
  std::string firstText;
  for (const std::string& t : sample.texts) {
    int year = 0, month = 0, parts[3];
    bool two = false;
    if (monthYear(t, &year, &month, &two)) {
      if (!two) continue;
      parts[0] = year, parts[1] = month, parts[2] = 1;
    } else if (separatedDate(t, '.', true, parts) || separatedDate(t, '/', true, parts) ||
               separatedDate(t, '-', true, parts)) {
      if (t.size() - t.find_last_of("./-") != 3) continue;
      const bool monthFirst = upperName(v.informat).rfind("MMDDYY", 0) == 0;
      const int day = monthFirst ? parts[1] : parts[0], mon = monthFirst ? parts[0] : parts[1];
      parts[0] = parts[2], parts[1] = mon, parts[2] = day;
    } else {
      continue;
    }
    if (!years.any) firstText = t;
    if (!years.any) std::copy(parts, parts + 3, first);
    years.add(parts[0]);
  }
  if (!years.any) return {};
  return "The time ID variable " + v.name + " of " + files.display + " holds two-digit years (the first is " +
         firstText + ")." + twoDigitYearText(v.informat, firstText, first[0], first[1], first[2], years);
}

std::string numberAdvice(const Variable& v, const DataSetReader::ColumnSample& sample, const MemberFiles& files,
                         std::string_view interval) {
  if (!v.informat.empty() && !sample.texts.empty())
    if (std::string text = informatAdvice(v, sample, files); !text.empty()) return text;
  const std::vector<double>& x = sample.numbers;
  if (x.empty()) return {};
  const std::string head = "The time ID variable " + v.name + " of " + files.display;
  TimeInterval iv{};
  const bool known = !interval.empty() &&
                     zintParse(interval.data(), static_cast<int32_t>(interval.size()), &iv) == 0;
  const std::string name(interval);
  switch (formats::categoryOf(v.format)) {
    case formats::Category::Datetime: {
      if (!known || iv.kind != kKindDate) return {};
      char first[32];
      int n = dates::formatIsoDatetime(x[0], first);
      return head + " holds datetimes (the first is " + std::string(first, static_cast<size_t>(std::max(n, 0))) +
             "), which count seconds, but the interval " + name + " counts days: write INTERVAL=DT" + name +
             ", or write the column as dates (yyyy-mm-dd).";
    }
    case formats::Category::Date: {
      if (!known || iv.kind != kKindDatetime) return {};
      const bool dt = name.size() > 2 && (name[0] == 'D' || name[0] == 'd') && (name[1] == 'T' || name[1] == 't');
      return head + " holds dates (the first is " + isoDate(static_cast<int64_t>(std::floor(x[0]))) +
             "), which count days, but the interval " + name + " counts seconds: write " +
             (dt ? "INTERVAL=" + name.substr(2) : std::string("a date interval such as INTERVAL=DAY")) +
             ", or write the column as datetimes (yyyy-mm-ddThh:mm:ss).";
    }
    case formats::Category::Number:
      break;
    default:
      return {};
  }
  // Unix time: seconds (or milliseconds) from 1970-01-01, as databases and pandas' .astype(int)
  // write it; 1973 to 2099. As days these lie millions of years ahead, and as seconds from
  // 1960 ten years early, so that daily rows fall into one month as "duplicates".
  for (const double scale : {1.0, 1000.0}) {
    const bool unix = std::all_of(x.begin(), x.end(), [&](double t) { return t >= 1e8 * scale && t < 4.1e9 * scale; });
    if (!unix) continue;
    constexpr double kUnixShift = 315619200;  // 1970-01-01 as seconds from 1960-01-01
    char when[32];
    const int n = dates::formatIsoDatetime(x[0] / scale + kUnixShift, when);
    return head + " holds what look like Unix times, " + (scale == 1 ? "seconds" : "milliseconds") +
           " from 1970-01-01 (the first is " + shortNumber(x[0]) + ", " + std::string(when, static_cast<size_t>(std::max(n, 0))) +
           "); a time ID counts days, or seconds, from 1960-01-01. Write the column as dates, yyyy-mm-dd, or as "
           "datetimes, yyyy-mm-ddThh:mm:ss: in R, as.POSIXct(x" + (scale == 1 ? "" : " / 1000") +
           ", origin = \"1970-01-01\", tz = \"UTC\"); in pandas, pd.to_datetime(df[\"" + v.name + "\"], unit=\"" +
           (scale == 1 ? "s" : "ms") + "\").";
  }
  // Months written yyyymm (202101) or days yyyymmdd (20210131) as integers.
  if (x.size() >= 1) {
    bool days = false, allDays = true, allMonths = true;
    for (const double& t : x) {
      bool d = false;
      if (packedDate(t, &d).empty()) {
        allDays = allMonths = false;
        break;
      }
      (d ? allMonths : allDays) = false;
    }
    if (allDays || allMonths) {
      const std::string first = packedDate(x[0], &days);
      return head + " holds " + (days ? "days written yyyymm" + std::string("dd") : std::string("months written yyyymm")) +
             " as numbers (the first is " + shortNumber(x[0]) + ", which as a day number " +
             (isoDate(static_cast<int64_t>(x[0])).empty()
                  ? "falls in the year " + std::to_string(dates::civilFromDays(static_cast<int64_t>(x[0])).year)
                  : "is " + isoDate(static_cast<int64_t>(x[0]))) +
             "); a time ID counts days from 1960-01-01. Write the column as " +
             "dates, yyyy-mm-dd (" + shortNumber(x[0]) + " as " + first + "): in R, as.Date(" +
             (days ? "as.character(x)" : "paste0(x, \"01\")") + ", \"%Y%m%d\"); in pandas, pd.to_datetime(df[\"" + v.name +
             "\"].astype(str), format=\"" + (days ? "%Y%m%d" : "%Y%m") + "\").";
    }
  }
  // Numbers between 1582 and 3000: years, or decimal years as R's time() writes them.
  double low = x[0], high = x[0];
  const double* fraction = nullptr;
  for (const double& t : x) {
    if (t < 1582 || t >= 3000) return {};
    low = std::min(low, t);
    high = std::max(high, t);
    if (!fraction && t != std::floor(t)) fraction = &t;
  }
  const std::string counted = "; a time ID counts days from 1960-01-01, so as dates these values all lie in " +
                              std::to_string(dates::civilFromDays(static_cast<int64_t>(low)).year) +
                              (dates::civilFromDays(static_cast<int64_t>(high)).year !=
                                       dates::civilFromDays(static_cast<int64_t>(low)).year
                                   ? " and " + std::to_string(dates::civilFromDays(static_cast<int64_t>(high)).year)
                                   : std::string()) +
                              ".";
  if (!fraction)
    return head + " holds years (" + shortNumber(low) + " to " + shortNumber(high) + "), not dates" + counted +
           " Leave out INTERVAL= to count each year as one period, or keep INTERVAL=YEAR and write the column as "
           "dates, each year as the day it begins (" +
           isoDate(dates::daysFromCivil(static_cast<int64_t>(low), 1, 1)) + ").";
  const auto year = static_cast<int64_t>(std::floor(*fraction));
  const int month = std::clamp(static_cast<int>(std::lround((*fraction - static_cast<double>(year)) * 12)) + 1, 1, 12);
  const std::string begins = isoDate(dates::daysFromCivil(year, month, 1));
  return head + " holds decimal years (such as " + shortNumber(*fraction) + " for " +
         std::string(dates::monthName(month)) + " " + std::to_string(year) +
         "), as R's time() of a series gives them, not dates" + counted +
         " Write the column as dates, each the day its period begins (" + begins + ").";
}

// The open input data set of the step that a message names ("WORK" and "SALES").
const DataSetHandle* openInput(const std::string& library, const std::string& member) {
  for (const auto& h : registry().dataSets)
    if (h->reader && h->files.library == upperName(library) && upperName(h->files.member) == upperName(member))
      return h.get();
  return nullptr;
}
const DataSetHandle* openInput(const std::string& display) {
  for (const auto& h : registry().dataSets)
    if (h->reader && h->files.display == display) return h.get();
  return nullptr;
}

// Columns already advised on in this step: a message repeated per BY group gets one note.
std::set<std::string>& advised() {
  static std::set<std::string> columns;
  return columns;
}

void advise(Session& s, const DataSetHandle* h, const std::string& variable, std::string_view interval) {
  if (!h) return;
  const Schema& schema = h->reader->schema();
  const int index = schema.find(variable);
  if (index < 0 || !advised().insert(h->files.csv.string() + "\n" + upperName(variable)).second) return;
  const Variable& v = schema.variables[static_cast<size_t>(index)];
  auto sample = h->reader->sampleColumn(index, kSampleRows);
  std::string text = timeColumnAdvice(v, sample, h->files, interval);
  if (!text.empty()) s.logNote(text);
}

std::string nextText(va_list ap) {
  int n = va_arg(ap, int);
  const char* t = va_arg(ap, const char*);
  if (!t || n <= 0) return {};
  std::string text(t, static_cast<size_t>(n));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The series reader's messages that name the time ID, its data set and the interval.
bool namesIdDataInterval(int number) {
  switch (number) {
    case 1006: case 1014: case 1016: case 1017: case 1020: case 1021: case 1027: case 1028: case 1030:
      return true;
    default:
      return false;
  }
}

void followUp(Session& s, int set, int number, va_list ap) {
  try {
    if (set == 882 && namesIdDataInterval(number)) {
      std::string id = nextText(ap), library = nextText(ap), member = nextText(ap), interval = nextText(ap);
      advise(s, openInput(library, member), id, interval);
    } else if (set == 882 && number == 1005) {
      std::string library = nextText(ap), member = nextText(ap), id = nextText(ap);
      advise(s, openInput(library, member), id, {});
    } else if (set == 155 && number == 15) {
      // A variable of the wrong type in a list: the ID statement's names a text column.
      va_arg(ap, const char*);
      const char* item = va_arg(ap, const char*);
      const char* display = va_arg(ap, const char*);
      if (item && display) advise(s, openInput(display), item, {});
    }
  } catch (const std::exception&) {
    // Advice that cannot be given leaves the message as it stands.
  }
}

}  // namespace

std::string timeColumnAdvice(const Variable& v, const DataSetReader::ColumnSample& sample, const MemberFiles& files,
                             std::string_view interval) {
  if (v.type != VarType::Character) return numberAdvice(v, sample, files, interval);
  for (auto advice : {slashAdvice, yearMonthAdvice, monthYearAdvice, dottedAdvice, textFormAdvice, signedNumberAdvice})
    if (std::string text = advice(v, sample, files); !text.empty()) return text;
  return {};
}

QTX_INSTALLER(timeIdAdviceInstaller) {
  s.setMessageFollowUp(&followUp);
  s.addStepEndHook([] { advised().clear(); });
}

}  // namespace qtx::platform::storage
