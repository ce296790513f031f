/*
 * Turns the numbers of model documents into fixed-width text and names into codes. The functions
 * share no changing state: they work from constant tables and write to storage the caller or its
 * pool provides. Codes and names outside the tables mostly fall back to a default instead of an
 * error, so a caller that must tell them apart has to check first. For escaping, specXmlEscape
 * allocates the block and leaves the conversion to specXmlEscapeInto, while specXmlEscapedLength
 * repeats the same choices just to count.
 */
#include "spec/naming.h"

#include <cstring>

namespace qtx {
namespace {

constexpr char kBase36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// 10 gives "A" and 35 gives "Z"; -1 and 36 give "0", so a number out of range looks like zero.
char base36Digit(int32_t v) { return v >= 0 && v < 36 ? kBase36[v] : '0'; }

// Family letters are a table of their own: 20 is "I", not the base-36 digit "K".
char familyChar(int32_t family) {
  if (family >= 1 && family <= 9) return static_cast<char>('0' + family);
  // 10 to 17 become "A" to "H"; 18 and 19 have no letter and end at "0" with the other unlisted
  // codes.
  if (family >= 10 && family <= 17) return static_cast<char>('A' + (family - 10));
  switch (family) {
    case 20: return 'I';
    case 22: return 'K';
    case 26: return 'O';
    default: return '0';
  }
}

// The digits are crossed: option 1 is written "2" and option 2 is written "1".
char optionChar(int32_t option) { return option == 1 ? '2' : option == 2 ? '1' : '0'; }

// Two base-36 digits hold 0 to 1295 (36 * 36 - 1, "ZZ"). 47 is 1 * 36 + 11 and becomes "1B"; a
// counter outside the range becomes "00", the same as counter 0.
void putCounter(int32_t counter, char* at) {
  if (counter < 0 || counter > 1295) {
    at[0] = at[1] = '0';
    return;
  }
  at[0] = kBase36[counter / 36];
  at[1] = kBase36[counter % 36];
}

// Names and codes each occur once in the table, so the lookups by name and by code undo each
// other.
struct Criterion {
  const char* name;
  int32_t code;
};

// Looked up in this order; the first match wins.
constexpr Criterion kCriteria[] = {
    {"SSE", 1},      {"MSE", 2},      {"RMSE", 3},     {"UMSE", 4},     {"URMSE", 5},
    {"RSQUARE", 10}, {"ADJ_RSQ", 11}, {"A_ADJ_RSQ", 12}, {"RW_RSQ", 13}, {"AIC", 20},
    {"AICC", 23},    {"SBC", 21},     {"APC", 22},     {"MINERR", 30},  {"MAXERR", 31},
    {"ME", 32},      {"MAE", 33},     {"MINPE", 40},   {"MAXPE", 41},   {"MPE", 42},
    {"MAPE", 43},    {"MDAPE", 44},   {"GMAPE", 45},   {"MINSPE", 50},  {"MAXSPE", 51},
    {"MSPE", 52},    {"SMAPE", 53},   {"MDASPE", 54},  {"MINRE", 60},   {"MAXRE", 61},
    {"MRE", 62},     {"MRAE", 63},    {"MDRAE", 64},   {"GMRAE", 65},   {"MINPPE", 70},
    {"MAXPPE", 71},  {"MPPE", 72},    {"MAPPE", 73},   {"MDAPPE", 74},  {"GMAPPE", 75},
    {"GMASPE", 55},  {"MASE", 85},    {"MINAPES", 80}, {"MAXAPES", 81}, {"MAPES", 82},
    {"MDAPES", 83},  {"GMAPES", 84},
};

}  // namespace

int32_t specSignature(int32_t index1, int32_t index2, int32_t family, int32_t kind, int32_t option1,
                      int32_t option2, int32_t option3, int32_t transform, int32_t counter1,
                      int32_t counter2, char* out18) {
  // The fields below cover positions 0 to 11; the last six keep the "0" written here.
  std::memset(out18, '0', kSignatureLength);
  out18[0] = base36Digit(index1);
  out18[1] = base36Digit(index2);
  out18[2] = familyChar(family);
  out18[3] = kind == 1 ? '1' : kind == 2 ? '2' : kind == 4 ? '3' : '0';
  out18[4] = optionChar(option1);
  out18[5] = optionChar(option2);
  out18[6] = optionChar(option3);
  // An unlisted transform becomes "6", not "0", because "0" already stands for transform 0.
  out18[7] = transform >= 0 && transform <= 5 ? static_cast<char>('0' + transform) : '6';
  putCounter(counter1, out18 + 8);
  putCounter(counter2, out18 + 10);
  return 0;
}

Name32* specFamilyName(Name32* out, int32_t family) {
  const char* name;
  switch (family) {
    case 1: name = "SELECTLIST"; break;
    case 2: name = "ARIMA"; break;
    case 3: name = "UCM"; break;
    case 4: name = "ESM"; break;
    case 5: name = "IDM"; break;
    case 6: name = "EXT"; break;
    case 7: name = "ARIMASCORE"; break;
    case 8: name = "UCMSCORE"; break;
    case 9: name = "ESMSCORE"; break;
    case 10: name = "IDMSCORE"; break;
    case 11: name = "EXTSCORE"; break;
    case 12: name = "CROSTON"; break;
    case 13: name = "CURVEFIT"; break;
    case 14: name = "MOVINGAVG"; break;
    case 15: name = "MULTIPLEREG"; break;
    case 16: name = "RANDOMWALK"; break;
    case 17: name = "BSM"; break;
    case 20: name = "COMBINED"; break;
    case 22: name = "UCMScore"; break;
    case 26: name = "CSLScore"; break;
    default: name = "UNKNOWN"; break;
  }
  size_t n = std::strlen(name);
  std::memset(out->text, ' ', sizeof out->text);
  std::memcpy(out->text, name, n);
  out->length = static_cast<uint16_t>(n);
  return out;
}

// Besides the four markup characters, tab, line feed and carriage return are written as
// character references: a parser normalises them to blanks inside attribute values, so a
// value holding them would not read back the same. Other control characters cannot appear
// in an XML document at all, not even as references; they are written as blanks so that the
// document stays readable.
int32_t specXmlEscapeInto(const char* text, int32_t length, char* dst) {
  char* p = dst;
  for (int32_t i = 0; i < length; ++i) {
    // Unsigned, so that bytes from 0x80 up are not taken for control characters by the test below
    // 0x20.
    unsigned char c = static_cast<unsigned char>(text[i]);
    const char* rep = nullptr;
    switch (c) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\t': rep = "&#9;"; break;
      case '\n': rep = "&#10;"; break;
      case '\r': rep = "&#13;"; break;
      default: break;
    }
    if (rep) {
      // The longest replacement has six bytes, which is where the room of 6 * length comes from.
      size_t n = std::strlen(rep);
      std::memcpy(p, rep, n);
      p += n;
    } else {
      *p++ = c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
    }
  }
  return static_cast<int32_t>(p - dst);
}

// Must stay in step with specXmlEscapeInto: a case added there needs its length here. The three
// characters a<b count 1 + 4 + 1 = 6; a control character replaced by a blank counts 1.
int32_t specXmlEscapedLength(const char* text, int32_t length) {
  int32_t n = 0;
  for (int32_t i = 0; i < length; ++i) {
    switch (text[i]) {
      case '&': n += 5; break;
      case '<': case '>': n += 4; break;
      case '"': n += 6; break;
      case '\t': n += 4; break;
      case '\n': case '\r': n += 5; break;
      default: n += 1; break;
    }
  }
  return n;
}

int32_t specXmlEscape(HostPool* pool, const char* text, int32_t length, char** out) {
  if (out) *out = nullptr;
  if (!pool || !text || !out || length < 0) return -1;
  // Widened before the multiplication, since six times a length above 357913941 does not fit in 32
  // bits.
  auto* block = static_cast<char*>(hostPoolAlloc(pool, 6 * static_cast<int64_t>(length) + 1, kPoolFlagsZero));
  if (!block) return -1;
  int32_t n = specXmlEscapeInto(text, length, block);
  block[n] = '\0';
  *out = block;
  return n;
}

int32_t selCriterionCode(const char* name, int32_t length) {
  if (!name || length <= 0) return kCriterionRmse;
  while (length > 0 && name[length - 1] == ' ') --length;
  for (const Criterion& c : kCriteria) {
    // Comparing the lengths first keeps "AIC" from matching "AICC" and keeps memcmp inside both
    // texts.
    if (std::strlen(c.name) == static_cast<size_t>(length) && std::memcmp(c.name, name, static_cast<size_t>(length)) == 0)
      return c.code;
  }
  return kCriterionRmse;
}

const char* selCriterionName(int32_t code) {
  for (const Criterion& c : kCriteria)
    if (c.code == code) return c.name;
  return nullptr;
}

}  // namespace qtx
