// The small shared vocabulary of the model documents: entry signatures, model family names,
// escaping of attribute values and the names of the statistics of fit.
#pragma once

#include <cstdint>

#include "host/context.h"

namespace qtx {

// The label of a specification or list: a 16-bit length (at most 256, trailing blanks not
// counted) and 256 blank-padded characters.
struct SpecLabel {
  uint16_t length;
  char text[256];
};
inline constexpr int kSpecLabelWidth = 256;

// Families of models; the names are those of specFamilyName.
enum ModelFamilyCode : int32_t {
  kFamilySelectList = 1,
  kFamilyArima = 2,
  kFamilyUcm = 3,
  kFamilyEsm = 4,
  kFamilyIdm = 5,
  kFamilyExt = 6,
  kFamilyArimaScore = 7,
  kFamilyUcmScore = 8,
  kFamilyEsmScore = 9,
  kFamilyIdmScore = 10,
  kFamilyExtScore = 11,
  kFamilyCroston = 12,
  kFamilyCurveFit = 13,
  kFamilyMovingAvg = 14,
  kFamilyMultipleReg = 15,
  kFamilyRandomWalk = 16,
  kFamilyBsm = 17,
  kFamilyCombined = 20,
  kFamilyUcmScoreDoc = 22,
  kFamilyCslScore = 26,
};

// A model signature: 18 characters, digits and upper-case letters, no terminator. It is the
// tag of every generated repository entry.
inline constexpr int kSignatureLength = 18;

// Fills out18 from the ten numbers (see the position table in naming.cpp); returns 0.
int32_t specSignature(int32_t index1, int32_t index2, int32_t family, int32_t kind, int32_t option1,
                      int32_t option2, int32_t option3, int32_t transform, int32_t counter1,
                      int32_t counter2, char* out18);

// The family's name, blank-padded to 32 with its length; "UNKNOWN" for other codes.
Name32* specFamilyName(Name32* out, int32_t family);

// Escapes an attribute value: & < > and " become entity references, every other byte is
// copied. The result is NUL-terminated in a zero-filled block of 6 * length + 1 bytes from the
// pool; returns its length, or -1 when the pool or the text is null or no block can be had.
int32_t specXmlEscape(HostPool* pool, const char* text, int32_t length, char** out);

// Appends the escaped form of a value to dst (room for 6 * length bytes is the caller's);
// returns the number of bytes written. The pool-free core of specXmlEscape.
int32_t specXmlEscapeInto(const char* text, int32_t length, char* dst);
// Length of the escaped form of a value.
int32_t specXmlEscapedLength(const char* text, int32_t length);

// Statistic-of-fit codes (the numbers are those of the statistics of fit).
inline constexpr int32_t kCriterionRmse = 3;
// The code of a statistic of fit by name (case matters, trailing blanks do not); 3 (RMSE) for
// a name not in the table.
int32_t selCriterionCode(const char* name, int32_t length);
// The name of a statistic-of-fit code as selCriterionCode knows it, or null.
const char* selCriterionName(int32_t code);

}  // namespace qtx
