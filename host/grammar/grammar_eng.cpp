// The forecasting engine's language: its keyword table and its grammar table. The slot and
// switch numbers are those of host/grammar/grammar_eng.h.
#include "host/grammar/grammar_eng.h"

#include <cstring>

#include "host/grammar/grammar_build.h"
#include "host/grammar/statement.h"

namespace qtx {
namespace {

// The keyword table as texts; engKeywordTable() packs it into length-prefixed entries, and
// the table's shared head and tail (grammar_build.h) stand around them.
const char* const kKeywords[] = {
    "AADJRSQ", "ACC$", "ACCUM$", "ACCUMULATE", "ACF", "ADD", "ADJMEAN",
    "ADJRSQ", "ADJUST", "AIC", "AICC", "ALIGN", "ALL", "ALPHA", "APC", "AUXDATA", "AVERAGE", "AVG$", "B$",
    "BACK", "BASENAME", "BASESCORENAME", "BASIC", "BEG$", "BEGIN", "BEGINNING$", "BIAS", "BOTH", "BY",
    "CANDIDATES", "CATCH", "CENTER", "CHAR", "CHARACTER", "COMPONENTS", "CONTROL", "CONTROLLABLE", "CORR",
    "CRITERION", "CSS", "DATA", "DATAPREP", "DEBUG$", "DEBUGD$", "DEBUGQK$", "DEBUGX$", "DESCENDING",
    "DESCSTATS", "DIVIDE", "E$", "END", "ENDING$", "ENDZEROS", "ERRORCONTROL", "ERRORS", "ESM", "ESTIMATES",
    "ESTIMATION", "EVENT", "EXCEPTIONS", "EXTEND", "EXTERNAL", "F$", "FIRST", "FIT", "FORCEBACK", "FORECAST",
    "FORECASTCYCLES", "FORECASTING", "FORECASTS", "FORECASTSONLY", "FORMAT", "GLOBALEVENT",
    "GLOBALSELECTION", "GMAPE", "GMAPES", "GMAPPE", "GMASPE", "GMRAE", "HIGH", "HOLDOUT", "HOLDOUTPCT",
    "HORIZON", "HORIZONSTART", "RARUZERIR$", "IACF", "ID", "IGNORE", "IGNORECHOOSE", "INEST", "INEVENT",
    "INPUT", "INTEGRATE", "INTERMITTENT", "INTERNAL", "INTERVAL", "L$", "LAST", "LEAD", "LEFT", "LEVELS",
    "LOW", "LOWER", "M$", "MAE", "MAPE", "MAPES", "MAPPE", "MASE", "MAX$", "MAXAPES", "MAXERR", "MAXERROR",
    "MAXIMUM", "MAXMESSAGE", "MAXNUM", "MAXPCT", "MAXPE", "MAXPPE", "MAXRE", "MAXSPE", "MDAPE", "MDAPES",
    "MDAPPE", "MDASPE", "MDRAE", "ME", "MEAN$", "MED$", "MEDIAN", "MEDIUM", "MID$", "MIDDLE", "MIN$",
    "MINAPES", "MINERR", "MINIMUM", "MINOBS", "MINPE", "MINPPE", "MINRE", "MINSPE", "MISSING",
    "MODELFORECASTS", "MODELREP", "MODELREPO", "MODELREPOSITORY", "MODELS", "MPE", "MPPE", "MRAE", "MRE",
    "MSE", "MSPE", "MULTIPLY", "N", "NEXT", "NMISS", "NO", "NOADJUST", "NOALTLIST", "NOBS", "NONE",
    "NOOUTALL", "NOREPLACE", "NOTSORTED", "NUMERIC", "OPERATION", "OUT", "OUTACCDATA", "OUTCOMPONENT",
    "OUTEST", "OUTEVENT", "OUTFOR", "OUTINDEP", "OUTMODELINFO", "OUTPROCINFO", "OUTSTAT", "OUTSTATSELECT",
    "OUTSUM", "OUTTIME", "OVERRIDE", "PACF", "PERFORMANCE", "PERFORMANCEOVERALL", "PERFORMANCESUMMARY",
    "PERIODOGRAM", "PLOT", "PLOTS", "PREDICT", "PREV$", "PREVIOUS", "PRINT", "PRINTDETAILS",
    "PROCEDURELEVEL", "REP", "REPLACEBACK", "REPLACEMISSING", "REPOSITORY", "REQUIRED", "RIGHT", "RMSE",
    "RSQUARE", "RW", "RWRSQ", "SBC", "SCORE", "SCOREOUT", "SCOREREP", "SCOREREPOSITORY", "SEASON",
    "SEASONALITY", "SEASONS", "SEASONTEST", "SELECT", "SELECTION", "SETMISS$", "SETMISSING", "SEVERITY",
    "SIGLEVEL", "SMAPE", "SNAPSHOT$", "SORTNAMES", "SPECTRUM", "SSE", "STAGE", "START", "STARTSUM", "STAT",
    "STATES", "STATISTICS", "STD$", "STDDEV", "STOCHASTIC", "SUBTRACT", "SUMMARY", "T$", "TASK",
    "THROWFREQ$", "TOTAL", "TREND", "TRENDS", "TRIMMISS$", "TRIMMISSING", "UMSE", "UPDATE", "UPPER", "URMSE",
    "USE", "USS", "WN", "YES", "ZEROMISS$",
};

using namespace grammar_build;

// ---- keyword values ----

constexpr auto kCriterion = criterionChoices("SBC");
// The same spellings go into both ACCUMULATE= and SETMISSING=, so the two options accept the same
// words for the average. kExtend writes this text out again for EXTEND=, so a spelling added here
// has to be added there too.
constexpr const char* kAverage = "AVERAGE|AVG$|MEAN$";
// Shared by the role statements and the ID statement. A changed code therefore reaches the records
// of both, although they store it in different slots.
constexpr auto kAccumulate = accumulateChoices(kAverage);
constexpr auto kSetMissing = setMissingChoices(kAverage);
// REQUIRED= takes just these two values here. In the diagnose procedure's records it has a third,
// MAYBE 2, so code that reads both kinds of record cannot treat the value as a plain yes or no.
constexpr GrammarChoice kYesNo[] = {ch("YES", 1), ch("NO", 0)};

// Options of the role statements.
constexpr auto kRoleSeries = seriesOptions(
    kAccumulate, kSetMissing,
    {kEngRoleAccumulate, kEngRoleSetMissing, kEngRoleSetMissingValue, kEngRoleZeroMiss, kEngRoleTrimMissing});

// ---- the procedure statement ----

constexpr GrammarChoice kPrint[] = {
    chFlag("INTERNAL", 31), chFlag("ALL", 32), chFlag("ESTIMATES", 33), chFlag("STATES", 34),
    chFlag("FORECASTS", 35), chFlag("STATISTICS", 36), chFlag("SUMMARY", 37), chFlag("PERFORMANCE", 38),
    chFlag("PERFORMANCESUMMARY", 39), chFlag("PERFORMANCEOVERALL", 40), chFlag("SELECT", 41),
    chFlag("DESCSTATS", 42), chFlag("BIAS", 43), chFlag("COMPONENTS", 44), chFlag("CANDIDATES", 45),
    chFlag("SNAPSHOT$", 46), ch("NONE", 0),
};
// This ALPHA has its own slot, apart from the ALPHA of TASK=, and a wider range: 0 to 1 here
// against 0.0001 to 0.9999 there.
constexpr GrammarOption kSpectrum[] = {
    num("ALPHA", kEngSlotSpectrumAlpha, 0, 1),
    kw("CENTER|ADJMEAN", kEngSlotSpectrumCenter, kYesNo),
};
// Each word but NONE sets a switch of its own, so several plots can be asked for at once. ALL is
// just switch 50 in this list: the switches of the single plots are not named with it, so a reader
// of the record has to test 50 as well. NONE carries the code 0 and no switch.
constexpr GrammarChoice kPlot[] = {
    chFlag("ALL", 50), chFlag("ERRORS", 51), chFlag("ACF", 52), chFlag("PACF", 53), chFlag("IACF", 54),
    chFlag("WN", 55), chFlag("COMPONENTS", 56), chFlag("CORR", 57), chFlag("PERIODOGRAM", 58),
    [] {
      // SPECTRUM needs both a switch and a list of options. chOptions is given the word, a code
      // and the options but no switch, so the switch is filled in afterwards. The lambda runs at
      // compile time because the array is constexpr.
      GrammarChoice c = chOptions("SPECTRUM", 0, kSpectrum);
      c.flag = 59;
      return c;
    }(),
    chFlag("MODELS", 60), chFlag("LEVELS", kEngSwPlotLevels), chFlag("TRENDS", kEngSwPlotTrends),
    chFlag("SEASONS", kEngSwPlotSeasons),
    chFlag("FORECASTS", 70), chFlag("MODELFORECASTS", 71), chFlag("FORECASTSONLY", 72), chFlag("CANDIDATES", 73),
    chFlag("FORECASTCYCLES", 74), chFlag("BASIC", 75), ch("NONE", 0),
};
// The switches are matched by position: all, high, medium, low, none. Swapping two of them would
// still compile, as they are plain numbers, but would file a severity under the wrong switch.
constexpr auto kSeverity = severityChoices(
    {kEngSwSeverityAll, kEngSwSeverityHigh, kEngSwSeverityMedium, kEngSwSeverityLow, kEngSwSeverityNone});
constexpr GrammarChoice kStage[] = {
    chFlag("ALL", kEngSwStageAll), chFlag("PROCEDURELEVEL", kEngSwStageProcedure),
    chFlag("DATAPREP", kEngSwStageDataPrep), chFlag("SELECTION", kEngSwStageSelection),
    chFlag("ESTIMATION", kEngSwStageEstimation), chFlag("FORECASTING", kEngSwStageForecasting),
};
constexpr auto kErrorControl = errorControlOptions(kSeverity, kStage, kEngSlotMaxMessage);
// Bare switches inside CATCH(...), separate from the switch of CATCH itself: EXCEPTIONS=CATCH(RW)
// leaves both kEngSwCatch and kEngSwCatchRw set.
constexpr GrammarOption kCatchKinds[] = {
    sw("ESM", kEngSwCatchEsm), sw("RW", kEngSwCatchRw), sw("MISSING", kEngSwCatchMissing),
};
// EXCEPTIONS= is entered in kProcOptions with -1 in place of a slot, so the choice is recorded by
// switches alone. The 0 given to CATCH is not a value to look for in the record.
constexpr GrammarChoice kExceptions[] = {
    [] {
      GrammarChoice c = chOptions("CATCH", 0, kCatchKinds);
      c.flag = kEngSwCatch;
      return c;
    }(),
    chFlag("IGNORE", kEngSwIgnore),
};
// COMPONENTS= also has -1 for its slot, so the one accepted word shows up as kEngSwIntegrate and
// nowhere else.
constexpr GrammarChoice kComponents[] = {chFlag("INTEGRATE", kEngSwIntegrate)};
constexpr GrammarChoice kStat[] = {ch("ADJUST", 1), ch("NOADJUST", 0)};

constexpr GrammarOption kSeasonTest[] = {num("SIGLEVEL", kEngSlotSeasonTest, 0, 1)};
// NONE gets a switch instead of a special number, because every number from 0 to 1 is already a
// valid SIGLEVEL.
constexpr GrammarChoice kSeasonTestNone[] = {chFlag("NONE", kEngSwSeasonTestNone)};
// These are the forms in parentheses. MINOBS=(TREND=5 SEASON=2) fills the trend and season slots,
// while a bare MINOBS=5 goes to kEngSlotMinObs. The upper bound 1e300 leaves TREND without a
// practical limit; its lower bound is 2.
constexpr GrammarOption kMinObs[] = {
    count("TREND", kEngSlotMinObsTrend, 2, 1e300), count("SEASON", kEngSlotMinObsSeason, 0, 10000),
};
// MINOBS inside ENDZEROS is a different setting from the MINOBS beside it in kTaskOptions and has
// its own slot. MAXPCT is a percentage, so a half is written 50, not 0.5.
constexpr GrammarOption kEndZeros[] = {
    count("MAXNUM", kEngSlotEndZerosMaxNum, 0, 10000), num("MAXPCT", kEngSlotEndZerosMaxPct, 0, 100),
    num("MINOBS", kEngSlotEndZerosMinObs, 1, 1e300),
};
// All four tasks share this list and its slots. TASK=FIT(ALPHA=0.1) and TASK=FORECAST(ALPHA=0.1)
// both put 0.1 into kEngSlotAlpha; just the code in kEngSlotTask tells them apart. ALPHA stops
// short of 0 and 1, so neither end can be written.
constexpr GrammarOption kTaskOptions[] = {
    kw("CRITERION", kEngSlotCriterion, kCriterion),
    count("HOLDOUT", kEngSlotHoldout, 0, 10000),
    num("HOLDOUTPCT", kEngSlotHoldoutPct, 0, 100),
    num("ALPHA", kEngSlotAlpha, 0.0001, 0.9999),
    num("INTERMITTENT", kEngSlotIntermittent, 1, 1e300),
    subOr("SEASONTEST", kSeasonTest, -1, 0, 1, kSeasonTestNone),
    subOr("MINOBS", kMinObs, kEngSlotMinObs, 1, 1e300),
    sub("ENDZEROS", kEndZeros),
    sw("OVERRIDE", kEngSwOverride),
    sw("NOALTLIST", kEngSwNoAltList),
};
// The codes 0 to 3 land in kEngSlotTask. kRoleTask repeats them for the FORECAST statement, so
// renumbering one list means renumbering the other.
constexpr GrammarChoice kTask[] = {
    chOptions("SELECT", 0, kTaskOptions), chOptions("FIT", 1, kTaskOptions), chOptions("UPDATE", 2, kTaskOptions),
    chOptions("FORECAST", 3, kTaskOptions),
};

// Options with a -1 slot or made by kwList leave their result in switches, the others in the slot
// named beside them. PRINT and PLOT use kwList so that several words can be given. A bound of
// 1e300 means no practical limit, as for MAXERROR.
constexpr auto kProcOptions = joined(
    inputDataSets({kEngSlotData, kEngSlotAuxData, kEngSlotInEst, kEngSlotInEvent}, "INEVENT|EVENT"),
    outputDataSet("OUT", kEngSlotOut), outputDataSet("OUTEST", kEngSlotOutEst), outputDataSet("OUTFOR", kEngSlotOutFor),
    outputDataSet("OUTSTAT", kEngSlotOutStat), outputDataSet("OUTSUM", kEngSlotOutSum),
    outputDataSet("OUTEVENT", kEngSlotOutEvent), outputDataSet("OUTCOMPONENT", kEngSlotOutComponent),
    outputDataSet("OUTSTATSELECT", kEngSlotOutStatSelect), outputDataSet("OUTINDEP", kEngSlotOutIndep),
    outputDataSet("OUTMODELINFO", kEngSlotOutModelInfo), outputDataSet("OUTTIME", kEngSlotOutTime),
    outputDataSet("OUTPROCINFO", kEngSlotOutProcInfo), outputDataSet("OUTACCDATA", kEngSlotOutAccData),
    name("GLOBALSELECTION", kEngSlotGlobalSelection, 32),
    name("GLOBALEVENT", kEngSlotGlobalEvent, 32),
    twoLevel("MODELREPOSITORY|MODELREPO|MODELREP|REPOSITORY|REP", kEngSlotModelRepository),
    twoLevel("SCOREREPOSITORY|SCOREREP|SCOREOUT", kEngSlotScoreRepository),
    count("SEASONALITY", kEngSlotSeasonality, 1, 10000),
    // The engine checks the upper limit of LEAD= itself (message 773/102), the only check of it:
    // the statement's range would name another limit.
    count("LEAD", kEngSlotLead, 0, 1e300),
    count("BACK", kEngSlotBack, 0, 10000),
    count("STARTSUM", kEngSlotStartSum, 1, 10000),
    num("THROWFREQ$", kEngSlotThrowFreq, 0, 1),
    count("MAXERROR", kEngSlotMaxError, 0, 1e300),
    kw("STAT", kEngSlotStat, kStat),
    sub("ERRORCONTROL", kErrorControl),
    kw("EXCEPTIONS", -1, kExceptions),
    kw("COMPONENTS", -1, kComponents),
    kw("TASK", kEngSlotTask, kTask),
    kwList("PRINT", kPrint),
    sw("PRINTDETAILS", kEngSwPrintDetails),
    kwList("PLOT|PLOTS", kPlot),
    sw("NOOUTALL", kEngSwNoOutAll),
    sw("SORTNAMES", kEngSwSortNames),
    sw("IGNORECHOOSE", kEngSwIgnoreChoose),
    sw("FORCEBACK", kEngSwForceBack),
    sw("DEBUG$", kEngSwDebug),
    sw("DEBUGD$", kEngSwDebugD),
    sw("DEBUGX$", kEngSwDebugX),
    sw("DEBUGQK$", kEngSwDebugQk));

// ---- BY and ID (into the procedure statement's record) ----

constexpr GrammarOption kByOptions[] = {sw("NOTSORTED", kEngSwNotSorted)};

// These slots belong to the procedure statement's record, so ID has its own five series slots
// instead of the kEngRole ones. Each date option names three slots, for a date, a time and a
// datetime literal; a reader has to check which of them was filled.
constexpr auto kIdOptions = joined(
    interval("INTERVAL", kEngSlotInterval), kw("ALIGN", kEngSlotAlign, kAlignChoices),
    date("START", kEngSlotStartDate, kEngSlotStartTime, kEngSlotStartDateTime),
    date("END", kEngSlotEndDate, kEngSlotEndTime, kEngSlotEndDateTime),
    date("HORIZONSTART|HORIZON", kEngSlotHorizonDate, kEngSlotHorizonTime, kEngSlotHorizonDateTime),
    seriesOptions(kAccumulate, kSetMissing,
                  {kEngSlotIdAccumulate, kEngSlotIdSetMissing, kEngSlotIdSetMissingValue, kEngSlotIdZeroMiss,
                   kEngSlotIdTrimMissing}),
    name("FORMAT", kEngSlotIdFormat, 32));

// ---- statements with records of their own ----

constexpr GrammarChoice kUse[] = {ch("PREDICT", 1), ch("LOWER", 2), ch("UPPER", 3)};
// The codes match kTask, with 2 left out because UPDATE is not offered here. FORECAST is therefore
// 3, not 2.
constexpr GrammarChoice kRoleTask[] = {ch("SELECT", 0), ch("FIT", 1), ch("FORECAST", 3)};
// The three replacement words set separate switches, and nothing in this list ties them together,
// so the record can hold more than one of them.
constexpr auto kForecastOptions =
    joined(kRoleSeries, kw("USE", kEngRoleUse, kUse), kw("TASK", kEngRoleTask, kRoleTask),
           sw("REPLACEMISSING", kEngRoleSwReplaceMissing), sw("REPLACEBACK", kEngRoleSwReplaceBack),
           sw("NOREPLACE", kEngRoleSwNoReplace));
constexpr auto kInputOptions = joined(kRoleSeries, kw("REQUIRED", kEngRoleRequired, kYesNo));
constexpr auto kStochasticOptions =
    joined(kRoleSeries, kw("REQUIRED", kEngRoleRequired, kYesNo), name("SELECTION", kEngRoleSelection, 32),
           sw("REPLACEMISSING", kEngRoleSwReplaceMissing));
// STOCHASTIC is a choice of EXTEND= here and also the name of a statement; the code 7 concerns the
// former alone.
constexpr GrammarChoice kExtend[] = {
    ch("NONE", 0), ch("AVERAGE|AVG$|MEAN$", 1), ch("FIRST|F$", 2), ch("LAST|L$", 3), ch("MINIMUM|MIN$", 4),
    ch("MAXIMUM|MAX$", 5), ch("MEDIAN|MED$", 6), ch("STOCHASTIC", 7),
};
// EXTEND= takes either a word of kExtend, stored as its code, or a name of up to 200 characters,
// stored in a slot of its own.
constexpr auto kControlOptions =
    joined(kRoleSeries, kwName("EXTEND", kEngRoleExtend, kEngRoleExtendName, kExtend, 200),
           sw("REPLACEMISSING", kEngRoleSwReplaceMissing));
// OPERATION= has two slots, both filled from the same list of choices, so the order in which the
// two words are written matters.
constexpr auto kAdjustOptions =
    joined(kRoleSeries, kwPair("OPERATION", kEngAdjustOperation1, kEngAdjustOperation2, kOperationChoices));
// The limit is the full 32 characters, not the 22 that kEntryBaseLength allows for bases with a
// number after them.
constexpr GrammarOption kScoreOptions[] = {name("BASENAME|BASESCORENAME", kEngScoreBaseName, 32)};

// A role statement: its variables, then '/' and its options, in a record of the roles' slots.
constexpr GrammarStatement role(const char* spellings, const char* recordName, int16_t listSlot, int16_t semantic,
                                Options options) {
  // The text slot and the slot count are fixed here, so the role statements share one record
  // layout. The list slot stays a parameter because EXTERNAL keeps its variables in a different
  // one.
  return roleStatement(spellings, recordName, listSlot, kEngRoleVariablesText, semantic, options, kEngRoleSlotCount);
}

// BY and ID name no record and no slot count, since they write into the procedure statement's
// record. ADJUST uses the roles' slot count, so its own slots must stay below kEngRoleSlotCount.
// FORECAST is the one role with kSemListStandard; the others have their lists resolved as
// kSemListSeries.
constexpr GrammarStatement kStatements[] = {
    procedureStatement("RARUZERIR$", "RARUZERIR", kProcOptions, kEngProcedureSlotCount, kEngSlotData),
    byStatement(kEngSwBy, kEngSlotBy, kEngSwNotSorted, kByOptions),
    idStatement(kEngSwId, kEngSlotId, kIdOptions),
    role("FORECAST", "FORECAST", kEngRoleVariables, kSemListStandard, kForecastOptions),
    role("INPUT", "INPUT", kEngRoleVariables, kSemListSeries, kInputOptions),
    role("STOCHASTIC", "STOCHASTIC", kEngRoleVariables, kSemListSeries, kStochasticOptions),
    role("CONTROL|CONTROLLABLE", "CONTROL", kEngRoleVariables, kSemListSeries, kControlOptions),
    role("EXTERNAL", "EXTERNAL", kEngRoleExternalVariables, kSemListSeries, kRoleSeries),
    adjustStatement(kEngAdjustTarget, kEngAdjustVariables, kAdjustOptions, kEngRoleSlotCount),
    ownRecordStatement("SCORE", "SCORE", kScoreOptions, kEngScoreSlotCount, true),
};

using Tables = GrammarTables<kKeywords, kStatements, kEngKeywordCount>;

}  // namespace

// Both accessors read the same Tables type, which keeps the keywords and the grammar in step.
// kEngKeywordCount is handed to that type separately from kKeywords, so adding or removing a word
// means adjusting the count as well.
const uint8_t* engKeywordTable() { return Tables::keywordTable(); }
const GrammarTable* engGrammarTable() { return Tables::grammarTable(); }

}  // namespace qtx
