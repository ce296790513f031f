// Selection and combination documents from outside, damaged at random or built to hurt (deep,
// huge, entity-laden, numbers no double holds), read inside a step: a status, never a trap.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "spec/selection.h"
#include "spec/xml.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

// Parses damaged and oversized selection and combination documents and requires that reading them
// ends in a status. Two sound documents, kList and kCombination, are the seeds for 300 random
// mutations, which join nine hand-built extremes in one list. The documents then go through
// selParseList and specSniffKind inside a step of one shared session, where a trap would show as a
// nonzero step code. The log is cleared after a document passes, so a failure prints the log of
// its own document.
const char* kList =
    "<?xml version=\"1.0\"?><ModelSelection label=\"L &amp; &#233;\" name=\"N\"><Criterion name=\"MAPE\"/>"
    "<Holdout absolute=\"3\" percent=\"10.5\"/><SigLevel value=\"0.05\"/><LogTest name=\"AUTO\" select=\"YES\"/>"
    "<SeasonalityTest name=\"AUTO\" sigLevel=\"0.01\"/><IntermittentTest intervalThreshold=\"1.25\" idmBase=\"0.3\"/>"
    "<DifferenceEvents value=\"NO\"/><Choose spec=\"B\"/><ModelSpec file=\"A\" label=\"one\"/>"
    "<Input model=\"M\" data=\"D1\"/><Event model=\"M\" event=\"E1\" nodiff=\"1\"/><Userfunc signature=\"f\"/>"
    "<Dataset predict=\"P\"/><ModelSpec file=\"B\"/></ModelSelection>";
const char* kCombination =
    "<ModelCombination><WeightMethod name=\"USERDEF\"><UserWeights n=\"3\"><WeightValue index=\"0\" value=\"0.25\"/>"
    "<WeightValue index=\"2\" value=\"0.75\"/></UserWeights></WeightMethod><MissPct value=\"10\"/>"
    "<HorizonMissPct value=\"5\"/><EncompassTest name=\"OLS\" alpha=\"0.05\"/><MissingMode name=\"RESCALE\"/>"
    "<STDERRMode name=\"DIAG\"/><LADOpts tau=\"0.5\"/><AICCOpts lambda=\"2\"/>"
    "<NLPOpts objType=\"ABS\" errType=\"APE\" hessType=\"EXACT\"/><ModelSpec file=\"A\"/><ModelSpec file=\"B\"/>"
    "</ModelCombination>";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RobustXml, HostileAndMutatedDocumentsEndInAStatusNotAFault) {
  qtx::test::TestSession host;
  // The last document needs its explicit length because it holds a NUL: 16 bytes of root tag, the
  // NUL, 12 bytes of member and the literal's own terminator make 30.
  std::vector<std::string> docs = {
      "<ModelSelection>" + repeat("<ModelSpec file=\"A\">", 50000),
      "<ModelSelection label=\"" + std::string(8 << 20, 'q') + "\"><ModelSpec file=\"" + std::string(1 << 20, 'f') +
          "\"/></ModelSelection>",
      "<!DOCTYPE x [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><ModelSelection label=\"&b;\"/>",
      "<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><ModelSelection label=\"&xx;\"/>",
      "<ModelSelection><Holdout absolute=\"1e999\" percent=\"nan\"/><SigLevel value=\"-1e999\"/>"
      "<ModelSpec file=\"A\"/><Event model=\"X\" event=\"E\" nodiff=\"1e999\"/></ModelSelection>",
      "<ModelCombination><UserWeights n=\"1e999\"/><WeightValue index=\"nan\" value=\"1e999\"/>"
      "<MissPct value=\"1e999\"/><LADOpts tau=\"nan\"/><AICCOpts lambda=\"-1e999\"/></ModelCombination>",
      "<ModelCombination><UserWeights n=\"1000000\"/>" + repeat("<WeightValue index=\"999999\" value=\"1e999\"/>", 500),
      "<XMLIS content=\"" + std::string(100000, 'A') + "\"/>",
      std::string("<ModelSelection>\0<ModelSpec/>", 30),
  };
  // The fixed seed yields the same documents on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  const char* specials[] = {"<", ">", "\"", "&", "&amp;", "&#0;", "&#xFFFFFF;", "/>", "</a>", "\xff",
                            "1e999", "nan", "-", "=", " x=\"1\"", "<!--", "<![CDATA[", "<?x?>"};
  for (int i = 0; i < 300; ++i) {
    std::string t = i % 2 ? kList : kCombination;
    // Makes one to three mutations: i = 4 takes kCombination, and 4 % 3 = 1 gives two.
    for (int m = 0; m <= i % 3; ++m) {
      // The position may equal the size, which resize, insert and erase accept; the bit flip has
      // to test for it. The + 1 also keeps the modulus above zero once a cut has emptied the text.
      size_t at = rng() % (t.size() + 1);
      switch (rng() % 4) {
        case 0: t.resize(at); break;
        case 1: if (at < t.size()) t[at] = static_cast<char>(t[at] ^ (1 << (rng() % 8))); break;
        case 2: t.insert(at, specials[rng() % (sizeof specials / sizeof *specials)]); break;
        default: t.erase(at, rng() % 12); break;
      }
    }
    docs.push_back(std::move(t));
  }
  for (const std::string& doc : docs) {
    SelectionReadStatus status = SelectionReadStatus::kOk;
    int rc = host.runAsStep([&] {
      SelectionList l{};
      l.pool = host.pool();
      // The return value is 0 even for broken text; what was wrong with the document is in
      // l.status.
      EXPECT_EQ(selParseList(doc.data(), static_cast<int64_t>(doc.size()), &l), 0);
      status = l.status;
      specSniffKind(doc.data(), static_cast<int64_t>(doc.size()));
    });
    ASSERT_EQ(rc, 0) << doc.substr(0, 200) << "\n" << host.log();
    EXPECT_NE(status, SelectionReadStatus::kNoMemory);
    host.clearLog();
  }
}

}  // namespace
