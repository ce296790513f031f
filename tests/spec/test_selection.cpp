// Selection and combination list documents: the reader, the writer and their round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "numeric/basics.h"
#include "spec/selection.h"
#include "spec/xml.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

// Checks how selection and combination lists are read from XML, written back as text, and kept
// intact over both. The fixture's read and write wrap selParseList and selWriteList, while newList
// and addMember build lists by hand for the writer. Lists, members and options come from the host
// pool, and the tests free none of them. A document's faults are reported in the list's status,
// next to whatever was read before the fault, so tests look at both. The remaining tests cover the
// weight method names, a failed allocation and numbers beyond a double's range.
std::string str(const Name32& n) { return std::string(n.text, n.length); }
std::string str(const SpecLabel& l) { return std::string(l.text, l.length); }

// Blanks the whole field before copying, so the bytes past length are defined. The copy has no
// bound of its own: s must fit the field.
void setName(Name32& n, const std::string& s) {
  std::memset(n.text, ' ', sizeof n.text);
  std::memcpy(n.text, s.data(), s.size());
  n.length = static_cast<uint16_t>(s.size());
}
void setLabel(SpecLabel& l, const std::string& s) {
  std::memset(l.text, ' ', sizeof l.text);
  std::memcpy(l.text, s.data(), s.size());
  l.length = static_cast<uint16_t>(s.size());
}

class SelectionTest : public qtx::test::SessionTest {
 protected:
  // Expects a return of 0 for faulty documents too, since their fault is in status. Tests pass
  // temporary strings and use the list afterwards, so the list must not point into the text.
  SelectionList read(const std::string& text, SelectionReadStatus* status = nullptr) {
    SelectionList l{};
    l.pool = host.pool();
    EXPECT_EQ(selParseList(text.data(), static_cast<int64_t>(text.size()), &l), 0);
    if (status) *status = l.status;
    return l;
  }
  // Expects a complete write, so a test of a failing write has to call selWriteList itself. A
  // systemLabel, when given, receives the label the writer composed from the member names.
  std::string write(const SelectionList& l, int32_t writeChoose = 0, SpecLabel* systemLabel = nullptr) {
    Name32 source;
    setName(source, "QTXDIAGNOSE");
    char* text = nullptr;
    int32_t length = -1;
    EXPECT_EQ(selWriteList(&l, host.pool(), writeChoose, &source, &text, &length, systemLabel), SpecTextStatus::kDone);
    return text ? std::string(text, length) : std::string();
  }
  // Grows the array by one through a fresh pool block and a bytewise copy, so pointers inside
  // earlier members, such as inputs, carry over unchanged. The returned pointer is good until the
  // next addMember, which moves the members: fill a member in before adding another.
  SelectionListMember* addMember(SelectionList& l, const std::string& file, const std::string& label = "") {
    auto* grown = static_cast<SelectionListMember*>(
        hostPoolAlloc(host.pool(), sizeof(SelectionListMember) * (l.memberCount + 1), kPoolFlagsZero));
    if (l.memberCount) std::memcpy(static_cast<void*>(grown), l.members, sizeof(SelectionListMember) * l.memberCount);
    l.members = grown;
    SelectionListMember* m = &l.members[l.memberCount++];
    setName(m->file, file);
    setLabel(m->label, label);
    return m;
  }
  // Starts a list with its options unset. Zero is a real setting for several of them, so zeroed
  // memory is not enough: -1 marks an unset code or holdout, and kMissing an unset level or
  // threshold.
  SelectionList newList(int32_t kind) {
    SelectionList l{};
    l.pool = host.pool();
    l.kind = kind;
    l.holdoutAbsolute = -1;
    l.holdoutPercent = -1.0;
    l.criterion = -1;
    l.differenceEvents = 1;
    l.sigLevel = kMissing;
    l.logTest = -1;
    l.seasonalityTest = -1;
    l.intermittentTest = -1;
    l.seasonalitySigLevel = kMissing;
    l.intervalThreshold = kMissing;
    l.idmBase = kMissing;
    // A selection list keeps a null combination pointer, as the reader leaves it. For a
    // combination the percentages and alpha become missing, because the zeroed block would
    // otherwise state 0 for them.
    if (kind == kDocModelCombination) {
      l.combination = static_cast<CombinationOptions*>(hostPoolAlloc(host.pool(), sizeof(CombinationOptions), kPoolFlagsZero));
      l.combination->missPct = l.combination->horizonMissPct = l.combination->encompassAlpha = kMissing;
    }
    return l;
  }
};

}  // namespace

TEST_F(SelectionTest, MinimalSelectionListReadsItsDefaults) {
  SelectionList l = read("<ModelSelection><ModelSpec file=\"A\"/></ModelSelection>");
  EXPECT_EQ(l.kind, 1);
  ASSERT_EQ(l.memberCount, 1);
  EXPECT_EQ(str(l.members[0].file), "A");
  EXPECT_EQ(l.members[0].chosen, 0);
  // The log test defaults to 0 when its element is absent, while the seasonality and intermittent
  // tests default to -1.
  EXPECT_EQ(l.logTest, 0);
  EXPECT_EQ(l.seasonalityTest, -1);
  EXPECT_EQ(l.intermittentTest, -1);
  EXPECT_EQ(l.differenceEvents, 1);
  EXPECT_EQ(l.holdoutAbsolute, -1);
  EXPECT_EQ(l.holdoutPercent, -1.0);
  EXPECT_EQ(l.criterion, -1);
  EXPECT_TRUE(numIsMissing(l.sigLevel));
  EXPECT_EQ(l.label, nullptr);
  EXPECT_EQ(l.combination, nullptr);
  EXPECT_EQ(l.name.length, 0);
}

TEST_F(SelectionTest, ChooseMarksOnlyTheMemberItNames) {
  // Choose stands before the members here, so its name has to be held until they are read. BB is
  // there to show that the whole name is compared, not its beginning.
  SelectionList l = read(
      "<ModelSelection><Choose spec=\"B\"/><ModelSpec file=\"A\"/><ModelSpec file=\"B\"/><ModelSpec file=\"BB\"/>"
      "</ModelSelection>");
  ASSERT_EQ(l.memberCount, 3);
  // Packs the three flags into one number: B alone gives 0 + 10 + 0 = 10, A as well would give 11,
  // and BB as well 110.
  EXPECT_EQ(l.members[0].chosen + l.members[1].chosen * 10 + l.members[2].chosen * 100, 10);
  // A choice that matches no member is still kept in the list and marks nobody.
  SelectionList none = read("<ModelSelection><Choose spec=\"C\"/><ModelSpec file=\"A\"/></ModelSelection>");
  EXPECT_EQ(none.members[0].chosen, 0);
  EXPECT_EQ(str(none.choose), "C");
}

TEST_F(SelectionTest, ElementsBeforeTheRootAndOfOtherKindsArePassedOver) {
  // Member X comes before the root and is dropped. The empty ModelSelection inside the root
  // neither restarts nor ends the list, so B is still read after it.
  SelectionList l = read(
      "<Outer><ModelSpec file=\"X\"/><ModelSelection label=\"L\"><ExtendedDescription source=\"S\"/>"
      "<Unknown/><ModelSpec file=\"A\" label=\"first\" extra=\"1\"/><ModelSelection/><ModelSpec file=\"B\"/>"
      "</ModelSelection></Outer>");
  EXPECT_EQ(l.kind, 1);
  ASSERT_NE(l.label, nullptr);
  EXPECT_EQ(str(*l.label), "L");
  ASSERT_EQ(l.memberCount, 2);
  EXPECT_EQ(str(l.members[0].label), "first");
  // With neither list root in the text, kind stays 0.
  EXPECT_EQ(read("<ESMSpec><ModelSpec file=\"A\"/></ESMSpec>").kind, 0);
}

TEST_F(SelectionTest, ReferencesBeforeTheFirstMemberAreIgnored) {
  // References attach to the member read last, so the four before A have no owner. The Input and
  // the two Events after A become its references.
  SelectionList l = read(
      "<ModelSelection><Input model=\"X\" data=\"D\"/><Event model=\"X\" event=\"E\"/><Userfunc signature=\"f\"/>"
      "<Dataset predict=\"P\"/><ModelSpec file=\"A\"/><Input model=\"M\" data=\"D1\"/>"
      "<Event model=\"M\" event=\"E1\" nodiff=\"1.7\"/><Event model=\"M\" event=\"E2\" nodiff=\"x\"/></ModelSelection>");
  ASSERT_EQ(l.status, SelectionReadStatus::kOk);
  ASSERT_EQ(l.memberCount, 1);
  const SelectionListMember& m = l.members[0];
  ASSERT_EQ(m.inputCount, 1);
  EXPECT_EQ(str(m.inputs[0].data), "D1");
  ASSERT_EQ(m.eventCount, 2);
  EXPECT_EQ(str(m.events[0].data), "E1");
  // The flag is read as a number and cut to an integer, 1.7 to 1; text that is not a number gives
  // 0.
  EXPECT_EQ(m.events[0].nodiff, 1);
  EXPECT_EQ(m.events[1].nodiff, 0);
  EXPECT_EQ(m.userFunction, nullptr);
  EXPECT_EQ(m.predict.length, 0);
}

TEST_F(SelectionTest, CombinationWeightsAndTheirFaults) {
  SelectionList l = read(
      "<ModelCombination><WeightMethod name=\"USERDEF\"><UserWeights n=\"3\"><WeightValue index=\"0\" value=\"0.25\"/>"
      "<WeightValue value=\"9\" index=\"2\"/><WeightValue index=\"2\" value=\"0.75\"/></UserWeights></WeightMethod>"
      "<ModelSpec file=\"A\"/></ModelCombination>");
  ASSERT_EQ(l.status, SelectionReadStatus::kOk);
  ASSERT_NE(l.combination, nullptr);
  EXPECT_EQ(l.combination->weightMethod, kWeightUserDef);
  ASSERT_EQ(l.combination->weightCount, 3);
  EXPECT_EQ(l.combination->weights[0], 0.25);
  EXPECT_TRUE(numIsMissing(l.combination->weights[1]));  // never given
  EXPECT_EQ(l.combination->weights[2], 0.75);           // a value before its index is not stored

  // Each body is read inside a ModelCombination root, and reading stops at the first fault. In the
  // first case n = 2 allows indexes 0 and 1, so index 2 ends the read with A kept and B not
  // reached. A weight with no count before it, a repeated or unusable count, an index that is no
  // number and a second options block give kBadWeights. Holdout and Choose belong to selection
  // lists and give kWrongKind.
  struct Case {
    const char* body;
    SelectionReadStatus status;
    int32_t members;  // members read before the fault
  } cases[] = {
      {"<ModelSpec file=\"A\"/><UserWeights n=\"2\"/><WeightValue index=\"2\" value=\"1\"/><ModelSpec file=\"B\"/>", SelectionReadStatus::kIndexRange, 1},
      {"<UserWeights n=\"2\"/><WeightValue index=\"-1\" value=\"1\"/>", SelectionReadStatus::kIndexRange, 0},
      {"<WeightValue index=\"0\" value=\"1\"/>", SelectionReadStatus::kBadWeights, 0},
      {"<UserWeights n=\"2\"/><UserWeights n=\"2\"/>", SelectionReadStatus::kBadWeights, 0},
      {"<UserWeights n=\"-1\"/><ModelSpec file=\"A\"/>", SelectionReadStatus::kBadWeights, 0},
      {"<UserWeights n=\"2000000000\"/>", SelectionReadStatus::kBadWeights, 0},
      {"<UserWeights n=\"2.5\"/>", SelectionReadStatus::kBadWeights, 0},
      {"<UserWeights n=\"2\"/><WeightValue index=\"one\" value=\"1\"/>", SelectionReadStatus::kBadWeights, 0},
      {"<AICCOpts/><LADOpts/>", SelectionReadStatus::kBadWeights, 0},
      {"<ModelSpec file=\"A\"/><Holdout absolute=\"3\"/><ModelSpec file=\"B\"/>", SelectionReadStatus::kWrongKind, 1},
      {"<Choose spec=\"A\"/>", SelectionReadStatus::kWrongKind, 0},
  };
  for (const Case& c : cases) {
    SelectionReadStatus status = SelectionReadStatus::kOk;
    SelectionList f = read(std::string("<ModelCombination>") + c.body + "</ModelCombination>", &status);
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(f.memberCount, c.members) << c.body;
  }
  SelectionReadStatus status = SelectionReadStatus::kOk;
  // The rule holds the other way round: a weight method inside a selection list is the wrong kind
  // too.
  read("<ModelSelection><WeightMethod name=\"AICC\"/></ModelSelection>", &status);
  EXPECT_EQ(status, SelectionReadStatus::kWrongKind);
}

TEST_F(SelectionTest, KeywordsAndNumbersOfTheOptions) {
  SelectionList l = read(
      "<ModelCombination label=\"c\"><Criterion name=\"MAPE\"/><WeightMethod name=\"AICC\">"
      "<AICCOpts lambda=\"2\" select=\"BESTN\" value=\"3\"/></WeightMethod><EncompassTest name=\"DSEP\" alpha=\"0.1\"/>"
      "<MissingMode name=\"NOPE\"/><STDERRMode name=\"ESTCORR\" tau=\"4.9\"/><MissPct value=\"30\"/>"
      "<HorizonMissPct value=\"20\"/><SeasonalityTest sigLevel=\".\"/><IntermittentTest intervalThreshold=\"1.25\" "
      "idmBase=\"x\"/><LogTest filterModels=\"YES\"/><DifferenceEvents action=\"NO\"/><SigLevel alpha=\"0.05\"/>"
      "</ModelCombination>");
  ASSERT_EQ(l.status, SelectionReadStatus::kOk);
  const CombinationOptions& c = *l.combination;
  // A combination's criterion goes into its options and leaves the list's own at -1. Code 43 is
  // MAPE, the name the writer gives it as well.
  EXPECT_EQ(c.criterion, 43);
  EXPECT_EQ(l.criterion, -1);
  EXPECT_EQ(c.weightMethod, kWeightAicc);
  // methodOptions is untyped, so the kind must be checked before the cast below.
  ASSERT_EQ(c.methodOptionsKind, kMethodOptionsAicc);
  auto* aicc = static_cast<AiccOptions*>(c.methodOptions);
  EXPECT_EQ(aicc->lambda, 2.0);
  EXPECT_EQ(aicc->select, 3);
  EXPECT_EQ(aicc->value, 3.0);
  EXPECT_EQ(c.encompassTest, 3);
  EXPECT_EQ(c.encompassAlpha, 0.1);
  // An unknown keyword reads as -1 and is no fault: the status above is still kOk.
  EXPECT_EQ(c.missingMode, -1);
  EXPECT_EQ(c.stderrMode, 1);
  // Integer options drop their fraction, so 4.9 becomes 4.
  EXPECT_EQ(c.tau, 4);
  EXPECT_EQ(c.missPct, 30.0);
  EXPECT_EQ(c.horizonMissPct, 20.0);
  // The element named only a level, and its presence alone turned the test on; the intermittent
  // test below behaves the same way.
  EXPECT_EQ(l.seasonalityTest, 1);
  EXPECT_EQ(l.seasonalitySigLevel, 0.01);  // a missing level reads as 0.01
  EXPECT_EQ(l.intermittentTest, 1);
  EXPECT_EQ(l.intervalThreshold, 1.25);
  EXPECT_TRUE(numIsMissing(l.idmBase));  // a number that does not convert is missing
  EXPECT_EQ(l.logTest, 1);
  EXPECT_EQ(l.differenceEvents, 0);
  EXPECT_EQ(l.sigLevel, 0.05);
}

TEST_F(SelectionTest, LongValuesAreCutToTheirFields) {
  std::string longName(40, 'N');
  std::string longLabel(300, 'L');
  SelectionList l = read("<ModelSelection label=\"" + longLabel + "\"><ModelSpec file=\"" + longName + "\" label=\"" +
                         longLabel + "\"/></ModelSelection>");
  ASSERT_EQ(l.memberCount, 1);
  // The 40-character name loses its last 8 characters and the 300-character labels their last 44,
  // for the member and for the list alike.
  EXPECT_EQ(str(l.members[0].file), std::string(32, 'N'));
  EXPECT_EQ(str(l.members[0].label), std::string(256, 'L'));
  EXPECT_EQ(l.label->length, 256);
}

TEST_F(SelectionTest, TextThatIsNotWellFormedKeepsWhatWasReadButSaysSo) {
  SelectionReadStatus status = SelectionReadStatus::kOk;
  SelectionList l = read("<ModelSelection><ModelSpec file=\"A\"/><ModelSpec file=\"B\"/><ModelSpec file=", &status);
  EXPECT_EQ(status, SelectionReadStatus::kNotWellFormed);
  // Both members finished before the break are kept; the third, cut inside its tag, is not
  // counted.
  EXPECT_EQ(l.memberCount, 2);
  // The parser's fault and where go to the owner, whose message names the list: none is logged.
  ASSERT_NE(l.refusal, nullptr);
  // The column points at the start of the broken tag: the root takes 16 characters and the two
  // members 21 each, so the third begins after 58, at column 59.
  EXPECT_STREQ(l.refusal, "unclosed token at line 1, column 59");
  EXPECT_EQ(host.log().find("not well-formed"), std::string::npos) << host.log();
}

TEST_F(SelectionTest, AListOfTooManyMembersIsReadOnlyToTheBound) {
  // 50,000 members: the read keeps the first 1000 and stops, whatever follows (here a text that
  // is not well-formed, which a read to the end would report instead).
  std::string text = "<ModelSelection>";
  for (int i = 0; i < 50000; ++i) text += "<ModelSpec file=\"M" + std::to_string(i) + "\"/>";
  SelectionReadStatus status = SelectionReadStatus::kOk;
  SelectionList l = read(text + "<ModelSpec file=", &status);
  EXPECT_EQ(status, SelectionReadStatus::kTooManyMembers);
  ASSERT_EQ(l.memberCount, kSelMaxModels);
  EXPECT_EQ(str(l.members[999].file), "M999");
  // Cuts out exactly the members M0 to M999. The root tag is 16 characters and the text before a
  // member's name 17, so the element of M1000 starts 17 before its name, and the length from
  // position 16 is that name's position less 33. A list that just reaches the bound is complete,
  // not too long.
  l = read("<ModelSelection>" + text.substr(16, text.find("M1000") - 33) + "</ModelSelection>", &status);
  EXPECT_EQ(status, SelectionReadStatus::kOk);
  EXPECT_EQ(l.memberCount, kSelMaxModels);
}

TEST_F(SelectionTest, WriterLinesOfASelectionList) {
  SelectionList l = newList(kDocModelSelection);
  setName(l.name, "LIST1");
  l.holdoutAbsolute = 5;
  // A zero percentage counts as no holdout, so the Holdout line below carries the absolute part
  // alone.
  l.holdoutPercent = 0;
  l.criterion = 43;
  l.logTest = 1;
  l.seasonalityTest = 1;
  l.seasonalitySigLevel = 0.05;
  SelectionListMember* a = addMember(l, "SPEC1", "ARIMA(1,1,1)");
  a->noValidate = 1;
  a->chosen = 1;
  SelectionListMember* b = addMember(l, "SPEC2", "Simple \"Exponential\" & <more>");
  b->inputs = static_cast<MemberReference*>(hostPoolAlloc(host.pool(), sizeof(MemberReference), kPoolFlagsZero));
  b->inputCount = 1;
  setName(b->inputs[0].model, "X");
  setName(b->inputs[0].data, "PRICE");
  SpecLabel sys;
  // The 1 asks for the Choose line, which names the member marked as chosen.
  std::string text = write(l, 1, &sys);
  // Compared as a whole, so line order, attribute order and escaping are all fixed by this text.
  // The empty list label is still written, validate appears for the member with noValidate set,
  // and the references are nested inside their member.
  EXPECT_EQ(text,
            "<ModelSelection version=\"1.0\" name=\"LIST1\" label=\"\" systemLabel=\"SELECT: SPEC1 SPEC2\">\n"
            "<ExtendedDescription source=\"QTXDIAGNOSE\" type=\"Model Selection List\"/>\n"
            "<Criterion name=\"MAPE\"/>\n"
            "<Holdout absolute=\"5\"/>\n"
            "<Diagnostics>\n"
            "<SeasonalityTest filterModels=\"YES\" sigLevel=\"0.05\"/>\n"
            "<LogTest filterModels=\"YES\"/>\n"
            "</Diagnostics>\n"
            "<Choose spec=\"SPEC1\"/>\n"
            "<ModelSpec file=\"SPEC1\" validate=\"NO\" label=\"ARIMA(1,1,1)\">\n"
            "</ModelSpec>\n"
            "<ModelSpec file=\"SPEC2\" label=\"Simple &quot;Exponential&quot; &amp; &lt;more&gt;\">\n"
            "<Input model=\"X\" data=\"PRICE\"/>\n"
            "</ModelSpec>\n"
            "</ModelSelection>\n");
  EXPECT_EQ(str(sys), "SELECT: SPEC1 SPEC2");
  EXPECT_EQ(specSniffKind(text.data(), static_cast<int64_t>(text.size())), 1);
}

TEST_F(SelectionTest, DiagnosticsHoldOnlyWhatIsSet) {
  SelectionList l = newList(kDocModelSelection);
  // Zero for both parts of the holdout leaves the element out altogether.
  l.holdoutAbsolute = 0;
  l.holdoutPercent = 0;
  l.intermittentTest = 1;
  // The interval threshold stays missing from newList, so the IntermittentTest line has idmBase as
  // its one attribute.
  l.idmBase = 2;
  std::string text = write(l);
  EXPECT_NE(text.find("<Diagnostics>\n<IntermittentTest idmBase=\"2\"/>\n</Diagnostics>\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Holdout"), std::string::npos);
  EXPECT_EQ(text.find("LogTest"), std::string::npos);
}

TEST_F(SelectionTest, SystemLabelNamesTheMembersThatFit) {
  SelectionList l = newList(kDocModelSelection);
  for (int i = 0; i < 60; ++i) {
    // Ten characters and the terminator: SPEC and six digits.
    char name[11];
    std::snprintf(name, sizeof name, "SPEC%06d", i);
    addMember(l, name);
  }
  SpecLabel sys;
  write(l, 0, &sys);
  std::string s = str(sys);
  // "SELECT: " then 22 names of 11 characters reach position 250, where the next does not fit.
  EXPECT_EQ(s.size(), 253u);
  EXPECT_EQ(s.substr(0, 19), "SELECT: SPEC000000 ");
  // The last name starts at 8 + 21 * 11 = 239. After it and its blank the text is 250 long; ten
  // more characters would pass the label's 256, so three dots close it.
  EXPECT_EQ(s.substr(239), "SPEC000021 ...");
}

TEST_F(SelectionTest, CombinationListRoundTrip) {
  SelectionList l = newList(kDocModelCombination);
  setName(l.name, "COMB");
  l.label = static_cast<SpecLabel*>(hostPoolAlloc(host.pool(), sizeof(SpecLabel), kPoolFlagsZero));
  // Line breaks and tabs written raw in an attribute come back as blanks under XML's rules, so the
  // writer has to escape them along with the quotes, brackets and ampersand.
  setLabel(*l.label, "Label with \"quotes\", <tags>, & ampersands,\nline breaks\tand tabs");
  CombinationOptions& c = *l.combination;
  c.weightMethod = kWeightRank;
  c.weightCount = 3;
  c.weights = static_cast<double*>(hostPoolAlloc(host.pool(), 3 * sizeof(double), kPoolFlagsZero));
  c.weights[0] = 1.0 / 3;  // 17 significant digits to come back as written
  c.weights[1] = kMissing;
  c.weights[2] = 1e-7;
  c.encompassTest = 3;
  c.encompassAlpha = 0.05;
  c.missingMode = 2;
  c.stderrMode = 1;
  c.tau = 7;
  c.criterion = 3;
  c.missPct = 25;
  l.logTest = 0;
  // Differs from the reader's default of -1, so reading 0 back shows that the setting was written
  // as an explicit no.
  l.seasonalityTest = 0;
  SelectionListMember* m = addMember(l, "EXT1", "External & co");
  setName(m->predict, "P");
  setName(m->stdErr, "S");
  setName(m->lower, "L");
  setName(m->upper, "U");
  setName(m->error, "E");
  SelectionListMember* u = addMember(l, "EXT2", "");
  char signature[] = "f(x) < g(\"y\")";
  // The member borrows this local array, which must outlive the write below.
  u->userFunction = signature;
  m = addMember(l, "SPEC3", "Events");
  m->events = static_cast<MemberReference*>(hostPoolAlloc(host.pool(), 2 * sizeof(MemberReference), kPoolFlagsZero));
  m->eventCount = 2;
  setName(m->events[0].model, "M");
  setName(m->events[0].data, "EV1");
  m->events[0].nodiff = 1;
  setName(m->events[1].model, "M");
  setName(m->events[1].data, "EV2");

  std::string text = write(l);
  EXPECT_NE(text.find("<EncompassTest name=\"DSEP\" alpha=\"0.05\"/>"), std::string::npos);
  SelectionList r = read(text);
  ASSERT_EQ(r.status, SelectionReadStatus::kOk) << text;
  EXPECT_EQ(r.kind, 20);
  EXPECT_EQ(str(*r.label), str(*l.label));
  const CombinationOptions& rc = *r.combination;
  EXPECT_EQ(rc.weightMethod, kWeightRank);
  ASSERT_EQ(rc.weightCount, 3);
  EXPECT_EQ(rc.weights[0], 1.0 / 3);
  EXPECT_TRUE(numIsMissing(rc.weights[1]));
  EXPECT_EQ(rc.weights[2], 1e-7);
  EXPECT_EQ(rc.encompassTest, 3);
  EXPECT_EQ(rc.encompassAlpha, 0.05);
  EXPECT_EQ(rc.missingMode, 2);
  EXPECT_EQ(rc.stderrMode, 1);
  EXPECT_EQ(rc.tau, 7);
  EXPECT_EQ(rc.criterion, 3);
  EXPECT_EQ(rc.missPct, 25.0);
  // Was not set above, so it has to come back as missing rather than 0.
  EXPECT_TRUE(numIsMissing(rc.horizonMissPct));
  EXPECT_EQ(r.logTest, 0);
  EXPECT_EQ(r.seasonalityTest, 0);
  ASSERT_EQ(r.memberCount, 3);
  EXPECT_EQ(str(r.members[0].label), "External & co");
  // Five one-letter names joined in a fixed order, so two swapped columns would show.
  EXPECT_EQ(str(r.members[0].predict) + str(r.members[0].stdErr) + str(r.members[0].lower) + str(r.members[0].upper) +
                str(r.members[0].error),
            "PSLUE");
  ASSERT_NE(r.members[1].userFunction, nullptr);
  EXPECT_STREQ(r.members[1].userFunction, signature);
  ASSERT_EQ(r.members[2].eventCount, 2);
  EXPECT_EQ(str(r.members[2].events[1].data), "EV2");
  EXPECT_EQ(r.members[2].events[0].nodiff, 1);
  // Writing what was read gives the same document.
  SelectionList again = r;
  // Takes the name from the original list, so the comparison does not depend on the reader
  // restoring it. Equal text then also covers fields not checked one by one above.
  again.name = l.name;
  EXPECT_EQ(write(again), text);
}

TEST_F(SelectionTest, MethodOptionsAreWrittenOnlyForTheirMethod) {
  // Options for another method than the chosen one are no fault when read, but the writer leaves
  // them out. The second list pairs NERLS with its own NLPOpts, and there the options are written.
  SelectionList l = read(
      "<ModelCombination><WeightMethod name=\"LAD\"/><AICCOpts select=\"ALL\"/><ModelSpec file=\"A\"/>"
      "</ModelCombination>");
  ASSERT_EQ(l.status, SelectionReadStatus::kOk);
  std::string text = write(l);
  EXPECT_EQ(text.find("LADOpts"), std::string::npos) << text;
  EXPECT_EQ(text.find("AICCOpts"), std::string::npos) << text;
  SelectionList n = read(
      "<ModelCombination><WeightMethod name=\"NERLS\"/><NLPOpts hessType=\"FIDI\"/><ModelSpec file=\"A\"/>"
      "</ModelCombination>");
  EXPECT_NE(write(n).find("<NLPOpts hessType=\"FIDI\"/>"), std::string::npos);
}

TEST_F(SelectionTest, WeightMethodNamesAndCodes) {
  // Turns each code into its name and back, so two codes sharing a name would fail.
  for (int32_t code = 0; code <= 9; ++code) {
    const char* name = selWeightMethodName(code);
    EXPECT_EQ(selWeightMethodCode(name, static_cast<int32_t>(std::strlen(name))), code);
  }
  // Codes outside 0 to 9 give a row of asterisks rather than null, so the result can be printed as
  // it is.
  EXPECT_STREQ(selWeightMethodName(10), "******");
  EXPECT_STREQ(selWeightMethodName(-1), "******");
  // Matching is case-sensitive, while trailing blanks within the given length are ignored.
  EXPECT_EQ(selWeightMethodCode("aicc", 4), -1);
  EXPECT_EQ(selWeightMethodCode("AICC  ", 6), 2);
}

TEST_F(SelectionTest, AFailedAppendReturnsNothing) {
  SelectionList l = newList(kDocModelSelection);
  addMember(l, "A");
  // Set after the list is built, so that the failure falls in the writer and not in addMember.
  host.session().failAllocationAfter(1);
  Name32 source;
  setName(source, "X");
  // Both outputs start at values the writer must replace; null and 0 afterwards show that it
  // cleared them on failure.
  char* text = reinterpret_cast<char*>(1);
  int32_t length = -1;
  EXPECT_EQ(selWriteList(&l, host.pool(), 0, &source, &text, &length, nullptr), SpecTextStatus::kTextFull);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  host.session().failAllocationAfter(0);
}

TEST_F(SelectionTest, NumbersOutOfRangeDoNotStopTheStep) {
  SelectionList l{};
  SelectionReadStatus status = SelectionReadStatus::kOk;
  // Runs as a step so that a numeric trap would show in the return code; 1e999 is beyond a
  // double's largest value, about 1.8e308.
  int rc = host.runAsStep([&] {
    l = read("<ModelSelection><Holdout absolute=\"1e999\" percent=\"-1e999\"/><SigLevel alpha=\"nan\"/>"
             "<ModelSpec file=\"A\"/></ModelSelection>");
    read("<ModelCombination><UserWeights n=\"1e999\"/></ModelCombination>", &status);
  });
  EXPECT_EQ(rc, 0) << host.log();
  // An absolute holdout out of range falls back to unset, while the percentage becomes missing,
  // not its default of -1.
  EXPECT_EQ(l.holdoutAbsolute, -1);
  EXPECT_TRUE(numIsMissing(l.holdoutPercent));
  EXPECT_TRUE(numIsMissing(l.sigLevel));
  EXPECT_EQ(status, SelectionReadStatus::kBadWeights);
}
