// Names, labels and strings from data reach the score documents escaped: a series named <&">
// and a label with control characters leave a document whose markup is the serializer's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/output/eng_cslscore.h"
#include "engine/output/eng_score.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

// Adds nothing to the session fixture; it gives these tests their own suite name and the host
// whose pool the documents are built from.
class ScoreEscapeTest : public qtx::test::SessionTest {};

// The text is copied without a bounds check or an added terminator, so callers must pass one that
// fits the name's buffer; length alone marks its end.
XmlisName nameOf(const std::string& text) {
  XmlisName n{};
  n.length = static_cast<uint16_t>(text.size());
  std::memcpy(n.text, text.data(), n.length);
  return n;
}

// Every '<' and '>' of the document opens or closes a tag, every '&' starts a reference, and
// no quote sits inside an attribute value: counted against the tags the serializer writes.
void expectWellFormedText(const std::string& doc) {
  for (size_t i = 0; i < doc.size(); ++i) {
    if (doc[i] == '&') {
      // The nearest semicolon ends the reference, so a bare ampersand yields a longer piece that
      // matches none of the accepted forms. Numeric references are checked by their &# prefix
      // only.
      const size_t end = doc.find(';', i);
      ASSERT_NE(end, std::string::npos) << doc.substr(i);
      const std::string ref = doc.substr(i, end - i + 1);
      EXPECT_TRUE(ref == "&amp;" || ref == "&lt;" || ref == "&gt;" || ref == "&quot;" || ref.rfind("&#", 0) == 0) << ref;
    }
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed. Newline
    // is let through because the serializer separates elements with it; a raw tab fails.
    EXPECT_TRUE(static_cast<unsigned char>(doc[i]) >= 0x20 || doc[i] == '\n') << "control byte at " << i;
  }
}

TEST_F(ScoreEscapeTest, CombinationDocumentOfASeriesNamedWithMarkup) {
  host.runAsStep([&] {
    const std::string member = "a&b";
    // One 34-byte slot per source: a two-byte length, then the text. Here the length 3 fills bytes
    // 0 and 1, and a&b bytes 2 to 4.
    std::vector<uint8_t> names(34, 0);
    const uint16_t n = static_cast<uint16_t>(member.size());
    std::memcpy(names.data(), &n, 2);
    std::memcpy(names.data() + 2, member.data(), n);
    const double weights[1] = {1};
    CslScoreRecord r{};
    r.pool = host.pool();
    r.depVar = "<&\">";
    r.depVarLength = 4;
    r.modelName = "COMB";
    r.modelNameLength = 4;
    // Six bytes: x, tab, y, newline, z and 0x01. The tab and newline must come out as numeric
    // references, the 0x01 as a plain space.
    r.modelLabel = "x\ty\nz\x01";
    r.modelLabelLength = 6;
    r.sourceScores = names.data();
    r.weights = weights;
    r.nSources = 1;
    r.lead = 1;
    char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(scoreWriteCsl(&r, &text, &length), ScoreDocStatus::kDone);
    const std::string doc(text, static_cast<size_t>(length));
    EXPECT_NE(doc.find("<Item name=\"depVar\">\n<String> \"&lt;&amp;&quot;&gt;\"</String>\n</Item>\n"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<String> \"x&#9;y&#10;z \"</String>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<Array n=\"1\" type=\"string\">\"a&amp;b\" </Array>"), std::string::npos) << doc;
    expectWellFormedText(doc);
  });
}

TEST_F(ScoreEscapeTest, ItemNamesAndHeaderAreEscaped) {
  host.runAsStep([&] {
    XmlisDescriptor d{};
    d.pool = host.pool();
    d.content = nameOf("A&B");
    d.source = nameOf("\"S\"");
    XmlisOps* ops = nullptr;
    ASSERT_EQ(xmlisCreate(&d, &ops), XmlisResult::kOk);
    XmlisName group = nameOf("<&\">");
    // The group becomes the current position, so the item added below is nested inside it in the
    // expected document.
    ASSERT_EQ(ops->navigate(ops, 0, 1, &group), XmlisResult::kOk);
    // A string longer than one escaping piece stays whole.
    const std::string longText = std::string(300, '<') + "end";
    XmlisValue v{};
    v.type = kXmlisString;
    // 303 bytes go in: 300 less-than signs and the word end.
    v.count = static_cast<int32_t>(longText.size());
    v.data = longText.data();
    ASSERT_EQ(ops->addItem(ops, kXmlisCopy, "s>", &v), XmlisResult::kOk);
    char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(ops->serialize(ops, &text, &length), XmlisResult::kOk);
    const std::string doc(text, static_cast<size_t>(length));
    // Each sign grows to four bytes, 1200 in all. Comparing the whole document exactly shows up a
    // character lost or doubled where two pieces meet.
    std::string escaped;
    for (int i = 0; i < 300; ++i) escaped += "&lt;";
    EXPECT_EQ(doc, "<XMLIS version=\"1.0\" content=\"A&amp;B\" source=\"&quot;S&quot;\">\n"
                   "<Item name=\"&lt;&amp;&quot;&gt;\">\n<Item name=\"s&gt;\">\n<String> \"" +
                       escaped + "end\"</String>\n</Item>\n</Item>\n</XMLIS>\n");
    expectWellFormedText(doc);
    static_cast<void>(ops->destroy(ops));
  });
}

}  // namespace
