/*
 * Turns numeric codes for accumulation methods, fit statistics and transformations into a keyword
 * and a catalog label. Three fixed tables hold the rows, and the public functions differ only in
 * the table and the fallback label number they hand to the shared lookup. That search fills
 * whichever outputs the caller asked for, known code or not.
 */
#include "host/util/lookup.h"

#include <cstring>

#include "host/services.h"
#include "host/util/strings.h"

namespace qtx {

namespace {

// length is the count reported with the keyword; label is a message number in set 762.
struct Row {
  int32_t code;
  const char* keyword;
  int32_t length;
  int32_t label;
};

constexpr Row kAccumulation[] = {
    {0, "NONE", 4, 1300},    {1, "TOTAL", 5, 1301},   {2, "AVERAGE", 7, 1302}, {3, "FIRST", 5, 1303},
    {4, "LAST", 4, 1304},    {5, "MINIMUM", 7, 1305}, {6, "MAXIMUM", 7, 1306}, {7, "MEDIAN", 6, 1307},
    {8, "STD", 3, 1308},     {9, "USS", 3, 1309},     {10, "CSS", 3, 1310},    {11, "NOBS", 4, 1311},
    {12, "N", 1, 1312},      {13, "NMISS", 5, 1313},
};

// The codes have gaps (5 is followed by 10), so a row is found by its code, never by its position:
// code 10 is the sixth row.
constexpr Row kFit[] = {
    {1, "SSE", 3, 1231},       {2, "MSE", 3, 1232},        {3, "RMSE", 4, 1233},      {4, "UMSE", 4, 1234},
    {5, "URMSE", 5, 1235},     {10, "RSQUARE", 7, 1240},   {11, "ADJ_RSQ", 7, 1241},  {12, "A_ADJ_RSQ", 9, 1242},
    {13, "RW_RSQ", 6, 1243},   {20, "AIC", 3, 1250},       {21, "SBC", 3, 1251},      {22, "APC", 3, 1252},
    {23, "AICC", 4, 1253},     {30, "MINERR", 6, 1260},    {31, "MAXERR", 6, 1261},   {32, "ME", 2, 1262},
    {33, "MAE", 3, 1263},      {40, "MINPE", 5, 1270},     {41, "MAXPE", 5, 1271},    {42, "MPE", 3, 1272},
    {43, "MAPE", 4, 1273},     {44, "MDAPE", 5, 1274},     {45, "GMAPE", 5, 1275},    {50, "MINSPE", 6, 1280},
    {51, "MAXSPE", 6, 1281},   {52, "MSPE", 4, 1282},      {53, "SMAPE", 5, 1283},    {54, "MDASPE", 6, 1284},
    {55, "GMASPE", 6, 1285},   {60, "MINRE", 5, 1290},     {61, "MAXRE", 5, 1291},    {62, "MRE", 3, 1292},
    {63, "MRAE", 4, 1293},     {64, "MDRAE", 5, 1294},     {65, "GMRAE", 5, 1295},    {70, "MINPPE", 6, 1264},
    {71, "MAXPPE", 6, 1265},   {72, "MPPE", 4, 1266},      {73, "MAPPE", 5, 1267},    {74, "MDAPPE", 6, 1268},
    {75, "GMAPPE", 6, 1269},   {80, "MINAPES", 7, 1255},   {81, "MAXAPES", 7, 1256},  {82, "MAPES", 5, 1257},
    {83, "MDAPES", 6, 1258},   {84, "GMAPES", 6, 1259},    {85, "MASE", 4, 1254},
};

// The first five keywords carry their blanks in the length, so code 1 reports 8 characters and
// code 5 only 4.
constexpr Row kTransform[] = {
    {0, "NONE    ", 8, 1500}, {1, "LOG     ", 8, 1501}, {2, "SQRT    ", 8, 1502},
    {3, "LOGIT   ", 8, 1503}, {4, "BOXCOX  ", 8, 1504}, {5, "AUTO", 4, 1505},
};

template <size_t N>
int32_t lookup(const Row (&table)[N], int32_t unknownLabel, int32_t code, KeywordText* keyword, LabelText* label) {
  // These defaults stand when no row matches: fit code 6 gives UNKNOWN, length 7, label 1299 and
  // -1.
  const char* text = "UNKNOWN";
  int32_t length = 7;
  int32_t number = unknownLabel;
  int32_t result = -1;
  for (const Row& r : table) {
    if (r.code == code) {
      text = r.keyword;
      length = r.length;
      number = r.label;
      result = 0;
      break;
    }
  }
  // Either output may be null. The text is blank-padded to 32 with no closing NUL, so readers need
  // length.
  if (keyword) {
    strCopyPad(text, length, keyword->text, 32);
    keyword->length = static_cast<uint16_t>(length);
  }
  if (label) {
    std::memset(label->text, ' ', sizeof label->text);
    label->length = static_cast<uint16_t>(hostMessageTextGet(label->text, 256, 762, number));
  }
  return result;
}

}  // namespace

int32_t accMethodKeyword(int32_t code, KeywordText* keyword, LabelText* label) {
  return lookup(kAccumulation, 1350, code, keyword, label);
}
int32_t fitStatKeyword(int32_t code, KeywordText* keyword, LabelText* label) {
  return lookup(kFit, 1299, code, keyword, label);
}
int32_t xformKeyword(int32_t code, KeywordText* keyword, LabelText* label) {
  return lookup(kTransform, 1599, code, keyword, label);
}

}  // namespace qtx
