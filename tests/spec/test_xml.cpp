// XML parsing through the "qkexml" extension and document kinds by root element.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/extension.h"
#include "host/module.h"
#include "host/services.h"
#include "spec/xml.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

// Records every element start: its name and its attributes as name=value texts.
struct Recorder {
  // This has to stay the first member. The parser passes the callback a pointer to it, and record
  // casts that pointer back to the whole Recorder.
  XmlParseContext xml;
  std::vector<std::string> elements;
  int32_t stopAfter = 0;  // stop the parse after this many elements (0: never)
};

int32_t record(XmlParseContext* ctx, void*, void*, void*, void*, const char* name, int32_t nameLength, void*, void*,
               void*, int32_t count, XmlAttribute** attrs) {
  auto* r = reinterpret_cast<Recorder*>(ctx);
  // Names and values arrive with a length, so the text is built from that and does not rely on a
  // terminator.
  std::string e(name, static_cast<size_t>(nameLength));
  for (int32_t i = 0; i < count; ++i)
    e += " " + std::string(attrs[i]->name, attrs[i]->nameLength) + "=" + std::string(attrs[i]->value, attrs[i]->valueLength);
  r->elements.push_back(e);
  // The element is recorded before the count is tested, so stopAfter 1 leaves exactly one element.
  return r->stopAfter > 0 && static_cast<int32_t>(r->elements.size()) >= r->stopAfter ? kXmlStop : 0;
}

class XmlTest : public qtx::test::SessionTest {
 protected:
  // Parses text; returns the parse status and fills the elements seen.
  int32_t parse(const std::string& text, Recorder& r) {
    // An unlikely starting value, so that a status the parser failed to store is not taken for
    // success. The call's own result must be 0 even for bad text, because the outcome of the parse
    // is in the status.
    int32_t status = -12345;
    EXPECT_EQ(xmlParse(&r.xml, text.data(), static_cast<int64_t>(text.size()), &record, nullptr, nullptr, &status), 0);
    return status;
  }
  // Looks up the parser's session item without creating it, so null means that no parse has set
  // one up yet.
  XmlParserSlot* slot() {
    uint32_t id = 0;
    void* word = nullptr;
    if (hostSessionItemFind(hostInstance(), 2, kXmlSessionItem, 8, &id, &word) != 0) return nullptr;
    return static_cast<XmlParserSlot*>(sessionItemValue(hostInstance(), id));
  }
};

}  // namespace

// Root names are compared with case, so esmspec is unknown. For XMLIS the content attribute
// decides, wherever it stands among the attributes. Text that cannot be parsed gives 0, the same
// answer as an unknown root.
TEST_F(XmlTest, EveryDocumentKindIsToldByItsRoot) {
  struct Case {
    const char* text;
    int32_t kind;
  } cases[] = {
      {"<ModelSelection/>", 1},
      {"<ARIMAXSpec/>", 2},
      {"<UCMSpec/>", 3},
      {"<ESMSpec><Whatever/></ESMSpec>", 4},
      {"<IDMSpec/>", 5},
      {"<EXTSpec/>", 6},
      {"<ARIMAXScore/>", 7},
      {"<UCMScore/>", 8},
      {"<ESMScore/>", 9},
      {"<IDMScore/>", 10},
      {"<EXTScore/>", 11},
      {"<?xml version=\"1.0\"?>\n<ModelCombination version=\"1.0\"></ModelCombination>", 20},
      {"<XMLIS content=\"ARIMAXScore\"/>", 21},
      {"<XMLIS content=\"UCMScore\"/>", 22},
      {"<XMLIS content=\"ESMScore\"/>", 23},
      {"<XMLIS content=\"IDMScore\"/>", 24},
      {"<XMLIS content=\"EXTScore\"/>", 25},
      {"<XMLIS other=\"x\" content=\"CSLScore\"/>", 26},
      {"<XMLIS content=\"Other\"/>", 0},
      {"<XMLIS/>", 0},
      // An unknown root: the first recognised element inside decides.
      {"<Wrapper><UCMSpec/><ESMSpec/></Wrapper>", 3},
      {"<esmspec/>", 0},
      {"<Nothing><Known/></Nothing>", 0},
      {"", 0},
      {"this is not XML", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(specSniffKind(c.text, static_cast<int64_t>(std::strlen(c.text))), c.kind) << c.text;
}

TEST_F(XmlTest, SniffingStopsAtTheRoot) {
  // The second root-level problem is never reached: the sniff stops at the first element.
  const char* text = "<ESMSpec><Model/></Broken>";
  EXPECT_EQ(specSniffKind(text, static_cast<int64_t>(std::strlen(text))), 4);
  Recorder r{};
  r.stopAfter = 1;
  EXPECT_NE(parse(text, r), 0);  // a callback stop is a non-zero outcome
  EXPECT_EQ(r.elements.size(), 1u);
  // Stopping on request must not be reported as an error in the text, although its end tag really
  // is wrong.
  EXPECT_EQ(host.log().find("not well-formed"), std::string::npos);
}

TEST_F(XmlTest, AttributesInDocumentOrderWithEntitiesDecoded) {
  Recorder r{};
  EXPECT_EQ(parse("<Root b=\"2\" a=\"1\"><Item label=\"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; &#65;&#x42;\" "
                  "text=\"line1&#10;line2\"/></Root>",
                  r),
            0);
  ASSERT_EQ(r.elements.size(), 2u);
  // The attributes keep the order of the text, b before a, and are not sorted.
  EXPECT_EQ(r.elements[0], "Root b=2 a=1");
  // &#65; and &#x42; become A and B, and &#10; remains a line break inside the value.
  EXPECT_EQ(r.elements[1], "Item label=a & b <c> \"d\" 'e' AB text=line1\nline2");
}

TEST_F(XmlTest, BytesComeBackAsTheyWereWritten) {
  // UTF-8 and single-byte texts alike are handed back byte for byte.
  Recorder r{};
  // The byte E9 alone is not valid UTF-8, yet it is accepted and returned as it is. The reference
  // &#233; also comes back as that single byte, not as the two bytes of UTF-8.
  EXPECT_EQ(parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><A u=\"Z\xC3\xBCrich\" l=\"caf\xE9\" r=\"&#233;\"/>", r), 0);
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_EQ(r.elements[0], "A u=Z\xC3\xBCrich l=caf\xE9 r=\xE9");
}

TEST_F(XmlTest, MalformedTextFailsWithItsPositionAndNeverCrashes) {
  const char* bad[] = {"<A><B></A>", "<A x=\"1>", "<A></A><B/>", "<A>&undefined;</A>", "<A x=\"1\" x=\"2\"/>",
                       "\x01\x02\x03", "<A", "<"};
  for (const char* text : bad) {
    Recorder r{};
    // Cleared for each text, so the message found below belongs to this parse and not to an
    // earlier one.
    host.clearLog();
    EXPECT_NE(parse(text, r), 0) << text;
    EXPECT_NE(host.log().find("not well-formed"), std::string::npos) << text;
    EXPECT_NE(host.log().find("line 1"), std::string::npos) << host.log();
  }
  // A failed parse leaves the session's parser usable.
  Recorder r{};
  EXPECT_EQ(parse("<Fine/>", r), 0);
  EXPECT_EQ(r.elements.size(), 1u);
}

TEST_F(XmlTest, NothingIsFetchedForDtdsOrExternalEntities) {
  namespace fs = std::filesystem;
  fs::path dir = host.session().workDir();
  {
    std::ofstream(dir / "secret.txt") << "FETCHED";
    // If this file were read, the element A would gain an attribute injected=FETCHED, which the
    // first comparison would show.
    std::ofstream(dir / "defs.dtd") << "<!ENTITY ext \"FETCHED\"><!ATTLIST A injected CDATA \"FETCHED\">";
  }
  std::string url = "file://" + (dir / "defs.dtd").string();
  std::string secret = "file://" + (dir / "secret.txt").string();

  // An external DTD is not read: no entity or attribute default of it takes effect.
  Recorder r1{};
  parse("<!DOCTYPE A SYSTEM \"" + url + "\"><A label=\"x\"><B/></A>", r1);
  ASSERT_EQ(r1.elements.size(), 2u);
  EXPECT_EQ(r1.elements[0], "A label=x");
  std::string esm = "<!DOCTYPE ESMSpec SYSTEM \"" + url + "\"><ESMSpec/>";
  // A document type that names an outside file does not stop the sniff from reaching the root.
  EXPECT_EQ(specSniffKind(esm.data(), static_cast<int64_t>(esm.size())), 4);

  // Entity declarations, external or internal, are refused before any use.
  const std::string declared[] = {
      "<!DOCTYPE A [<!ENTITY x SYSTEM \"" + secret + "\">]><A>&x;</A>",
      "<!DOCTYPE A [<!ENTITY x SYSTEM \"" + secret + "\">]><A v=\"&x;\"/>",
      "<!DOCTYPE A [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><A v=\"&ext;\"/>",
      "<!DOCTYPE A [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><A v=\"&c;\"/>",
  };
  // The last text declares no outside file, but its entities multiply: a has 10 characters, b 100
  // and c 1000. It is refused for the declaration itself, like the others.
  for (const std::string& text : declared) {
    Recorder r{};
    host.clearLog();
    EXPECT_NE(parse(text, r), 0) << text;
    // Elements may have been reported before the refusal, so those seen are checked for the file's
    // content.
    for (const std::string& e : r.elements) EXPECT_EQ(e.find("FETCHED"), std::string::npos) << e;
    EXPECT_NE(host.log().find("declares an entity"), std::string::npos) << host.log();
  }
}

TEST_F(XmlTest, OneParserSlotPerSessionSharedByEveryParse) {
  // The slot does not exist until the first parse asks for it.
  EXPECT_EQ(slot(), nullptr);
  Recorder r{};
  parse("<A/>", r);
  XmlParserSlot* s = slot();
  ASSERT_NE(s, nullptr);
  XmlParserFactory* factory = s->factory;
  EXPECT_EQ(s->parseCount, 1);
  EXPECT_EQ(s->users, 0);
  parse("<A><B/></A>", r);
  // This text is cut off and fails, but it still counts as a parse, which makes three.
  parse("<A", r);
  EXPECT_EQ(slot(), s);
  EXPECT_EQ(s->factory, factory);
  EXPECT_EQ(s->parseCount, 3);
}

namespace {

struct Nesting {
  // First member for the same reason as in Recorder, since outerElement casts the context pointer
  // back.
  XmlParseContext xml;
  std::vector<std::string> inner;
  int32_t innerStatus = -1;
  int32_t usersSeen = 0;
};

int32_t innerElement(XmlParseContext* ctx, void*, void*, void*, void*, const char* name, int32_t length, void*, void*,
                     void*, int32_t, XmlAttribute**) {
  reinterpret_cast<Recorder*>(ctx)->elements.emplace_back(name, length);
  return 0;
}

int32_t outerElement(XmlParseContext* ctx, void*, void*, void*, void*, const char* name, int32_t length, void*, void*,
                     void*, int32_t, XmlAttribute**) {
  auto* n = reinterpret_cast<Nesting*>(ctx);
  // Lets the element After pass, so the inner parse runs once.
  if (std::string(name, length) != "Outer") return 0;
  uint32_t id = 0;
  void* word = nullptr;
  hostSessionItemFind(hostInstance(), 2, kXmlSessionItem, 8, &id, &word);
  // Read before the inner parse starts, so it shows the outer parse alone as a user.
  n->usersSeen = static_cast<XmlParserSlot*>(sessionItemValue(hostInstance(), id))->users;
  Recorder inner{};
  const char* text = "<Inner1><Inner2/></Inner1>";
  // The inner parse has its own context and status, so it leaves those of the outer one untouched.
  xmlParse(&inner.xml, text, static_cast<int64_t>(std::strlen(text)), &innerElement, nullptr, nullptr, &n->innerStatus);
  n->inner = inner.elements;
  return 0;
}

}  // namespace

TEST_F(XmlTest, AParseMayStartInsideACallbackOfAnother) {
  Nesting n{};
  int32_t status = -1;
  const char* text = "<Outer><After/></Outer>";
  ASSERT_EQ(xmlParse(&n.xml, text, static_cast<int64_t>(std::strlen(text)), &outerElement, nullptr, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(n.usersSeen, 1);
  EXPECT_EQ(n.innerStatus, 0);
  EXPECT_EQ(n.inner, (std::vector<std::string>{"Inner1", "Inner2"}));
  // Both parses have given the slot back, and both were counted.
  EXPECT_EQ(slot()->users, 0);
  EXPECT_EQ(slot()->parseCount, 2);
  EXPECT_EQ(host.log().find("ASSERTION"), std::string::npos);
}

namespace {

HostExtensionObject* failingLoad(HostExtensionLoader*, const char16_t*, int64_t, HostExtensionServices*) { return nullptr; }

int32_t throwingElement(XmlParseContext*, void*, void*, void*, void*, const char*, int32_t, void*, void*, void*, int32_t,
                        XmlAttribute**) {
  // Ends the step and does not come back, which is why no value is returned here.
  hostStepStop(1012, 0);
}

}  // namespace

TEST_F(XmlTest, AFailedExtensionLoadIsRetriedByTheNextParse) {
  // A copy with one function replaced, so the session's real loader stays unchanged and can be put
  // back.
  HostExtensionLoader broken = *host.context()->extensionLoader;
  broken.load = &failingLoad;
  HostExtensionLoader* real = host.context()->extensionLoader;
  host.context()->extensionLoader = &broken;
  // Attached again after the loader was exchanged, and once more after it is restored, so the
  // module works with the current context.
  hostModuleAttach(host.context(), &host);
  Recorder r{};
  int32_t status = 0;
  // Here the call itself fails with a negative result, unlike bad text, which is reported through
  // the status.
  EXPECT_LT(xmlParse(&r.xml, "<A/>", 4, &record, nullptr, nullptr, &status), 0);
  EXPECT_EQ(slot(), nullptr);  // the item is gone
  // The sniff has no way to report a failed load and answers 0, as it does for an unknown
  // document.
  EXPECT_EQ(specSniffKind("<ESMSpec/>", 10), 0);

  // Put back before broken goes out of scope, since the context would otherwise point to a local
  // object that is gone.
  host.context()->extensionLoader = real;
  hostModuleAttach(host.context(), &host);
  EXPECT_EQ(specSniffKind("<ESMSpec/>", 10), 4);
  EXPECT_NE(slot(), nullptr);
}

TEST_F(XmlTest, ACallbackThatEndsTheStepLeavesTheParserClean) {
  int rc = host.runAsStep([] {
    Recorder r{};
    int32_t status = 0;
    xmlParse(&r.xml, "<A><B/></A>", 11, &throwingElement, nullptr, nullptr, &status);
  });
  EXPECT_EQ(rc, 1012);
  ASSERT_NE(slot(), nullptr);
  // The callback never returned to the parser, yet the use it had counted must be given back, and
  // the next sniff must work on the same session.
  EXPECT_EQ(slot()->users, 0);
  EXPECT_EQ(specSniffKind("<UCMSpec/>", 10), 3);
}
