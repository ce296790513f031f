// Keywords and labels of the accumulation, fit-statistic and transformation codes.
#pragma once

#include <cstdint>

namespace qtx {

struct KeywordText {
  uint16_t length;
  char text[32];
};
struct LabelText {
  uint16_t length;
  char text[256];
};

// 0 for a known code; -1 otherwise ("UNKNOWN" and the table's unknown label still filled).
int32_t accMethodKeyword(int32_t code, KeywordText* keyword, LabelText* label);
int32_t fitStatKeyword(int32_t code, KeywordText* keyword, LabelText* label);
int32_t xformKeyword(int32_t code, KeywordText* keyword, LabelText* label);

}  // namespace qtx
