// The diagnose procedure's language: its keyword table and its grammar table. The slot and
// switch numbers are those of host/grammar/grammar_diag.h.
#include "host/grammar/grammar_diag.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "host/grammar/grammar_build.h"
#include "host/grammar/statement.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

// The keyword table as texts; diagKeywordTable() packs it into length-prefixed entries.
const char* const kKeywords[kDiagKeywordCount] = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME", "MISSING",
    "VLITERAL", "CATNAME", "ZUNDS", "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4",
    "RESERVED5", "(", ")", ",", "-", "/", ":", "=", "AADJRSQ", "ABS", "ABSWGT", "ACC$", "ACCUM$",
    "ACCUMULATE", "ADD", "ADDITIVE", "ADJRSQ", "ADJUST", "AIC", "AICC", "ALIGN", "ALL", "ALPHA",
    "AO$", "APC", "APE", "AR", "ARIMA", "ARIMAX", "ARMA", "AUTO", "AUTOM$", "AUTOMODEL", "AUTOREG",
    "AUXDATA", "AVERAGE", "AVG$", "B$", "BACK", "BASE", "BASENAME", "BASESPECNAME", "BEG$",
    "BEGIN", "BEGINNING$", "BEST", "BESTN", "BESTPCT", "BESTS", "BIC", "BOTH", "BOXCOX", "BY",
    "CATCH$", "CHAR", "CHARACTER", "CLS", "COMBINE", "COMBINEBASE", "COMPONENT", "CRITERION",
    "CROSTON", "CSS", "CYCLE", "DATA", "DATAPREP", "DEFAULT", "DELAYEVENT", "DELAYINPUT", "DEN",
    "DEPLAG", "DESCENDING", "DETECT", "DIAG", "DIAGNOSE", "DIF", "DIFF", "DIVIDE", "DSEP", "E$",
    "ENC$", "ENCOMPASS", "END", "ENDING$", "ENTRYPCT", "ERLS", "ERRORCONTROL", "ERRTYPE", "ESACF",
    "ESM", "ESTCORR", "ESTMETHOD", "EVENT", "EVENTBY", "EVENTS$", "EXACT", "EXCEPTIONS$",
    "EXTREME", "F$", "FACTOR", "FALSE", "FIDI", "FILTER", "FIRST", "FORECAST$", "FULL", "GMAPE",
    "GMAPES", "GMAPPE", "GMASPE", "GMRAE", "HESS$", "HIGH", "HLN", "HOLDOUT", "HOLDOUTPCT",
    "HORMISSPERCENT", "QTXDIAG$", "QTXDIAGNOSE", "ID", "IDENTIFY", "IDENTIFYORDER", "IDM",
    "IGNORE$", "INEST", "INEVENT", "INPUT", "INPUTMISSINGPCT", "INSELECTNAME", "INTERMITTENT",
    "INTERVAL", "IRREG", "IRREGULAR", "L$", "L1", "LAD", "LAMBDA", "LAST", "LEFT", "LEVEL", "LINF",
    "LOG", "LOGISTIC", "LONG", "LOW", "LS$", "M$", "MAE", "MAPE", "MAPES", "MAPPE", "MASE", "MAX$",
    "MAXAPES", "MAXERR", "MAXIMUM", "MAXMESSAGE", "MAXNUM", "MAXPCT", "MAXPE", "MAXPPE", "MAXRE",
    "MAXSPE", "MAYBE", "MDAPE", "MDAPES", "MDAPPE", "MDASPE", "MDRAE", "ME", "MEA$", "MEAN",
    "MED$", "MEDIAN", "MEDIUM", "METHOD", "MID$", "MIDDLE", "MIN$", "MINAPES", "MINERR", "MINIC",
    "MINIMUM", "MINOBS", "MINPE", "MINPPE", "MINRE", "MINSPE", "MISSING", "MISSMODE",
    "MISSPERCENT", "ML", "MM$", "MODELREP", "MODELREPO", "MODELREPOSITORY", "MPE", "MPPE", "MRAE",
    "MRE", "MSE", "MSPE", "MULTIPLY", "N", "NEGATIVE", "NERLS", "NEXT", "NMISS", "NO", "NOBS",
    "NOCONST", "NOCONSTANT", "NODIAGNOSE", "NOINESTOPTS", "NOINT", "NONE", "NOTSORTED", "NRLS",
    "NUM", "NUMERIC", "OBJTYPE", "OLS", "OPERATION", "OUTEST", "OUTEXEC$", "OUTLIER", "OUTOUTLIER",
    "OUTPROCINFO", "OUTTIME", "P", "PERROR", "POSITIVE", "PREFILTER", "PREV$", "PREVIOUS", "PRINT",
    "PROCEDURELEVEL", "Q", "RAE", "RANKWGT", "REFINEPARMS", "REG", "REP", "REPOSITORY", "REQUIRED",
    "RESCALE", "RETAINCHOOSE", "RIGHT", "RMSE", "RMSEWGT", "RSQUARE", "RWRSQ", "SBC", "SCAN",
    "SDIF", "SDIFF", "SEASON", "SEASONALITY", "SECOND", "SELECT", "SELECTBASE", "SELECTEVENT",
    "SELECTINPUT", "SEMODE", "SETMISS$", "SETMISSING", "SEVERITY", "SHIFT", "SHORT", "SIGLEVEL",
    "SLOPE", "SMAPE", "SPECBASE", "SQRT", "SSE", "STAGE", "START", "STD$", "STDDEV", "STDERR",
    "SUBSET", "SUBTRACT", "T$", "TAU", "TEMP$", "TEMPORARY", "TESTINPUT", "THROWFREQ$", "TLS$",
    "TOTAL", "TRANSFORM", "TRANSOPT", "TREND", "TRIMMISS$", "TRIMMISSING", "TRUE", "TYPE", "UCM",
    "ULS", "UMSE", "URMSE", "USERDEF", "USR$", "USS", "YES", "ZEROMISS$", "_ALL_", "_CHARACTER_",
    "_CHAR_", "_NUMERIC_", "$$$",
};

using namespace grammar_build;

// ---- shared keyword values ----

constexpr GrammarChoice kCriterion[] = {
    ch("SSE", 1), ch("MSE", 2), ch("RMSE", 3), ch("UMSE", 4), ch("URMSE", 5),
    ch("RSQUARE", 10), ch("ADJRSQ", 11), ch("AADJRSQ", 12), ch("RWRSQ", 13),
    ch("AIC", 20), ch("SBC|BIC", 21), ch("APC", 22), ch("AICC", 23),
    ch("MINERR", 30), ch("MAXERR", 31), ch("ME", 32), ch("MAE", 33),
    ch("MINPE", 40), ch("MAXPE", 41), ch("MPE", 42), ch("MAPE", 43), ch("MDAPE", 44), ch("GMAPE", 45),
    ch("MINSPE", 50), ch("MAXSPE", 51), ch("MSPE", 52), ch("SMAPE", 53), ch("MDASPE", 54), ch("GMASPE", 55),
    ch("MINRE", 60), ch("MAXRE", 61), ch("MRE", 62), ch("MRAE", 63), ch("MDRAE", 64), ch("GMRAE", 65),
    ch("MINPPE", 70), ch("MAXPPE", 71), ch("MPPE", 72), ch("MAPPE", 73), ch("MDAPPE", 74), ch("GMAPPE", 75),
    ch("MINAPES", 80), ch("MAXAPES", 81), ch("MAPES", 82), ch("MDAPES", 83), ch("GMAPES", 84), ch("MASE", 85),
};
constexpr GrammarChoice kAccumulate[] = {
    ch("NONE", 0), ch("TOTAL|T$", 1), ch("AVERAGE|AVG$|MEAN|MEA$", 2), ch("FIRST|F$", 3), ch("LAST|L$", 4),
    ch("MINIMUM|MIN$", 5), ch("MAXIMUM|MAX$", 6), ch("MEDIAN|MED$", 7), ch("STDDEV|STD$", 8), ch("USS", 9),
    ch("CSS", 10), ch("NOBS", 11), ch("N", 12), ch("NMISS", 13),
};
constexpr GrammarChoice kSetMissing[] = {
    ch("MISSING", 0), ch("AVERAGE|AVG$|MEAN|MEA$", 2), ch("FIRST|F$", 3), ch("LAST|L$", 4),
    ch("MINIMUM|MIN$", 5), ch("MAXIMUM|MAX$", 6), ch("MEDIAN|MED$", 7), ch("PREVIOUS|PREV$", 9), ch("NEXT", 10),
};
constexpr GrammarChoice kEnds[] = {ch("NONE", 0), ch("LEFT", 1), ch("RIGHT", 2), ch("BOTH", 3)};
constexpr GrammarChoice kAlign[] = {
    ch("BEGINNING$|BEGIN|BEG$|B$", 'B'), ch("MIDDLE|MID$|M$", 'M'), ch("ENDING$|END|E$", 'E'),
};
constexpr GrammarChoice kRequired[] = {ch("NO", 0), ch("YES", 1), ch("MAYBE", 2)};
constexpr GrammarChoice kYesNo[] = {ch("YES|TRUE", 1), ch("NO|FALSE", 0)};
constexpr GrammarChoice kNoneAuto[] = {ch("NONE", 0), ch("AUTO", 1)};
constexpr GrammarChoice kSelectMode[] = {ch("SELECT", 0), ch("ALL", 1)};
constexpr GrammarChoice kOutlierTypes1[] = {
    chFlag("AO$|ADDITIVE", kDiagSwOutlierType1), chFlag("LS$|SHIFT", kDiagSwOutlierType2),
    chFlag("TLS$|TEMP$|TEMPORARY", kDiagSwOutlierType3),
};
constexpr GrammarChoice kOutlierTypes2[] = {
    chFlag("AO$|ADDITIVE", kDiagSwDetect2), chFlag("LS$|SHIFT", kDiagSwDetect3),
    chFlag("TLS$|TEMP$|TEMPORARY", kDiagSwDetect4),
};

// Options of FORECAST, INPUT and ADJUST (and of the ID statement, in other slots).
#define QTX_SERIES_OPTIONS(acc, sm, smv, zero, trim)                 \
  kw("ACCUMULATE|ACC$|ACCUM$", acc, kAccumulate),                    \
      kwNum("SETMISSING|SETMISS$", sm, smv, kSetMissing),            \
      kw("ZEROMISS$", zero, kEnds), kw("TRIMMISSING|TRIMMISS$", trim, kEnds)

// ---- the procedure statement ----

constexpr GrammarChoice kPrint[] = {ch("NONE", 0), ch("SHORT", 1), ch("LONG", 2), ch("ALL", 2)};
constexpr GrammarChoice kSeverity[] = {
    chFlag("ALL", kDiagSwSeverityAll), chFlag("HIGH", kDiagSwSeverityHigh), chFlag("MEDIUM", kDiagSwSeverityMedium),
    chFlag("LOW", kDiagSwSeverityLow), chFlag("NONE", kDiagSwSeverityNone),
};
constexpr GrammarChoice kStage[] = {
    chFlag("ALL", kDiagSwStageAll), chFlag("PROCEDURELEVEL", kDiagSwStageProcedure),
    chFlag("DATAPREP", kDiagSwStageDataPrep), chFlag("DIAGNOSE", kDiagSwStageDiagnose),
};
constexpr GrammarOption kErrorControl[] = {
    kwList("SEVERITY", kSeverity), kwList("STAGE", kStage), count("MAXMESSAGE", kDiagSlotMaxMessage),
};
constexpr GrammarChoice kExceptions[] = {chFlag("CATCH$", kDiagSwRecovery), chFlag("IGNORE$", kDiagSwExceptionsIgnore)};
constexpr GrammarOption kMinObs[] = {
    count("SEASON", kDiagSlotMinSeasons, 0, 10000), count("TREND", kDiagSlotMinTrend, 0, 10000),
};

// The base of generated entry names: a name the repository can store (letters, digits and
// underscores, not starting with a digit) with room for the number after it.
constexpr GrammarOption entryBase(const char* k, int16_t slot) {
  GrammarOption o = name(k, slot, kEntryBaseLength);
  o.parameter = kNameOfWordCharacters;
  return o;
}

constexpr GrammarOption kProcOptions[] = {
    dataSet("DATA", kDiagSlotData, kSemDataSetMain, DataSetRole::MainInput),
    dataSet("AUXDATA", kDiagSlotAuxData, kSemDataSetFurther, DataSetRole::Input),
    dataSet("INEST", kDiagSlotInEst, kSemOpenDataSet, DataSetRole::Input),
    dataSet("INEVENT", kDiagSlotInEvent, kSemOpenDataSet, DataSetRole::Input),
    dataSet("EVENTBY", kDiagSlotEventBy, kSemOpenDataSet, DataSetRole::Input),
    dataSet("OUTEST", kDiagSlotOutEst, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTOUTLIER", kDiagSlotOutOutlier, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTTIME", kDiagSlotOutTime, kSemOpenDataSet, DataSetRole::Output),
    dataSet("OUTPROCINFO", kDiagSlotOutProcInfo, kSemOpenDataSet, DataSetRole::Output),
    twoLevel("MODELREPOSITORY|MODELREPO|MODELREP|REPOSITORY|REP", kDiagSlotRepository),
    entryBase("BASENAME", kDiagSlotBaseName),
    entryBase("SPECBASE|BASESPECNAME", kDiagSlotSpecBase),
    entryBase("SELECTBASE", kDiagSlotSelectBase),
    entryBase("COMBINEBASE", kDiagSlotCombineBase),
    entryBase("INSELECTNAME", kDiagSlotInSelectName),
    kw("PRINT", kDiagSlotPrint, kPrint),
    num("SIGLEVEL", kDiagSlotSigLevel),
    num("ALPHA", kDiagSlotListSigLevel),
    kw("CRITERION", kDiagSlotCriterion, kCriterion),
    count("SEASONALITY", kDiagSlotSeasonality, 0, 10000),
    count("HOLDOUT", kDiagSlotHoldout),
    num("HOLDOUTPCT", kDiagSlotHoldoutPct, 0, 100),
    count("BACK", kDiagSlotBack),
    sw("NODIAGNOSE", kDiagSwNoDiagnose),
    sw("AUTOMODEL|AUTOM$", kDiagSwAllFamilies),
    sw("NOINESTOPTS", kDiagSwNoInestOpts),
    swValue("RETAINCHOOSE", kDiagSwRetainChoose, kDiagSlotRetainChoose, kYesNo),
    sub("ERRORCONTROL", kErrorControl),
    kwList("EXCEPTIONS$", kExceptions),
    sub("MINOBS", kMinObs),
    count("DELAYINPUT", kDiagSlotDelayInput, 0, 10000),
    count("DELAYEVENT", kDiagSlotDelayEvent, 0, 10000),
    num("HORMISSPERCENT", kDiagSlotHorizonMissPct, 0, 100),
    num("INPUTMISSINGPCT", kDiagSlotInputMissPct, 0, 100),
};

// ---- BY, ID and the model-family statements (into the procedure statement's record) ----

constexpr GrammarOption kByOptions[] = {sw("NOTSORTED", kDiagSwNotSorted)};

constexpr GrammarOption kIdOptions[] = {
    interval("INTERVAL", kDiagSlotInterval),
    kw("ALIGN", kDiagSlotAlign, kAlign),
    date("START", kDiagSlotStartDate, kDiagSlotStartTime, kDiagSlotStartDateTime),
    date("END", kDiagSlotEndDate, kDiagSlotEndTime, kDiagSlotEndDateTime),
    QTX_SERIES_OPTIONS(kDiagSlotIdAccumulate, kDiagSlotIdSetMissing, kDiagSlotIdSetMissingValue, kDiagSlotIdZeroMiss,
                       kDiagSlotIdTrimMissing),
};

constexpr GrammarOption kOutlier[] = {
    kwList("TYPE", kOutlierTypes1),
    num("SIGLEVEL", kDiagSlotOutlierSigLevel),
    count("MAXNUM", kDiagSlotOutlierMaxNum),
    num("MAXPCT", kDiagSlotOutlierMaxPct, 0, 100),
};
constexpr GrammarOption kSeason[] = {
    count("DIF|DIFF", kDiagSlotSeasonDif, 0, 2),
    range("P", kDiagSlotSeasonArLow, kDiagSlotSeasonArHigh),
    range("Q", kDiagSlotSeasonMaLow, kDiagSlotSeasonMaHigh),
};
constexpr GrammarOption kDetect[] = {
    sw("YES", kDiagSwDetectForce),
    kwList("TYPE", kOutlierTypes2),
    num("SIGLEVEL", kDiagSlotDetectSigLevel),
    count("FILTER", kDiagSlotDetectFilter, 0, 100),
    count("FACTOR", kDiagSlotDetectFactor, 0, 100),
};
constexpr GrammarChoice kIdentify[] = {ch("ARIMA", 0), ch("REG", 1), ch("BOTH", 2)};
constexpr GrammarChoice kIdentMethod[] = {ch("NONE", 0), ch("ESACF", 1), ch("SCAN", 2), ch("MINIC", 3)};
constexpr GrammarChoice kEstMethod[] = {ch("CLS", 0), ch("ML", 1), ch("ULS", 2)};
constexpr GrammarChoice kRefine[] = {
    chFlag("FULL", kDiagSwSelect1), chFlag("SUBSET", kDiagSwSelect2), chFlag("DEFAULT", kDiagSwSelect3),
};
constexpr GrammarChoice kTestInput[] = {ch("DIF|DIFF", 0), ch("TRANSFORM", 1), ch("NONE", 2)};

constexpr GrammarOption kArimaxOptions[] = {
    sw("ARMA", kDiagSwArimaOnly),
    kw("IDENTIFY", kDiagSlotIdentify, kIdentify),
    sub("OUTLIER", kOutlier, kDiagSwOutlier),
    kwNum("DIF|DIFF", kDiagSlotDif, kDiagSlotDifOrder, kNoneAuto, 0, 2, true),
    kwNum("SDIF|SDIFF", kDiagSlotSdif, kDiagSlotSdifOrder, kNoneAuto, 0, 2, true),
    kw("METHOD", kDiagSlotIdentMethod, kIdentMethod),
    kw("ESTMETHOD", kDiagSlotEstMethod, kEstMethod),
    count("IDENTIFYORDER", kDiagSlotIdentifyOrder, 0, 100),
    num("SIGLEVEL", kDiagSlotArimaSigLevel),
    range("P", kDiagSlotArLow, kDiagSlotArHigh),
    range("Q", kDiagSlotMaLow, kDiagSlotMaHigh),
    range("PERROR", kDiagSlotPerrorLow, kDiagSlotPerrorHigh),
    range("NUM", kDiagSlotNumLow, kDiagSlotNumHigh),
    range("DEN", kDiagSlotDenLow, kDiagSlotDenHigh),
    sub("SEASON", kSeason),
    count("AR", kDiagSlotTestOrder, 0, 100),
    count("SECOND", kDiagSlotTestOrder2, 0, 32767),
    num("ENTRYPCT", kDiagSlotTestPct, 0, 100),
    num("ALPHA", kDiagSlotTestSigLevel2),
    num("HORMISSPERCENT", kDiagSlotArimaMissPct, 0, 100),
    kwList("REFINEPARMS", kRefine),
    numList("EVENTS$", kDiagSlotEventOrder, 0, 1e6, true, kDiagSwEventOrder),
    sub("DETECT", kDetect, kDiagSwDetect),
    sw("NOINT|NOCONST|NOCONSTANT", kDiagSwNoIntercept),
    sw("DIAG", kDiagSwDiagByte),
    kw("TESTINPUT", kDiagSlotTestInput, kTestInput),
    kwNum("SELECTINPUT", kDiagSlotSelectInput, kDiagSlotSelectInputLimit, kSelectMode, 0, kInt32MaxDouble, true),
    kwNum("SELECTEVENT", kDiagSlotSelectEvent, kDiagSlotSelectEventLimit, kSelectMode, 0, kInt32MaxDouble, true),
    count("PREFILTER", kDiagSlotPrefilter, 0, 100),
};

constexpr GrammarChoice kEsmMethod[] = {ch("BEST", 8), ch("BESTN", 9), ch("BESTS", 10)};
constexpr GrammarOption kEsmOptions[] = {
    kw("METHOD", kDiagSlotEsmMethod, kEsmMethod),
    count("EXTREME", kDiagSlotEsmExtreme, 0, 3),
};

constexpr GrammarChoice kComponents[] = {
    chFlag("ALL", kDiagSwUcmAll), chFlag("IRREGULAR|IRREG", kDiagSwUcmIrregular), chFlag("LEVEL", kDiagSwUcmLevel),
    chFlag("SLOPE", kDiagSwUcmSlope), chFlag("SEASON", kDiagSwUcmSeason), chFlag("CYCLE", kDiagSwUcmCycle),
    chFlag("AUTOREG", kDiagSwUcmAutoreg), chFlag("DEPLAG", kDiagSwUcmDepLag),
};
constexpr GrammarOption kUcmOptions[] = {
    kwList("COMPONENT", kComponents),
    num("SIGLEVEL", kDiagSlotUcmSigLevel),
};

constexpr GrammarChoice kIdmMethod[] = {ch("CROSTON", 1), ch("AVERAGE", 2), ch("BEST", 20)};
constexpr GrammarChoice kIdmTransform[] = {
    ch("NONE", 0), ch("LOG", 1), ch("SQRT", 2), ch("LOGISTIC", 3),
    chNumber("BOXCOX", 4, kDiagSlotIdmTransformParm, -5, 5), ch("AUTO", 10),
};
constexpr GrammarChoice kBaseAuto[] = {ch("AUTO", 1)};
constexpr GrammarOption kIdmOptions[] = {
    num("INTERMITTENT", kDiagSlotIdmThreshold, 1, 1e6),
    kwNum("BASE", -1, kDiagSlotIdmBase, kBaseAuto),
    kw("METHOD", kDiagSlotIdmMethod, kIdmMethod),
    kw("TRANSFORM", kDiagSlotIdmTransform, kIdmTransform),
};

constexpr GrammarChoice kTransformType[] = {
    ch("NONE", 0), ch("LOG", 1), ch("SQRT", 2), ch("LOGISTIC", 3),
    chNumber("BOXCOX", 4, kDiagSlotTransformParm, -5, 5), ch("AUTO", 10),
};
constexpr GrammarChoice kTransOpt[] = {ch("MEAN", 2), ch("MEDIAN", 3)};
constexpr GrammarOption kTransformOptions[] = {
    kw("TYPE", kDiagSlotTransformType, kTransformType),
    kw("TRANSOPT", kDiagSlotTransformOption, kTransOpt),
    num("SIGLEVEL", kDiagSlotTransformSigLevel),
    kw("DETECT", kDiagSlotTransformTest, kRequired),
};

// ---- statements with records of their own ----

constexpr GrammarOption kForecastOptions[] = {
    QTX_SERIES_OPTIONS(kDiagRoleAccumulate, kDiagRoleSetMissing, kDiagRoleSetMissingValue, kDiagRoleZeroMiss,
                       kDiagRoleTrimMissing),
};
constexpr GrammarOption kInputOptions[] = {
    QTX_SERIES_OPTIONS(kDiagRoleAccumulate, kDiagRoleSetMissing, kDiagRoleSetMissingValue, kDiagRoleZeroMiss,
                       kDiagRoleTrimMissing),
    kw("REQUIRED", kDiagRoleRequired, kRequired),
    swCode("POSITIVE", kDiagRoleSign, 1),
    swCode("NEGATIVE", kDiagRoleSign, -1),
};
constexpr GrammarChoice kOperation[] = {
    ch("NONE", 0), ch("ADD", 1), ch("SUBTRACT", 2), ch("MULTIPLY", 3), ch("DIVIDE", 4),
    ch("MINIMUM|MIN$", 5), ch("MAXIMUM|MAX$", 6),
};
constexpr GrammarOption kAdjustOptions[] = {
    QTX_SERIES_OPTIONS(kDiagRoleAccumulate, kDiagRoleSetMissing, kDiagRoleSetMissingValue, kDiagRoleZeroMiss,
                       kDiagRoleTrimMissing),
    kwName("OPERATION", kDiagAdjustOperation, kDiagAdjustOperationText, kOperation, 200),
};
constexpr GrammarOption kEventOptions[] = {
    kw("REQUIRED", kDiagEventRequired, kRequired),
    swCode("POSITIVE", kDiagEventSign, 1),
    swCode("NEGATIVE", kDiagEventSign, -1),
};

constexpr GrammarOption kAicc[] = {
    swCode("ALL", kDiagCombAiccSelect, 0),
    numCode("ABSWGT", kDiagCombAiccValue, kDiagCombAiccSelect, 1, 0, 1e300),
    numCode("BESTPCT", kDiagCombAiccValue, kDiagCombAiccSelect, 2, 0, 100),
    numCode("BESTN", kDiagCombAiccValue, kDiagCombAiccSelect, 3, 1, 1e6),
    num("LAMBDA", kDiagCombAiccLambda, 0, 1e300),
};
constexpr GrammarChoice kObjType[] = {ch("L1", 0), ch("LINF", 1)};
constexpr GrammarChoice kErrType[] = {ch("ABS", 0), ch("APE", 1), ch("RAE", 2)};
constexpr GrammarOption kLad[] = {kw("OBJTYPE", kDiagCombObjType, kObjType), kw("ERRTYPE", kDiagCombErrType, kErrType)};
constexpr GrammarChoice kHessian[] = {ch("EXACT", 0), ch("FIDI", 1)};
constexpr GrammarOption kNlp[] = {kw("HESS$", kDiagCombHessian, kHessian)};
constexpr GrammarChoice kWeightMethod[] = {
    ch("AVERAGE", 0), chNumbers("USERDEF", 1, kDiagCombWeights), chOptions("AICC", 2, kAicc), ch("OLS", 3),
    chOptions("ERLS", 4, kNlp), chOptions("NRLS", 5, kNlp), chOptions("NERLS", 6, kNlp),
    chNumbers("RANKWGT", 7, kDiagCombWeights), ch("RMSEWGT", 8), chOptions("LAD", 9, kLad),
};
constexpr GrammarChoice kEncompass[] = {ch("NONE", 0), ch("HLN", 1), ch("OLS", 2), ch("DSEP", 3)};
constexpr GrammarChoice kMissMode[] = {ch("DEFAULT", 0), ch("MISSING", 1), ch("RESCALE", 2)};
constexpr GrammarChoice kSeMode[] = {ch("DIAG", 0), ch("ESTCORR", 1)};
constexpr GrammarOption kCombineOptions[] = {
    kw("CRITERION", kDiagCombCriterion, kCriterion),
    kw("METHOD", kDiagCombMethod, kWeightMethod),
    kw("ENCOMPASS|ENC$", kDiagCombEncompass, kEncompass),
    num("ALPHA", kDiagCombAlpha, 0, 1),
    kw("MISSMODE", kDiagCombMissMode, kMissMode),
    num("MISSPERCENT", kDiagCombMissPct, 0, 100),
    num("HORMISSPERCENT", kDiagCombHorizonMissPct, 0, 100),
    kw("SEMODE", kDiagCombStderrMode, kSeMode),
    count("TAU", kDiagCombTau, 0, 1e6),
};

#undef QTX_SERIES_OPTIONS

GrammarStatement makeStatements(int which) {
  GrammarStatement s{};
  switch (which) {
    case 0:  // the procedure statement
      s = GrammarStatement{"QTXDIAGNOSE|QTXDIAG$", "QTXDIAGNOSE"};
      s.options = kProcOptions;
      s.optionCount = countOf(kProcOptions);
      s.slotCount = kDiagProcedureSlotCount;
      s.endSemantic = kSemDataSetMainClause;
      s.endSlot = kDiagSlotData;
      s.endParameter = 1;
      break;
    case 1:
      s = byStatement(kDiagSwBy, kDiagSlotBy, kDiagSwNotSorted, kByOptions);
      break;
    case 2:
      s = idStatement(kDiagSwIdGiven, kDiagSlotId, kIdOptions);
      break;
    case 3:
      s = GrammarStatement{"FORECAST$", "FORECAST"};
      s.slashOptions = true;
      s.positional = Positional::VariableList;
      s.listSlot = kDiagRoleVariables;
      s.listTextSlot = kDiagRoleVariablesText;
      s.listSemantic = kSemListStandard;
      s.listKind = kListNumeric;
      s.minItems = 1;
      s.options = kForecastOptions;
      s.optionCount = countOf(kForecastOptions);
      s.slotCount = kDiagForecastSlotCount;
      break;
    case 4:
      s = GrammarStatement{"INPUT", "INPUT"};
      s.slashOptions = true;
      s.positional = Positional::VariableList;
      s.listSlot = kDiagRoleVariables;
      s.listTextSlot = kDiagRoleVariablesText;
      s.listSemantic = kSemListSeries;
      s.listKind = kListNumeric;
      s.minItems = 1;
      s.options = kInputOptions;
      s.optionCount = countOf(kInputOptions);
      s.slotCount = kDiagInputSlotCount;
      break;
    case 5:
      s = GrammarStatement{"ADJUST", "ADJUST"};
      s.slashOptions = true;
      s.positional = Positional::Assignment;
      s.listSlot = kDiagAdjustTarget;
      s.listSemantic = kSemListStandard;
      s.listKind = kListNumeric;
      s.minItems = 1;
      s.list2Slot = kDiagAdjustVariables;
      s.list2Semantic = kSemListSeries;
      s.list2Kind = kListNumeric;
      s.options = kAdjustOptions;
      s.optionCount = countOf(kAdjustOptions);
      s.slotCount = kDiagAdjustSlotCount;
      break;
    case 6:
      s = GrammarStatement{"EVENT", "EVENT"};
      s.slashOptions = true;
      s.positional = Positional::NameList;
      s.listSlot = kDiagEventNames;
      s.minItems = 1;
      s.allFlag = kDiagEventSwAll;
      s.options = kEventOptions;
      s.optionCount = countOf(kEventOptions);
      s.slotCount = kDiagEventSlotCount;
      break;
    case 7:
      s = GrammarStatement{"COMBINE", "COMBINE"};
      s.options = kCombineOptions;
      s.optionCount = countOf(kCombineOptions);
      s.slotCount = kDiagCombineSlotCount;
      break;
    case 8:
      s = GrammarStatement{"ARIMAX", "ARIMAX"};
      s.intoProcedure = true;
      s.presenceFlag = kDiagSwArima;
      s.options = kArimaxOptions;
      s.optionCount = countOf(kArimaxOptions);
      break;
    case 9:
      s = GrammarStatement{"ESM", "ESM"};
      s.intoProcedure = true;
      s.presenceFlag = kDiagSwSmoothing;
      s.options = kEsmOptions;
      s.optionCount = countOf(kEsmOptions);
      break;
    case 10:
      s = GrammarStatement{"UCM", "UCM"};
      s.intoProcedure = true;
      s.presenceFlag = kDiagSwUcm;
      s.options = kUcmOptions;
      s.optionCount = countOf(kUcmOptions);
      break;
    case 11:
      s = GrammarStatement{"IDM", "IDM"};
      s.intoProcedure = true;
      s.options = kIdmOptions;
      s.optionCount = countOf(kIdmOptions);
      break;
    case 12:
      s = GrammarStatement{"TRANSFORM", "TRANSFORM"};
      s.intoProcedure = true;
      s.presenceFlag = kDiagSwTransform;
      s.options = kTransformOptions;
      s.optionCount = countOf(kTransformOptions);
      break;
  }
  return s;
}

constexpr int kStatementCount = 13;

}  // namespace

const uint8_t* diagKeywordTable() {
  static uint8_t storage[4096];  // 329 entries of at most 16 characters
  static const uint8_t* table = grammar_build::packedKeywords(kKeywords, storage);
  return table;
}

const GrammarTable* diagGrammarTable() {
  static GrammarStatement list[kStatementCount];
  static const GrammarTable table =
      grammar_build::buildGrammarTable(list, makeStatements, diagKeywordTable(), kDiagKeywordCount);
  return &table;
}

}  // namespace qtx
