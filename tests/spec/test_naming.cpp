// Entry signatures, family names, escaping of attribute values and criterion names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "spec/naming.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

std::string signature(int32_t i1, int32_t i2, int32_t family, int32_t kind, int32_t o1, int32_t o2, int32_t o3,
                      int32_t transform, int32_t c1, int32_t c2) {
  // One byte more than the signature, all zero, so a write past the end shows up in the last byte.
  char out[kSignatureLength + 1] = {};
  EXPECT_EQ(specSignature(i1, i2, family, kind, o1, o2, o3, transform, c1, c2, out), 0);
  EXPECT_EQ(out[kSignatureLength], '\0') << "wrote past 18 characters";
  return std::string(out, kSignatureLength);
}

std::string family(int32_t code) {
  Name32 n;
  EXPECT_EQ(specFamilyName(&n, code), &n);
  // The rest of the 32 characters must be blanks, as the field is used at its full width with the
  // length beside it.
  EXPECT_EQ(std::string(n.text + n.length, 32 - n.length), std::string(32 - n.length, ' '));
  return std::string(n.text, n.length);
}

}  // namespace

TEST(SpecSignature, PositionsFollowTheirRules) {
  struct Case {
    int32_t args[10];
    const char* expected;
  } cases[] = {
      // Options 2 give "1", transform 1 gives "1", counters 0 give "00".
      {{1, 0, 2, 2, 2, 2, 2, 1, 0, 0}, "102211110000000000"},
      // 36 is out of range for one digit; counter 37 is "11" and 1296 is out of range.
      {{35, 36, 26, 4, 1, 3, 2, 9, 37, 1296}, "Z0O320161100000000"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 36, 1295}, "0000000010ZZ000000"},
      {{-1, 10, 20, 3, 1, 1, 1, -1, -1, 1}, "0AI022260001000000"},
      {{0, 0, 22, 1, 0, 0, 0, 5, 0, 0}, "00K100050000000000"},
      {{0, 0, 10, 0, 0, 0, 0, 0, 0, 0}, "00A000000000000000"},
      {{0, 0, 17, 0, 0, 0, 0, 0, 0, 0}, "00H000000000000000"},
      {{0, 0, 18, 0, 0, 0, 0, 0, 0, 0}, "000000000000000000"},
  };
  // Two characters are the base 36 digits of a counter: 37 is 1 * 36 + 1, "11", and 1295 is 35 *
  // 36 + 35, "ZZ", the largest that fits. Six fixed zeros fill the end.
  for (const Case& c : cases) {
    const int32_t* a = c.args;
    EXPECT_EQ(signature(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]), c.expected);
  }
}

TEST(SpecFamilyName, NamesAndUnknownCodes) {
  EXPECT_EQ(family(1), "SELECTLIST");
  EXPECT_EQ(family(17), "BSM");
  EXPECT_EQ(family(20), "COMBINED");
  EXPECT_EQ(family(22), "UCMScore");
  EXPECT_EQ(family(26), "CSLScore");
  // 18 lies between known codes, so a range check alone would not catch it.
  EXPECT_EQ(family(18), "UNKNOWN");
  EXPECT_EQ(family(0), "UNKNOWN");
}

TEST(SelCriterionCode, NamesAreCaseSensitiveAndIgnoreTrailingBlanks) {
  struct Case {
    const char* name;
    int32_t code;
  } cases[] = {{"MAPE", 43}, {"mape", 3}, {"MAPE   ", 43}, {" MAPE", 3}, {"AIC", 20},  {"AICC", 23},
               {"GMASPE", 55}, {"MASE", 85}, {"SSE", 1},   {"NOSUCH", 3}, {"", 3}};
  // An unknown name gives 3, not an error. Trailing blanks are ignored, but a leading one makes
  // the name unknown.
  for (const Case& c : cases)
    EXPECT_EQ(selCriterionCode(c.name, static_cast<int32_t>(std::strlen(c.name))), c.code) << '"' << c.name << '"';
  EXPECT_EQ(selCriterionCode(nullptr, 4), 3);
  EXPECT_STREQ(selCriterionName(43), "MAPE");
  // The way back has no default: an unknown code gives null.
  EXPECT_EQ(selCriterionName(99), nullptr);
}

class SpecXmlEscape : public qtx::test::SessionTest {
 protected:
  std::string escape(const std::string& in, int32_t* length = nullptr) {
    char* out = nullptr;
    int32_t n = specXmlEscape(host.pool(), in.data(), static_cast<int32_t>(in.size()), &out);
    if (length) *length = n;
    // A negative length or a null block is failure. An empty text is not: it gives length 0 and a
    // block holding just the terminator.
    if (n < 0 || !out) return "<failed>";
    EXPECT_EQ(out[n], '\0');
    return std::string(out, n);
  }
};

TEST_F(SpecXmlEscape, MarkupCharactersBecomeReferences) {
  int32_t n = 0;
  // Five characters give fourteen: a &quot; b &amp; c.
  EXPECT_EQ(escape("a\"b&c", &n), "a&quot;b&amp;c");
  EXPECT_EQ(n, 14);
  EXPECT_EQ(escape("x<y>z'"), "x&lt;y&gt;z'");
  EXPECT_EQ(escape("", &n), "");
  EXPECT_EQ(n, 0);
  // Line breaks and tabs survive attribute normalisation as references; other control
  // characters cannot be written in XML at all.
  EXPECT_EQ(escape("a\nb\tc\rd"), "a&#10;b&#9;c&#13;d");
  // The literal is split because "\x01b" would be read as the single character 0x1b. The length 3
  // is a, the control character and b; the middle one becomes a blank.
  EXPECT_EQ(escape(std::string("a\x01" "b", 3)), "a b");
  // Bytes above 127 are copied as they are.
  EXPECT_EQ(escape("Z\xC3\xBCrich \xE9"), "Z\xC3\xBCrich \xE9");
}

TEST_F(SpecXmlEscape, WorstCaseFitsTheBlockAndBadArgumentsFail) {
  // A quote grows the most, from one character to the six of its reference, so 300 of them need
  // 1800.
  std::string quotes(300, '"');
  int32_t n = 0;
  EXPECT_EQ(escape(quotes, &n).size(), 1800u);
  EXPECT_EQ(n, 1800);
  char* out = reinterpret_cast<char*>(1);
  // The output pointer is cleared even when the call is refused, so a caller does not go on with a
  // stale block.
  EXPECT_EQ(specXmlEscape(nullptr, "a", 1, &out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(specXmlEscape(host.pool(), nullptr, 1, &out), -1);
  // The terms follow the input in order, a, quote, b, ampersand, c, less-than, newline: 23 in all.
  EXPECT_EQ(specXmlEscapedLength("a\"b&c<\n", 7), 1 + 6 + 1 + 5 + 1 + 4 + 5);
}
