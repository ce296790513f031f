// QTXDIAGNOSE statements parsed by the host into the records the module reads, and the
// parser's answers to bad programs.
#include "tests/platform/test_parser_fixture.h"

#include <cmath>

namespace qtx::test {
namespace {

// Runs QTXDIAGNOSE programs through the fixture's parse() and compares what comes back: the chain
// of statement records that starts at pc->root, the list of input data sets, the returned status
// and the log. Good programs are examined by a callback that receives the parse control and the
// data set list, while bad ones are judged by status 2000 and by the place and wording in the log.
// The tables a program names have to be written before it is parsed, because variable lists are
// resolved against their columns. The order and types of the columns below therefore matter:
// region and name hold text, date and the rest are numeric, and x1 to x3 stand side by side.
constexpr char kSales[] =
    "region,date,x1,x2,x3,price,name\n"
    "EAST,2020-01-01,1,2,3,4.5,a\n"
    "EAST,2020-02-01,1,2,3,4.5,b\n";

class DiagnoseStatements : public ParserTest {
 protected:
  // Writes sales before each test without naming a library, which is why the messages call it
  // WORK.SALES. Tests that need more tables add them themselves.
  void SetUp() override { writeData("sales", kSales); }
};

// Table of valid programs, each with its own check on the records. A keyword value is stored as a
// number, so the expected codes pin the numbering that a reader of the records depends on.
TEST_F(DiagnoseStatements, ProgramsParseIntoTheRecordsTheModuleReads) {
  struct Case {
    const char* name;
    const char* program;
    // Receives the parse control, whose root is the procedure's record, and the list of input data
    // sets that variable names were resolved against.
    std::function<void(ParseControl*, ZtsSemanticsList*)> check;
  };
  const Case cases[] = {
      {"procedure options and switches",
       "DATA=sales OUTEST=est SEASONALITY=12 SIGLEVEL=0.01 CRITERION=mape PRINT=SHORT NODIAGNOSE\n"
       "  ERRORCONTROL=(SEVERITY=(HIGH LOW) MAXMESSAGE=50) BASENAME=mine RETAINCHOOSE=NO HOLDOUTPCT=10;\n"
       "FORECAST x1;",
       [](ParseControl* pc, ZtsSemanticsList*) {
         const StatementRecord* p = pc->root;
         // The name is read with its stored length, so the test does not rely on a terminating
         // zero.
         EXPECT_EQ(std::string(p->name, p->nameLength), "QTXDIAGNOSE");
         EXPECT_EQ(number(p, kDiagSlotSeasonality), 12);
         EXPECT_EQ(number(p, kDiagSlotSigLevel), 0.01);
         EXPECT_EQ(number(p, kDiagSlotCriterion), 43);
         EXPECT_EQ(number(p, kDiagSlotPrint), 1);
         EXPECT_EQ(number(p, kDiagSlotMaxMessage), 50);
         EXPECT_EQ(number(p, kDiagSlotHoldoutPct), 10);
         EXPECT_EQ(text(p, kDiagSlotBaseName), "mine");
         EXPECT_TRUE(statementSwitch(p, kDiagSwNoDiagnose));
         EXPECT_TRUE(statementSwitch(p, kDiagSwSeverityHigh));
         EXPECT_TRUE(statementSwitch(p, kDiagSwSeverityLow));
         EXPECT_FALSE(statementSwitch(p, kDiagSwSeverityMedium));
         // The switch records that RETAINCHOOSE= was written, not that it was answered with yes:
         // NO still turns it on, and the answer is the 0 in the slot of the same name.
         EXPECT_TRUE(statementSwitch(p, kDiagSwRetainChoose));
         EXPECT_EQ(number(p, kDiagSlotRetainChoose), 0);
         // HOLDOUTPCT=10 must not spill into the separate HOLDOUT slot, which stays not given.
         EXPECT_FALSE(given(p, kDiagSlotHoldout));
         const OptionSlot* out = statementSlot(p, kDiagSlotOutEst);
         EXPECT_TRUE(out->given && out->form == kSlotDataSet && out->pointer);
       }},
      {"variable lists of every form",
       "DATA=sales; BY region NOTSORTED;\n"
       "FORECAST x1-x3 price / ACCUMULATE=TOTAL SETMISSING=0 TRIMMISSING=LEFT;\n"
       "INPUT x1--x3 / REQUIRED=MAYBE NEGATIVE;\n"
       "ADJUST x1 = (x2 x:) / OPERATION=SUBTRACT;\n"
       "FORECAST _NUMERIC_;",
       [](ParseControl* pc, ZtsSemanticsList* list) {
         // The main data set's object, taken from the first list entry; standardList needs it to
         // read back the lists of BY, ID, FORECAST and the ADJUST target.
         void* main = ztsFirst(list)->dataSet.object;
         const StatementRecord* p = pc->root;
         EXPECT_EQ(standardList(p, kDiagSlotBy, main), std::vector<std::string>{"region"});
         EXPECT_TRUE(statementSwitch(p, kDiagSwNotSorted));
         const StatementRecord* f = statement(pc, "FORECAST");
         ASSERT_TRUE(f);
         EXPECT_EQ(standardList(f, kDiagRoleVariables, main), (std::vector<std::string>{"x1", "x2", "x3", "price"}));
         // The list is kept twice: expanded to four names in one slot, and as the text the user
         // wrote in another.
         EXPECT_EQ(text(f, kDiagRoleVariablesText), "x1-x3 price");
         EXPECT_EQ(number(f, kDiagRoleAccumulate), 1);
         // SETMISSING= has two slots. The number 0 goes into the value slot and leaves the keyword
         // slot not given; a keyword such as PREVIOUS, in the ID case below, is stored as a code
         // instead.
         EXPECT_FALSE(given(f, kDiagRoleSetMissing));
         EXPECT_EQ(number(f, kDiagRoleSetMissingValue), 0);
         EXPECT_EQ(number(f, kDiagRoleTrimMissing), 1);
         const StatementRecord* in = statement(pc, "INPUT");
         // INPUT variables can come from several data sets, so these names carry their data set.
         // The double dash selects by column position, from x1 through x3, where the single dash
         // in FORECAST counts by number.
         EXPECT_EQ(seriesList(in, kDiagRoleVariables), (std::vector<std::string>{"SALES.x1", "SALES.x2", "SALES.x3"}));
         EXPECT_EQ(number(in, kDiagRoleRequired), 2);
         EXPECT_EQ(number(in, kDiagRoleSign), -1);
         const StatementRecord* adj = statement(pc, "ADJUST");
         EXPECT_EQ(standardList(adj, kDiagAdjustTarget, main), std::vector<std::string>{"x1"});
         // Duplicates are kept and the written order holds: x2 comes first by name, then the
         // prefix x: adds x1, x2 and x3, giving four entries with x2 twice.
         EXPECT_EQ(seriesList(adj, kDiagAdjustVariables),
                   (std::vector<std::string>{"SALES.x2", "SALES.x1", "SALES.x2", "SALES.x3"}));
         EXPECT_EQ(number(adj, kDiagAdjustOperation), 2);
         // The last argument is a zero-based index among statements of the same name, so 1 is the
         // second FORECAST.
         const StatementRecord* f2 = statement(pc, "FORECAST", 1);
         // _NUMERIC_ follows column order and includes date, since dates are numeric; the text
         // columns region and name are left out.
         EXPECT_EQ(standardList(f2, kDiagRoleVariables, main),
                   (std::vector<std::string>{"date", "x1", "x2", "x3", "price"}));
         // The records follow each other in the order written.
         EXPECT_EQ(p->next, f);
         // BY has no link in this chain. It was stored in the procedure's record, so the root is
         // followed directly by the first FORECAST.
         EXPECT_EQ(f->next, in);
         EXPECT_EQ(in->next, adj);
         EXPECT_EQ(adj->next, f2);
         EXPECT_EQ(f2->next, nullptr);
       }},
      {"a two-level data set name and a repository name",
       "DATA=mylib.sales MODELREPOSITORY=work.models OUTTIME=mylib.timing; FORECAST price;",
       [](ParseControl* pc, ZtsSemanticsList* list) {
         // Just the DATA= table counts as an input; the repository and the OUTTIME= output add no
         // entry.
         ASSERT_EQ(list->total, 1);
         const ZtsDataSetNames* names = dataSetNames(&ztsFirst(list)->dataSet);
         // The library name is upper-cased and padded with blanks to eight characters, so MYLIB
         // takes three blanks, while the member name comes with a length.
         EXPECT_EQ(std::string(names->library, 8), "MYLIB   ");
         EXPECT_EQ(std::string(names->member.text, names->member.length), "SALES");
         auto* repo = static_cast<const TwoLevelName*>(statementSlot(pc->root, kDiagSlotRepository)->pointer);
         EXPECT_EQ(repo->levels, 2);
         // Unlike the data set names above, the two levels of the repository name keep the case
         // they were written in.
         EXPECT_EQ(std::string(repo->library.text, repo->library.length), "work");
         EXPECT_EQ(std::string(repo->member.text, repo->member.length), "models");
         // The DATA= slot and the list entry must share one object, so that code starting from
         // either reaches the same data set.
         EXPECT_EQ(statementSlot(pc->root, kDiagSlotData)->pointer, ztsFirst(list)->dataSet.object);
       }},
      {"date literals and the ID statement",
       "DATA=sales; ID date INTERVAL=MONTH ALIGN=END START='01JAN2020'd END='31dec2021:12:00:00'dt\n"
       "  SETMISSING=PREVIOUS;\nFORECAST x1;",
       [](ParseControl* pc, ZtsSemanticsList* list) {
         const StatementRecord* p = pc->root;
         EXPECT_EQ(standardList(p, kDiagSlotId, ztsFirst(list)->dataSet.object), std::vector<std::string>{"date"});
         EXPECT_TRUE(statementSwitch(p, kDiagSwIdGiven));
         EXPECT_EQ(text(p, kDiagSlotInterval), "MONTH");
         // ALIGN= is stored as the character code of a letter, here E for END, not as a small
         // running number.
         EXPECT_EQ(number(p, kDiagSlotAlign), 'E');
         // Days since 1 January 1960: 60 years of 365 days are 21900, plus 15 leap days from 1960
         // to 2016, gives 21915.
         EXPECT_EQ(number(p, kDiagSlotStartDate), 21915);
         // The suffix of the literal picks the slot: d fills the date slot and dt the datetime
         // slot, and the other one of the pair stays not given.
         EXPECT_FALSE(given(p, kDiagSlotStartDateTime));
         // Datetimes count seconds. 31 December 2021 is 730 days after 1 January 2020, because
         // 2020 has 366 days and 364 more follow in 2021; noon adds 12 hours.
         EXPECT_EQ(number(p, kDiagSlotEndDateTime), (21915 + 730) * 86400.0 + 12 * 3600);
         EXPECT_FALSE(given(p, kDiagSlotEndDate));
         EXPECT_EQ(number(p, kDiagSlotIdSetMissing), 9);
       }},
      {"a variable may share an option's keyword",
       "DATA=dates; ID start START='01JAN2020'd; FORECAST y;",
       [](ParseControl* pc, ZtsSemanticsList* list) {
         // The first start is taken as the variable and the second, followed by an equals sign, as
         // the option, although both spell the same word.
         EXPECT_EQ(standardList(pc->root, kDiagSlotId, ztsFirst(list)->dataSet.object), std::vector<std::string>{"start"});
         EXPECT_EQ(number(pc->root, kDiagSlotStartDate), 21915);
       }},
      {"model-family statements land in the procedure record",
       "DATA=sales; FORECAST x1;\n"
       "ARIMAX OUTLIER=(TYPE=(AO TLS) MAXNUM=3) P=(1:3) SEASON=(DIF=1 Q=(0:2)) EVENTS=(3 1 3 2) DIF=2 NOINT;\n"
       "UCM COMPONENT=(LEVEL SLOPE); IDM BASE=AUTO TRANSFORM=BOXCOX(0.5) METHOD=CROSTON;\n"
       "TRANSFORM TYPE=LOG TRANSOPT=MEDIAN;",
       [](ParseControl* pc, ZtsSemanticsList*) {
         const StatementRecord* p = pc->root;
         EXPECT_TRUE(statementSwitch(p, kDiagSwArima));
         EXPECT_TRUE(statementSwitch(p, kDiagSwOutlier));
         EXPECT_TRUE(statementSwitch(p, kDiagSwOutlierType1));
         // AO sets the first type switch and TLS the third; the second stays off because its type
         // was not listed.
         EXPECT_FALSE(statementSwitch(p, kDiagSwOutlierType2));
         EXPECT_TRUE(statementSwitch(p, kDiagSwOutlierType3));
         EXPECT_EQ(number(p, kDiagSlotOutlierMaxNum), 3);
         // A range in parentheses is split over two slots, so P=(1:3) gives low 1 and high 3.
         EXPECT_EQ(number(p, kDiagSlotArLow), 1);
         EXPECT_EQ(number(p, kDiagSlotArHigh), 3);
         EXPECT_EQ(number(p, kDiagSlotSeasonDif), 1);
         EXPECT_EQ(number(p, kDiagSlotSeasonMaHigh), 2);
         // A plain number in DIF=2 goes to the order slot alone; the slot named for DIF itself
         // stays not given.
         EXPECT_FALSE(given(p, kDiagSlotDif));
         EXPECT_EQ(number(p, kDiagSlotDifOrder), 2);
         EXPECT_TRUE(statementSwitch(p, kDiagSwNoIntercept));
         const OptionSlot* order = statementSlot(p, kDiagSlotEventOrder);
         // The numbers of EVENTS= are stored as an array of doubles with a count, in the order
         // written and with the repeated 3 kept.
         ASSERT_EQ(order->list.count, 4);
         EXPECT_EQ(static_cast<const double*>(order->pointer)[1], 1);
         EXPECT_TRUE(statementSwitch(p, kDiagSwEventOrder));
         EXPECT_TRUE(statementSwitch(p, kDiagSwUcm));
         EXPECT_TRUE(statementSwitch(p, kDiagSwUcmLevel) && statementSwitch(p, kDiagSwUcmSlope));
         EXPECT_FALSE(statementSwitch(p, kDiagSwUcmCycle));
         EXPECT_FALSE(statementSwitch(p, kDiagSwSmoothing));
         // BASE=AUTO leaves its slot as if the option had not been written, so code reading the
         // record sees no explicit choice.
         EXPECT_FALSE(given(p, kDiagSlotIdmBase));
         // BOXCOX(0.5) is stored in two parts, the code of the transformation and its parameter.
         EXPECT_EQ(number(p, kDiagSlotIdmTransform), 4);
         EXPECT_EQ(number(p, kDiagSlotIdmTransformParm), 0.5);
         EXPECT_EQ(number(p, kDiagSlotIdmMethod), 1);
         EXPECT_TRUE(statementSwitch(p, kDiagSwTransform));
         EXPECT_EQ(number(p, kDiagSlotTransformType), 1);
         EXPECT_EQ(number(p, kDiagSlotTransformOption), 3);
         // The model statements are folded into the procedure's record, so a search of the chain
         // for ARIMAX finds nothing.
         EXPECT_EQ(statement(pc, "ARIMAX"), nullptr);
       }},
      {"COMBINE statements with method options",
       "DATA=sales; FORECAST x1;\n"
       "COMBINE METHOD=AICC(BESTN=3 LAMBDA=2) CRITERION=RMSE ENCOMPASS=HLN ALPHA=0.1;\n"
       "COMBINE METHOD=USERDEF(0.2, 0.3 0.5) SEMODE=ESTCORR TAU=5;",
       [](ParseControl* pc, ZtsSemanticsList*) {
         const StatementRecord* c = statement(pc, "COMBINE");
         EXPECT_EQ(number(c, kDiagCombMethod), 2);
         // BESTN=3 fills both the selection slot and the value slot, and in this case both hold 3.
         EXPECT_EQ(number(c, kDiagCombAiccSelect), 3);
         EXPECT_EQ(number(c, kDiagCombAiccValue), 3);
         EXPECT_EQ(number(c, kDiagCombAiccLambda), 2);
         EXPECT_EQ(number(c, kDiagCombCriterion), 3);
         EXPECT_EQ(number(c, kDiagCombEncompass), 1);
         EXPECT_EQ(number(c, kDiagCombAlpha), 0.1);
         const StatementRecord* c2 = statement(pc, "COMBINE", 1);
         EXPECT_EQ(number(c2, kDiagCombMethod), 1);
         const OptionSlot* w = statementSlot(c2, kDiagCombWeights);
         // Weights may be separated by commas or blanks: (0.2, 0.3 0.5) still makes three.
         ASSERT_EQ(w->list.count, 3);
         EXPECT_EQ(static_cast<const double*>(w->pointer)[2], 0.5);
         EXPECT_EQ(number(c2, kDiagCombStderrMode), 1);
         EXPECT_EQ(number(c2, kDiagCombTau), 5);
       }},
  };
  // The tables and the library have to exist before the loop, since the cases resolve names while
  // parsing. The column called start serves the case where a variable shares an option's keyword.
  writeData("dates", "start,y\n2020-01-01,1\n");
  auto lib = host.session().workDir() / "mylib";
  std::filesystem::create_directories(lib);
  // The same sales table is written into mylib for the two-level name; the directory is created
  // first and the library assigned to it afterwards.
  writeData("sales", kSales, lib);
  host.session().assignLibrary("mylib", lib);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clearLog();
    Outcome o = parse(c.program, c.check);
    // result and status are separate answers: programs with statement errors also give result 0,
    // and it is the status that tells them apart.
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.status, 0) << host.log();
  }
}

// Checks that a long name list is stored in linked blocks and can still be read by a single index
// that runs across them.
TEST_F(DiagnoseStatements, EventNamesAreReadBackByIndex) {
  std::string program = "DATA=sales; FORECAST x1; EVENT";
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    // Starting at 10 keeps the suffix at two digits, from 10 to 21, so the names are equally long
    // and add up to 300 characters.
    names.push_back("event_with_a_long_name_" + std::to_string(10 + i));  // 25 characters each
    program += " " + names.back();
  }
  program += " / REQUIRED=YES POSITIVE; EVENT _ALL_;";
  Outcome o = parse(program, [&](ParseControl* pc, ZtsSemanticsList*) {
    const StatementRecord* e = statement(pc, "EVENT");
    const OptionSlot* slot = statementSlot(e, kDiagEventNames);
    ASSERT_EQ(slot->list.count, 12);
    auto* head = static_cast<const NameListBlock*>(slot->pointer);
    ASSERT_TRUE(head->next) << "twelve names of 25 characters need a second block";
    const char* text = nullptr;
    int32_t length = 0;
    for (int k = 0; k < 12; ++k) {
      ASSERT_EQ(procKeywordText(head, k, &text, &length), GrammarStatus::kFound) << k;
      // The text is read with the returned length, as the lookup hands back a pointer and a
      // length.
      EXPECT_EQ(std::string(text, static_cast<size_t>(length)), names[static_cast<size_t>(k)]);
    }
    // Valid indexes run from 0 to 11; asking for the index equal to the count is answered with a
    // status.
    EXPECT_EQ(procKeywordText(head, 12, &text, &length), GrammarStatus::kNoSuchItem);
    EXPECT_EQ(number(e, kDiagEventRequired), 1);
    EXPECT_EQ(number(e, kDiagEventSign), 1);
    EXPECT_FALSE(statementSwitch(e, kDiagEventSwAll));
    const StatementRecord* all = statement(pc, "EVENT", 1);
    EXPECT_TRUE(statementSwitch(all, kDiagEventSwAll));
    // With _ALL_ the switch carries the meaning and no names are stored, yet a lookup in the empty
    // list still answers with a status.
    EXPECT_EQ(procKeywordText(statementSlot(all, kDiagEventNames)->pointer, 0, &text, &length), GrammarStatus::kNoSuchItem);
  });
  EXPECT_EQ(o.status, 0) << host.log();
}

TEST_F(DiagnoseStatements, DebugTracesShowTokensAndSemanticActions) {
  // The option has to be set before parsing, as the parse control takes its two trace flags from
  // it.
  host.session().setOption("DEBUG", "syn sem");
  Outcome o = parse("DATA=sales; FORECAST x1-x2;", [](ParseControl* pc, ZtsSemanticsList*) {
    EXPECT_EQ(pc->syntaxTrace, 1);
    EXPECT_EQ(pc->semanticTrace, 1);
  });
  EXPECT_EQ(o.status, 0);
  std::string log = host.log();
  // FORECAST starts in column 13, after the twelve characters of "DATA=sales; ". The range appears
  // as three tokens here, x1, the dash and x2.
  EXPECT_NE(log.find("SYN: <test>:1:13 FORECAST: FORECAST x1 - x2 ;"), std::string::npos) << log;
  // The semantic step sees the range as one item, x1-x2, placed at column 22 where it begins.
  EXPECT_NE(log.find("SEM: <test>:1:22 code 41 slot 10 item x1-x2 -> 0, status 0"), std::string::npos) << log;
}

TEST_F(DiagnoseStatements, AnItemNoDataSetHoldsIsNamedInTheMessage) {
  // Both columns hold text, so _ALL_ in an INPUT list finds nothing to take.
  writeData("chars", "a,b\nx,y\n");
  writeData("other", "w\n5\n");
  // Told at the item's place on the ERROR line itself, naming the data set searched (or, with
  // AUXDATA=, every input data set of the step).
  struct Case {
    const char* program;
    const char* message;
  };
  const Case cases[] = {
      {"DATA=sales; FORECAST x1; INPUT a--b;",
       "ERROR: <test>:1:32: the variable list item a--b needs the variable a, which is not in the data set WORK.SALES."},
      {"DATA=chars; INPUT _ALL_;", "ERROR: <test>:1:19: the variable list item _ALL_ names no variable of the data set "
                                   "WORK.CHARS."},
      {"DATA=sales; INPUT x9:;", "ERROR: <test>:1:19: the variable list item x9: names no variable of the data set "
                                 "WORK.SALES."},
      {"DATA=sales AUXDATA=other; INPUT nosuch;",
       "ERROR: <test>:1:33: the variable list item nosuch names no variable of any input data set of the step."},
  };
  for (const Case& c : cases) {
    host.clearLog();
    Outcome o = parse(c.program);
    EXPECT_EQ(o.status, 2000) << c.program;
    EXPECT_NE(host.log().find(c.message), std::string::npos) << host.log();
    // The item's own message is enough, so the general follow-up line, which the unknown data set
    // nosuch gets in a later test, must not appear.
    EXPECT_EQ(host.log().find("the error above is in"), std::string::npos) << host.log();
    EXPECT_TRUE(host.session().stepHadStatementErrors()) << c.program;
  }
}

// When several inputs have a variable, the one named later wins with a warning; a variable held by
// a single data set is taken from there silently.
TEST_F(DiagnoseStatements, TheLaterDataSetProvidesAVariableBothHave) {
  writeData("a", "x,y\n1,2\n");
  writeData("b", "x,z\n3,4\n");
  writeData("c", "w\n5\n");
  Outcome o = parse("DATA=a AUXDATA=b AUXDATA=c; FORECAST y; INPUT x z y;",
                    [](ParseControl* pc, ZtsSemanticsList* list) {
                      EXPECT_EQ(seriesList(statement(pc, "INPUT"), kDiagRoleVariables),
                                (std::vector<std::string>{"B.x", "B.z", "A.y"}));
                      ASSERT_EQ(list->total, 3);
                      EXPECT_EQ(list->mainCount, 1);
                      EXPECT_EQ(list->furtherCount, 2);
                      ZtsSourceEntry* a = ztsFirst(list);
                      ZtsSourceEntry* b = ztsNext(list, a);
                      ZtsSourceEntry* c = ztsNext(list, b);
                      EXPECT_EQ(a->kind, kSourceMain);
                      // The counts follow where names were found: B supplies x and z, and C
                      // nothing. A counts 1 although y is named in both FORECAST and INPUT.
                      EXPECT_EQ(a->variablesTaken, 1);
                      EXPECT_EQ(b->variablesTaken, 2);
                      EXPECT_EQ(c->variablesTaken, 0);
                    });
  // Choosing the later data set is worth a warning but does not fail the parse.
  EXPECT_EQ(o.status, 0) << host.log();
  EXPECT_NE(host.log().find("WARNING: The variable x is read from the data set WORK.B, although the earlier data set "
                            "WORK.A has it too."),
            std::string::npos)
      << host.log();
  EXPECT_EQ(host.log().find("variable z is read"), std::string::npos);

  // Resolving an item after an earlier statement error leaves the parse failed.
  host.clearLog();
  // nosuch fails first, then x resolves. The warning about x shows that INPUT was still processed,
  // and status 2000 shows that its success did not clear the failure.
  o = parse("DATA=a AUXDATA=b; FORECAST nosuch; INPUT x;");
  EXPECT_EQ(o.status, 2000) << host.log();
  EXPECT_NE(host.log().find("variable x is read from the data set WORK.B"), std::string::npos);
}

TEST_F(DiagnoseStatements, ASecondMainDataSetReplacesTheFirst) {
  writeData("a", "x\n1\n");
  writeData("b", "x\n2\n");
  Outcome o = parse("DATA=a DATA=b; FORECAST x;", [](ParseControl*, ZtsSemanticsList* list) {
    // total still counts both DATA= options, but one main data set remains and walking the list
    // meets a single entry, the later one. Loop with ztsNext rather than up to total.
    EXPECT_EQ(list->total, 2);
    EXPECT_EQ(list->mainCount, 1);
    EXPECT_EQ(ztsNext(list, ztsFirst(list)), nullptr);
    const ZtsDataSetNames* names = dataSetNames(&ztsFirst(list)->dataSet);
    EXPECT_EQ(std::string(names->member.text, names->member.length), "B");
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(host.log().find("WARNING: The data set WORK.B replaces the main input data set"), std::string::npos)
      << host.log();
}

// Each message is searched for as a fragment, so long texts may be cut short in the table. Places
// are line and column: an unknown option is reported at its own name, a bad value where the value
// starts. In HOLDOUTPCT=150 the option begins in column 12 and its value in column 23.
TEST_F(DiagnoseStatements, BadProgramsGetPlaceAndReasonAndDoNotRun) {
  struct Case {
    const char* program;
    const char* message;
  };
  const Case cases[] = {
      {"DATA=sales LEADX=3; FORECAST x1;", "<test>:1:12: unknown option LEADX of the QTXDIAGNOSE statement."},
      {"DATA=sales HOLDOUTPCT=150;", "<test>:1:23: the value 150 of HOLDOUTPCT= is out of range: it must be from 0 to 100."},
      {"DATA=sales SEASONALITY=-2;", "<test>:1:24: the value -2 of SEASONALITY= is out of range"},
      // The bound passed is named, whole bounds in full (they read "at least -1e+300" and
      // "2.14748e+09").
      {"DATA=sales; ARIMAX ALPHA=1e308;", "<test>:1:26: the value 1e308 of ALPHA= is out of range: it must be at most 1e+300."},
      {"DATA=sales; ARIMAX OUTLIER=(MAXNUM=2147483648);",
       "<test>:1:36: the value 2147483648 of MAXNUM= is out of range: it must be from 0 to 2147483647."},
      {"DATA=sales SEASONALITY=2.5;", "<test>:1:24: the value 2.5 of SEASONALITY= must be a whole number."},
      {"DATA=sales\nFORECAST x1;",
       "<test>:2:1: expected ';' at the end of the QTXDIAGNOSE statement, but found \"FORECAST\"."},
      {"DATA=sales; FORECAST x1 / TRIMMISSING=LEFT",
       "<test>:1:43: expected ';' at the end of the FORECAST statement, but found the end of the statements."},
      {"DATA=sales; ID date INTERVAL='MONTH;", "<test>:1:30: the string 'MONTH; is not terminated"},
      {"DATA=sales; FORECAST nosuch;", "<test>:1:22: the variable list item nosuch names no variable of the data set WORK.SALES."},
      {"DATA=sales; FORECAST x1 name;", "<test>:1:25: name names a variable of the data set WORK.SALES whose type does not fit: the list needs numeric variables."},
      {"DATA=sales; FORECAST x3-x1;", "<test>:1:22: x3-x1 is not a numbered range"},
      {"DATA=sales; FORECAST price--x1;", "<test>:1:22: the variable range price--x1 runs backwards"},
      {"DATA=sales; FORECAST;", "<test>:1:21: the FORECAST statement needs at least one variable."},
      {"DATA=sales; FORECAST x1 ACCUMULATE=TOTAL;", "<test>:1:25: expected '/' before the option ACCUMULATE"},
      {"DATA=sales PRINT=LOUD;", "<test>:1:18: LOUD is not a value of PRINT=; use NONE, SHORT, LONG or ALL."},
      {"DATA=sales; PLOT x;", "<test>:1:13: PLOT is not a statement of the QTXDIAGNOSE procedure."},
      {"DATA=nosuch; FORECAST x1;", "<test>:1:6: the error above is in \"nosuch\"."},
      {"DATA=sales; BY region; BY date;", "<test>:1:24: the BY statement may be written only once in a step."},
      {"DATA=sales NODIAGNOSE=1;", "<test>:1:22: NODIAGNOSE takes no value."},
      {"DATA=sales OUTLIER=(MAXNUM=2);", "<test>:1:12: unknown option OUTLIER of the QTXDIAGNOSE statement."},
      {"; FORECAST x1;", "ERROR: A variable list is given before any input data set is named."},
      {"DATA=sales; ARIMAX OUTLIER=(MAXNUM=2 FOO=1);", "<test>:1:38: unknown option FOO inside the parentheses in the ARIMAX statement."},
      {"DATA=sales; ID date x1;", "<test>:1:21: expected one variable only, but found \"x1\"."},
      {"DATA=sales; ARIMAX P=(3:1);", "<test>:1:22: the range P=(3:1) runs backwards: write the low end first."},
      {"DATA=sales; ID date INTERVAL=FORTNIGHT;", "<test>:1:30: INTERVAL=FORTNIGHT is not a time interval"},
      {"DATA=sales OUTEST=est OUTTIME=work.EST;",
       "<test>:1:31: OUTTIME=work.EST writes the data set WORK.EST, which OUTEST= writes too;"},
      {"DATA=sales OUTEST=sales;", "<test>:1:19: OUTEST=sales writes the data set WORK.SALES, which DATA= reads;"},
      {"DATA=sales OUTEST=est INEST=est;", "<test>:1:29: INEST=est reads the data set WORK.EST, which OUTEST= writes;"},
  };
  for (const Case& c : cases) {
    host.clearLog();
    Outcome o = parse(c.program);
    // Even a program with errors returns 0 here; the failure shows in status 2000 and in the log.
    EXPECT_EQ(o.result, 0) << c.program;
    EXPECT_EQ(o.status, 2000) << c.program;
    EXPECT_NE(host.log().find(c.message), std::string::npos) << c.program << "\n" << host.log();
  }
}

// Three faulty statements and one good one, INPUT x2, share a program, so the parser has to go on
// after an error in the procedure statement and in FORECAST to reach EVENT on the fourth line.
TEST_F(DiagnoseStatements, EveryStatementErrorIsReportedInOneParse) {
  Outcome o = parse("DATA=sales BOGUS=1;\nFORECAST x1 / TRIMMISSING=SIDEWAYS;\nINPUT x2;\nEVENT;");
  EXPECT_EQ(o.status, 2000);
  std::string log = host.log();
  EXPECT_NE(log.find("<test>:1:12: unknown option BOGUS"), std::string::npos) << log;
  EXPECT_NE(log.find("<test>:2:27: SIDEWAYS is not a value of TRIMMISSING="), std::string::npos) << log;
  // Nothing follows EVENT, so the place is that of the semicolon in column 6, where a name was
  // expected.
  EXPECT_NE(log.find("<test>:4:6: the EVENT statement needs at least one name or _ALL_."), std::string::npos) << log;
}

TEST_F(DiagnoseStatements, ErrorsInOneStatementDoNotHideTheOnesAfterThem) {
  // A malformed word, an unknown option, a bad keyword value and a missing ';': each with its
  // place, and the statement after the missing ';' is still read.
  Outcome o = parse("DATA=sales BASENAME=9bad FOO=1 CRITERION=XYZ HOLDOUT=2;\nID date INTERVAL=MONTH\nFORECAST x1 / BOGUS;");
  EXPECT_EQ(o.status, 2000);
  std::string log = host.log();
  EXPECT_NE(log.find("<test>:1:21: \"9bad\" is neither a number nor a name."), std::string::npos) << log;
  EXPECT_NE(log.find("<test>:1:26: unknown option FOO of the QTXDIAGNOSE statement."), std::string::npos) << log;
  EXPECT_NE(log.find("<test>:1:42: XYZ is not a value of CRITERION="), std::string::npos) << log;
  EXPECT_NE(log.find("<test>:3:1: expected ';' at the end of the ID statement"), std::string::npos) << log;
  EXPECT_NE(log.find("<test>:3:15: unknown option BOGUS of the FORECAST statement."), std::string::npos) << log;
  // The exact count guards against follow-on errors: the valid HOLDOUT=2 and INTERVAL=MONTH
  // between the mistakes must not add a sixth message.
  EXPECT_EQ(host.session().stepCounts().errors, 5) << log;
}

}  // namespace
}  // namespace qtx::test
