// The table of document numbers: one row per attribute, bounds that can be met, and the
// refusal of a bounded value that names the element, the attribute and the value.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "spec/number_attributes.h"

using namespace qtx;

namespace {

const SpecNumberRule* rule(const char* document, const char* element, const char* attribute) {
  return specNumberRule(document, element, static_cast<int32_t>(std::strlen(element)), attribute,
                        static_cast<int32_t>(std::strlen(attribute)));
}

std::string refused(const SpecNumberRule* r, const char* text) {
  return r ? specNumberRefused(*r, text, static_cast<int32_t>(std::strlen(text))) : "no rule";
}

TEST(NumberAttributes, EveryRowOnceWithBoundsThatCanBeMet) {
  int32_t count = 0;
  const SpecNumberRule* rows = specNumberRules(&count);
  ASSERT_GT(count, 100);
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (int32_t i = 0; i < count; ++i) {
    const SpecNumberRule& r = rows[i];
    EXPECT_TRUE(seen.emplace(r.document, r.element, r.attribute).second)
        << r.document << " " << r.element << " " << r.attribute << " twice: the lookup takes the first";
    if (r.check != SpecNumberCheck::kFree) {
      EXPECT_LE(r.low, r.high) << r.element << " " << r.attribute;
    }
    EXPECT_EQ(rule(r.document, r.element, r.attribute), &r);
  }
}

TEST(NumberAttributes, BoundedValuesRefusedByNameOthersLeftToTheReader) {
  const SpecNumberRule* boxcox = rule("ESMSpec", "ESMTransform", "parameter");
  EXPECT_EQ(refused(boxcox, "-1e308"),
            "the attribute parameter of element ESMTransform must be from -5 to 5 (it is -1e308)");
  EXPECT_EQ(refused(boxcox, "5"), "");
  EXPECT_EQ(refused(boxcox, "-5"), "");
  // Texts that are no finite number are the reader's: "." is its missing value.
  for (const char* text : {".", "abc", "", "1e309", "NaN"}) EXPECT_EQ(refused(boxcox, text), "") << text;
  const SpecNumberRule* flag = rule("ARIMAXSpec", "EstimationOptions", "noest");
  EXPECT_NE(refused(flag, "0.5").find("a whole number from 0 to 1"), std::string::npos);
  EXPECT_EQ(refused(flag, "1"), "");
  // An attribute no reader takes as a number has no row; nor has one of another document.
  EXPECT_EQ(rule("ESMSpec", "ESMTransform", "code"), nullptr);
  EXPECT_EQ(rule("UCMSpec", "ESMTransform", "parameter"), nullptr);
  // Element names are compared as the XML reader compares them: trailing blanks do not count.
  EXPECT_NE(specNumberRule("IDMSpec", "IDMSpecTable  ", 14, "base", 4), nullptr);
  EXPECT_NE(refused(rule("IDMSpec", "IDMSpecTable", "base"), "1e308"), "");
}

}  // namespace
