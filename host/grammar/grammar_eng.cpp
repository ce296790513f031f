// The forecasting engine's language: its keyword table and its grammar table. The slot and
// switch numbers are those of host/grammar/grammar_eng.h.
#include "host/grammar/grammar_eng.h"

#include <cstring>

#include "host/grammar/grammar_build.h"
#include "host/grammar/statement.h"

namespace qtx {
namespace {

// The keyword table as texts; engKeywordTable() packs it into length-prefixed entries.
const char* const kKeywords[] = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME", "MISSING",
    "VLITERAL", "CATNAME", "ZUNDS", "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5", "(",
    ")", ",", "-", "/", ":", "=", "AADJRSQ", "ACC$", "ACCUM$", "ACCUMULATE", "ACF", "ADD", "ADJMEAN",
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
    "USE", "USS", "WN", "YES", "ZEROMISS$", "_ALL_", "_CHARACTER_", "_CHAR_", "_NUMERIC_", "$$$",
};
static_assert(sizeof kKeywords / sizeof kKeywords[0] == kEngKeywordCount);

using namespace grammar_build;

// ---- keyword values ----

constexpr GrammarChoice kCriterion[] = {
    ch("SSE", 1), ch("MSE", 2), ch("RMSE", 3), ch("UMSE", 4), ch("URMSE", 5),
    ch("RSQUARE", 10), ch("ADJRSQ", 11), ch("AADJRSQ", 12), ch("RWRSQ", 13),
    ch("AIC", 20), ch("SBC", 21), ch("APC", 22), ch("AICC", 23),
    ch("MINERR", 30), ch("MAXERR", 31), ch("ME", 32), ch("MAE", 33),
    ch("MINPE", 40), ch("MAXPE", 41), ch("MPE", 42), ch("MAPE", 43), ch("MDAPE", 44), ch("GMAPE", 45),
    ch("MINSPE", 50), ch("MAXSPE", 51), ch("MSPE", 52), ch("SMAPE", 53), ch("MDASPE", 54), ch("GMASPE", 55),
    ch("MINRE", 60), ch("MAXRE", 61), ch("MRE", 62), ch("MRAE", 63), ch("MDRAE", 64), ch("GMRAE", 65),
    ch("MINPPE", 70), ch("MAXPPE", 71), ch("MPPE", 72), ch("MAPPE", 73), ch("MDAPPE", 74), ch("GMAPPE", 75),
    ch("MINAPES", 80), ch("MAXAPES", 81), ch("MAPES", 82), ch("MDAPES", 83), ch("GMAPES", 84), ch("MASE", 85),
};
constexpr GrammarChoice kAccumulate[] = {
    ch("NONE", 0), ch("TOTAL|T$", 1), ch("AVERAGE|AVG$|MEAN$", 2), ch("FIRST|F$", 3), ch("LAST|L$", 4),
    ch("MINIMUM|MIN$", 5), ch("MAXIMUM|MAX$", 6), ch("MEDIAN|MED$", 7), ch("STDDEV|STD$", 8), ch("USS", 9),
    ch("CSS", 10), ch("NOBS", 11), ch("N", 12), ch("NMISS", 13),
};
constexpr GrammarChoice kSetMissing[] = {
    ch("MISSING", 0), ch("AVERAGE|AVG$|MEAN$", 2), ch("FIRST|F$", 3), ch("LAST|L$", 4),
    ch("MINIMUM|MIN$", 5), ch("MAXIMUM|MAX$", 6), ch("MEDIAN|MED$", 7), ch("PREVIOUS|PREV$", 9), ch("NEXT", 10),
};
constexpr GrammarChoice kEnds[] = {ch("NONE", 0), ch("LEFT", 1), ch("RIGHT", 2), ch("BOTH", 3)};
constexpr GrammarChoice kAlign[] = {
    ch("BEGINNING$|BEGIN|BEG$|B$", 'B'), ch("MIDDLE|MID$|M$", 'M'), ch("ENDING$|END|E$", 'E'),
};
constexpr GrammarChoice kYesNo[] = {ch("YES", 1), ch("NO", 0)};

// Options of the role statements (and of the ID statement, in the same slots).
#define QTX_SERIES_OPTIONS                                                        \
  kw("ACCUMULATE|ACC$|ACCUM$", kEngRoleAccumulate, kAccumulate),                  \
      kwNum("SETMISSING|SETMISS$", kEngRoleSetMissing, kEngRoleSetMissingValue, kSetMissing), \
      kw("ZEROMISS$", kEngRoleZeroMiss, kEnds), kw("TRIMMISSING|TRIMMISS$", kEngRoleTrimMissing, kEnds)

// ---- the procedure statement ----

constexpr GrammarChoice kPrint[] = {
    chFlag("INTERNAL", 31), chFlag("ALL", 32), chFlag("ESTIMATES", 33), chFlag("STATES", 34),
    chFlag("FORECASTS", 35), chFlag("STATISTICS", 36), chFlag("SUMMARY", 37), chFlag("PERFORMANCE", 38),
    chFlag("PERFORMANCESUMMARY", 39), chFlag("PERFORMANCEOVERALL", 40), chFlag("SELECT", 41),
    chFlag("DESCSTATS", 42), chFlag("BIAS", 43), chFlag("COMPONENTS", 44), chFlag("CANDIDATES", 45),
    chFlag("SNAPSHOT$", 46), ch("NONE", 0),
};
constexpr GrammarOption kSpectrum[] = {
    num("ALPHA", kEngSlotSpectrumAlpha, 0, 1),
    kw("CENTER|ADJMEAN", kEngSlotSpectrumCenter, kYesNo),
};
constexpr GrammarChoice kPlot[] = {
    chFlag("ALL", 50), chFlag("ERRORS", 51), chFlag("ACF", 52), chFlag("PACF", 53), chFlag("IACF", 54),
    chFlag("WN", 55), chFlag("COMPONENTS", 56), chFlag("CORR", 57), chFlag("PERIODOGRAM", 58),
    [] {
      GrammarChoice c = chOptions("SPECTRUM", 0, kSpectrum);
      c.flag = 59;
      return c;
    }(),
    chFlag("MODELS", 60), chFlag("LEVELS", kEngSwPlotLevels), chFlag("TRENDS", kEngSwPlotTrends),
    chFlag("SEASONS", kEngSwPlotSeasons),
    chFlag("FORECASTS", 70), chFlag("MODELFORECASTS", 71), chFlag("FORECASTSONLY", 72), chFlag("CANDIDATES", 73),
    chFlag("FORECASTCYCLES", 74), chFlag("BASIC", 75), ch("NONE", 0),
};
constexpr GrammarChoice kSeverity[] = {
    chFlag("ALL", kEngSwSeverityAll), chFlag("HIGH", kEngSwSeverityHigh), chFlag("MEDIUM", kEngSwSeverityMedium),
    chFlag("LOW", kEngSwSeverityLow), chFlag("NONE", kEngSwSeverityNone),
};
constexpr GrammarChoice kStage[] = {
    chFlag("ALL", kEngSwStageAll), chFlag("PROCEDURELEVEL", kEngSwStageProcedure),
    chFlag("DATAPREP", kEngSwStageDataPrep), chFlag("SELECTION", kEngSwStageSelection),
    chFlag("ESTIMATION", kEngSwStageEstimation), chFlag("FORECASTING", kEngSwStageForecasting),
};
constexpr GrammarOption kErrorControl[] = {
    kwList("SEVERITY", kSeverity), kwList("STAGE", kStage), count("MAXMESSAGE", kEngSlotMaxMessage),
};
constexpr GrammarOption kCatchKinds[] = {
    sw("ESM", kEngSwCatchEsm), sw("RW", kEngSwCatchRw), sw("MISSING", kEngSwCatchMissing),
};
constexpr GrammarChoice kExceptions[] = {
    [] {
      GrammarChoice c = chOptions("CATCH", 0, kCatchKinds);
      c.flag = kEngSwCatch;
      return c;
    }(),
    chFlag("IGNORE", kEngSwIgnore),
};
constexpr GrammarChoice kComponents[] = {chFlag("INTEGRATE", kEngSwIntegrate)};
constexpr GrammarChoice kStat[] = {ch("ADJUST", 1), ch("NOADJUST", 0)};

constexpr GrammarOption kSeasonTest[] = {num("SIGLEVEL", kEngSlotSeasonTest, 0, 1)};
constexpr GrammarChoice kSeasonTestNone[] = {chFlag("NONE", kEngSwSeasonTestNone)};
constexpr GrammarOption kMinObs[] = {
    count("TREND", kEngSlotMinObsTrend, 2, 1e300), count("SEASON", kEngSlotMinObsSeason, 0, 10000),
};
constexpr GrammarOption kEndZeros[] = {
    count("MAXNUM", kEngSlotEndZerosMaxNum, 0, 10000), num("MAXPCT", kEngSlotEndZerosMaxPct, 0, 100),
    num("MINOBS", kEngSlotEndZerosMinObs, 1, 1e300),
};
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
constexpr GrammarChoice kTask[] = {
    chOptions("SELECT", 0, kTaskOptions), chOptions("FIT", 1, kTaskOptions), chOptions("UPDATE", 2, kTaskOptions),
    chOptions("FORECAST", 3, kTaskOptions),
};

constexpr GrammarOption kProcOptions[] = {
    dataSet("DATA", kEngSlotData, kSemDataSetMain, DataSetRole::MainInput),
    dataSet("AUXDATA", kEngSlotAuxData, kSemDataSetFurther, DataSetRole::Input),
    dataSet("INEST", kEngSlotInEst, kSemOpenDataSet, DataSetRole::Input),
    dataSet("INEVENT|EVENT", kEngSlotInEvent, kSemOpenDataSet, DataSetRole::Input),
    dataSet("OUT", kEngSlotOut, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTEST", kEngSlotOutEst, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTFOR", kEngSlotOutFor, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTSTAT", kEngSlotOutStat, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTSUM", kEngSlotOutSum, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTEVENT", kEngSlotOutEvent, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTCOMPONENT", kEngSlotOutComponent, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTSTATSELECT", kEngSlotOutStatSelect, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTINDEP", kEngSlotOutIndep, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTMODELINFO", kEngSlotOutModelInfo, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTTIME", kEngSlotOutTime, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTPROCINFO", kEngSlotOutProcInfo, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTACCDATA", kEngSlotOutAccData, kSemOpenDataSet, DataSetRole::Output),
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
    sw("DEBUGQK$", kEngSwDebugQk),
};

// ---- BY and ID (into the procedure statement's record) ----

constexpr GrammarOption kByOptions[] = {sw("NOTSORTED", kEngSwNotSorted)};

constexpr GrammarOption kIdOptions[] = {
    interval("INTERVAL", kEngSlotInterval),
    kw("ALIGN", kEngSlotAlign, kAlign),
    date("START", kEngSlotStartDate, kEngSlotStartTime, kEngSlotStartDateTime),
    date("END", kEngSlotEndDate, kEngSlotEndTime, kEngSlotEndDateTime),
    date("HORIZONSTART|HORIZON", kEngSlotHorizonDate, kEngSlotHorizonTime, kEngSlotHorizonDateTime),
    kw("ACCUMULATE|ACC$|ACCUM$", kEngSlotIdAccumulate, kAccumulate),
    kwNum("SETMISSING|SETMISS$", kEngSlotIdSetMissing, kEngSlotIdSetMissingValue, kSetMissing),
    kw("ZEROMISS$", kEngSlotIdZeroMiss, kEnds),
    kw("TRIMMISSING|TRIMMISS$", kEngSlotIdTrimMissing, kEnds),
    name("FORMAT", kEngSlotIdFormat, 32),
};

// ---- statements with records of their own ----

constexpr GrammarChoice kUse[] = {ch("PREDICT", 1), ch("LOWER", 2), ch("UPPER", 3)};
constexpr GrammarChoice kRoleTask[] = {ch("SELECT", 0), ch("FIT", 1), ch("FORECAST", 3)};
constexpr GrammarOption kForecastOptions[] = {
    QTX_SERIES_OPTIONS,
    kw("USE", kEngRoleUse, kUse),
    kw("TASK", kEngRoleTask, kRoleTask),
    sw("REPLACEMISSING", kEngRoleSwReplaceMissing),
    sw("REPLACEBACK", kEngRoleSwReplaceBack),
    sw("NOREPLACE", kEngRoleSwNoReplace),
};
constexpr GrammarOption kInputOptions[] = {
    QTX_SERIES_OPTIONS,
    kw("REQUIRED", kEngRoleRequired, kYesNo),
};
constexpr GrammarOption kStochasticOptions[] = {
    QTX_SERIES_OPTIONS,
    kw("REQUIRED", kEngRoleRequired, kYesNo),
    name("SELECTION", kEngRoleSelection, 32),
    sw("REPLACEMISSING", kEngRoleSwReplaceMissing),
};
constexpr GrammarChoice kExtend[] = {
    ch("NONE", 0), ch("AVERAGE|AVG$|MEAN$", 1), ch("FIRST|F$", 2), ch("LAST|L$", 3), ch("MINIMUM|MIN$", 4),
    ch("MAXIMUM|MAX$", 5), ch("MEDIAN|MED$", 6), ch("STOCHASTIC", 7),
};
constexpr GrammarOption kControlOptions[] = {
    QTX_SERIES_OPTIONS,
    kwName("EXTEND", kEngRoleExtend, kEngRoleExtendName, kExtend, 200),
    sw("REPLACEMISSING", kEngRoleSwReplaceMissing),
};
constexpr GrammarOption kExternalOptions[] = {QTX_SERIES_OPTIONS};
constexpr GrammarChoice kOperation[] = {
    ch("NONE", 0), ch("ADD", 1), ch("SUBTRACT", 2), ch("MULTIPLY", 3), ch("DIVIDE", 4),
    ch("MINIMUM|MIN$", 5), ch("MAXIMUM|MAX$", 6),
};
constexpr GrammarOption kAdjustOptions[] = {
    QTX_SERIES_OPTIONS,
    kwPair("OPERATION", kEngAdjustOperation1, kEngAdjustOperation2, kOperation),
};
constexpr GrammarOption kScoreOptions[] = {name("BASENAME|BASESCORENAME", kEngScoreBaseName, 32)};

#undef QTX_SERIES_OPTIONS

GrammarStatement roleStatement(const char* spellings, const char* recordName, int16_t listSlot, int16_t semantic,
                               const GrammarOption* options, uint16_t optionCount) {
  GrammarStatement s{spellings, recordName};
  s.slashOptions = true;
  s.positional = Positional::VariableList;
  s.listSlot = listSlot;
  s.listTextSlot = kEngRoleVariablesText;
  s.listSemantic = semantic;
  s.listKind = kListNumeric;
  s.minItems = 1;
  s.options = options;
  s.optionCount = optionCount;
  s.slotCount = kEngRoleSlotCount;
  return s;
}

GrammarStatement makeStatement(int which) {
  GrammarStatement s{};
  switch (which) {
    case 0:  // the procedure statement
      s = GrammarStatement{"RARUZERIR$", "RARUZERIR"};
      s.options = kProcOptions;
      s.optionCount = countOf(kProcOptions);
      s.slotCount = kEngProcedureSlotCount;
      s.endSemantic = kSemDataSetMainClause;
      s.endSlot = kEngSlotData;
      s.endParameter = 1;
      break;
    case 1:
      s = byStatement(kEngSwBy, kEngSlotBy, kEngSwNotSorted, kByOptions);
      break;
    case 2:
      s = idStatement(kEngSwId, kEngSlotId, kIdOptions);
      break;
    case 3:
      s = roleStatement("FORECAST", "FORECAST", kEngRoleVariables, kSemListStandard, kForecastOptions,
                        countOf(kForecastOptions));
      break;
    case 4:
      s = roleStatement("INPUT", "INPUT", kEngRoleVariables, kSemListSeries, kInputOptions, countOf(kInputOptions));
      break;
    case 5:
      s = roleStatement("STOCHASTIC", "STOCHASTIC", kEngRoleVariables, kSemListSeries, kStochasticOptions,
                        countOf(kStochasticOptions));
      break;
    case 6:
      s = roleStatement("CONTROL|CONTROLLABLE", "CONTROL", kEngRoleVariables, kSemListSeries, kControlOptions,
                        countOf(kControlOptions));
      break;
    case 7:
      s = roleStatement("EXTERNAL", "EXTERNAL", kEngRoleExternalVariables, kSemListSeries, kExternalOptions,
                        countOf(kExternalOptions));
      break;
    case 8:
      s = GrammarStatement{"ADJUST", "ADJUST"};
      s.slashOptions = true;
      s.positional = Positional::Assignment;
      s.listSlot = kEngAdjustTarget;
      s.listSemantic = kSemListStandard;
      s.listKind = kListNumeric;
      s.minItems = 1;
      s.list2Slot = kEngAdjustVariables;
      s.list2Semantic = kSemListSeries;
      s.list2Kind = kListNumeric;
      s.options = kAdjustOptions;
      s.optionCount = countOf(kAdjustOptions);
      s.slotCount = kEngRoleSlotCount;
      break;
    case 9:
      s = GrammarStatement{"SCORE", "SCORE"};
      s.slashOptions = true;
      s.options = kScoreOptions;
      s.optionCount = countOf(kScoreOptions);
      s.slotCount = kEngScoreSlotCount;
      break;
  }
  return s;
}

constexpr int kStatementCount = 10;

}  // namespace

const uint8_t* engKeywordTable() {
  static uint8_t storage[4096];  // 284 entries of at most 20 characters
  static const uint8_t* table = grammar_build::packedKeywords(kKeywords, storage);
  return table;
}

const GrammarTable* engGrammarTable() {
  static GrammarStatement list[kStatementCount];
  static const GrammarTable table =
      grammar_build::buildGrammarTable(list, makeStatement, engKeywordTable(), kEngKeywordCount);
  return &table;
}

}  // namespace qtx
