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

// The keyword table as texts; diagKeywordTable() packs it into length-prefixed entries, and
// the table's shared head and tail (grammar_build.h) stand around them.
const char* const kKeywords[] = {
    "AADJRSQ", "ABS", "ABSWGT", "ACC$", "ACCUM$",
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
    "ULS", "UMSE", "URMSE", "USERDEF", "USR$", "USS", "YES", "ZEROMISS$",
};

using namespace grammar_build;

// ---- shared keyword values ----

constexpr auto kCriterion = criterionChoices("SBC|BIC");
// One list for ACCUMULATE= and SETMISSING=, so both accept the same words. AVG and MEA are stored
// with a '$' that the user leaves out; all four spellings give code 2.
constexpr const char* kAverage = "AVERAGE|AVG$|MEAN|MEA$";
// This list and those below must be named objects of static storage: Choices and Options keep only
// a pointer to the array and its count, so a temporary list would leave the options pointing at
// nothing.
constexpr auto kAccumulate = accumulateChoices(kAverage);
// Codes are private to their option, even where words overlap: 9 is PREVIOUS here but USS in
// kAccumulate. Code 0, MISSING, is also distinct from the number 0, since SETMISSING=0 goes to the
// separate value slot.
constexpr auto kSetMissing = setMissingChoices(kAverage);
// Besides REQUIRED= of INPUT and EVENT, the TRANSFORM statement's DETECT= uses these values, so a
// changed code reaches all three.
constexpr GrammarChoice kRequired[] = {ch("NO", 0), ch("YES", 1), ch("MAYBE", 2)};
// Values of RETAINCHOOSE, which may also stand alone. Its switch is set in either case, so
// RETAINCHOOSE=NO sets the switch too, and only the 0 in the slot tells it from YES.
constexpr GrammarChoice kYesNo[] = {ch("YES|TRUE", 1), ch("NO|FALSE", 0)};
constexpr GrammarChoice kNoneAuto[] = {ch("NONE", 0), ch("AUTO", 1)};
constexpr GrammarChoice kSelectMode[] = {ch("SELECT", 0), ch("ALL", 1)};
// For TYPE= inside OUTLIER=. Each value sets a switch of its own instead of storing a code, so
// several types can be chosen together in parentheses.
constexpr GrammarChoice kOutlierTypes1[] = {
    chFlag("AO$|ADDITIVE", kDiagSwOutlierType1), chFlag("LS$|SHIFT", kDiagSwOutlierType2),
    chFlag("TLS$|TEMP$|TEMPORARY", kDiagSwOutlierType3),
};
// The same words as kOutlierTypes1, for TYPE= inside DETECT=. They need a second array because a
// choice carries its switch number, and the two options must not set each other's switches.
constexpr GrammarChoice kOutlierTypes2[] = {
    chFlag("AO$|ADDITIVE", kDiagSwDetect2), chFlag("LS$|SHIFT", kDiagSwDetect3),
    chFlag("TLS$|TEMP$|TEMPORARY", kDiagSwDetect4),
};

// Options of FORECAST, INPUT and ADJUST (and of the ID statement, in other slots).
constexpr auto kRoleSeries = seriesOptions(
    kAccumulate, kSetMissing,
    {kDiagRoleAccumulate, kDiagRoleSetMissing, kDiagRoleSetMissingValue, kDiagRoleZeroMiss, kDiagRoleTrimMissing});

// ---- the procedure statement ----

constexpr GrammarChoice kPrint[] = {ch("NONE", 0), ch("SHORT", 1), ch("LONG", 2), ch("ALL", 2)};
// The initialiser is positional and all five fields are int16_t, so the order all, high, medium,
// low, none must be kept: two swapped switches would still compile.
constexpr auto kSeverity = severityChoices(
    {kDiagSwSeverityAll, kDiagSwSeverityHigh, kDiagSwSeverityMedium, kDiagSwSeverityLow, kDiagSwSeverityNone});
constexpr GrammarChoice kStage[] = {
    chFlag("ALL", kDiagSwStageAll), chFlag("PROCEDURELEVEL", kDiagSwStageProcedure),
    chFlag("DATAPREP", kDiagSwStageDataPrep), chFlag("DIAGNOSE", kDiagSwStageDiagnose),
};
constexpr auto kErrorControl = errorControlOptions(kSeverity, kStage, kDiagSlotMaxMessage);
// These are switches of a keyword list, so CATCH and IGNORE are recorded independently and neither
// clears the other in this table.
constexpr GrammarChoice kExceptions[] = {chFlag("CATCH$", kDiagSwRecovery), chFlag("IGNORE$", kDiagSwExceptionsIgnore)};
// MINOBS is built with sub() and not subOr(), so it has no slot of its own for a single number;
// its values come through SEASON= and TREND=, each a whole number from 0 to 10000.
constexpr GrammarOption kMinObs[] = {
    count("SEASON", kDiagSlotMinSeasons, 0, 10000), count("TREND", kDiagSlotMinTrend, 0, 10000),
};

// The base of generated entry names: a name the repository can store (letters, digits and
// underscores, not starting with a digit) with room for the number after it.
constexpr GrammarOption entryBase(const char* k, int16_t slot) {
  // name() also sets the minimum to 1. The explicit length replaces its default of 32.
  GrammarOption o = name(k, slot, kEntryBaseLength);
  o.parameter = kNameOfWordCharacters;
  return o;
}

// joined() flattens its arguments in order: the list from inputDataSets() fills elements 0 to 3,
// EVENTBY is element 4, and so on, and the array size follows from the argument types. HOLDOUT=
// and HOLDOUTPCT= have separate slots, so a count of 10 and a percentage of 10 stay
// distinguishable.
constexpr auto kProcOptions = joined(
    inputDataSets({kDiagSlotData, kDiagSlotAuxData, kDiagSlotInEst, kDiagSlotInEvent}, "INEVENT"),
    inputDataSet("EVENTBY", kDiagSlotEventBy), outputDataSet("OUTEST", kDiagSlotOutEst),
    outputDataSet("OUTOUTLIER", kDiagSlotOutOutlier), outputDataSet("OUTTIME", kDiagSlotOutTime),
    outputDataSet("OUTPROCINFO", kDiagSlotOutProcInfo),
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
    num("INPUTMISSINGPCT", kDiagSlotInputMissPct, 0, 100));

// ---- BY, ID and the model-family statements (into the procedure statement's record) ----

constexpr GrammarOption kByOptions[] = {sw("NOTSORTED", kDiagSwNotSorted)};

// START= and END= each own three slots, and the kind of literal selects one: '01JAN2020'd goes to
// the date slot, a time to the second and a datetime to the third. The series options repeat those
// of the role statements but point to slots of the procedure record, because ID has no record of
// its own.
constexpr auto kIdOptions = joined(
    interval("INTERVAL", kDiagSlotInterval), kw("ALIGN", kDiagSlotAlign, kAlignChoices),
    date("START", kDiagSlotStartDate, kDiagSlotStartTime, kDiagSlotStartDateTime),
    date("END", kDiagSlotEndDate, kDiagSlotEndTime, kDiagSlotEndDateTime),
    seriesOptions(kAccumulate, kSetMissing,
                  {kDiagSlotIdAccumulate, kDiagSlotIdSetMissing, kDiagSlotIdSetMissingValue, kDiagSlotIdZeroMiss,
                   kDiagSlotIdTrimMissing}));

// Sub-options write into the record of the statement around them, so these are procedure slots.
// MAXNUM= takes a whole number and MAXPCT= a percentage, in separate slots.
constexpr GrammarOption kOutlier[] = {
    kwList("TYPE", kOutlierTypes1),
    num("SIGLEVEL", kDiagSlotOutlierSigLevel),
    count("MAXNUM", kDiagSlotOutlierMaxNum),
    num("MAXPCT", kDiagSlotOutlierMaxPct, 0, 100),
};
// P and Q are also options of ARIMAX itself; inside SEASON=( ) they go to the seasonal slots. For
// a range, P=2 fills only the high slot, while P=(1:3) puts 1 in the low slot and 3 in the high
// one.
constexpr GrammarOption kSeason[] = {
    count("DIF|DIFF", kDiagSlotSeasonDif, 0, 2),
    range("P", kDiagSlotSeasonArLow, kDiagSlotSeasonArHigh),
    range("Q", kDiagSlotSeasonMaLow, kDiagSlotSeasonMaHigh),
};
// YES is a switch among the sub-options, not a value of DETECT, so it is written inside the
// parentheses. The outer option sets kDiagSwDetect whenever it is written, with or without YES.
constexpr GrammarOption kDetect[] = {
    sw("YES", kDiagSwDetectForce),
    kwList("TYPE", kOutlierTypes2),
    num("SIGLEVEL", kDiagSlotDetectSigLevel),
    count("FILTER", kDiagSlotDetectFilter, 0, 100),
    count("FACTOR", kDiagSlotDetectFactor, 0, 100),
};
// Here BOTH is 2, while in the shared kEndsChoices it is 3; the number has meaning only together
// with its slot.
constexpr GrammarChoice kIdentify[] = {ch("ARIMA", 0), ch("REG", 1), ch("BOTH", 2)};
constexpr GrammarChoice kIdentMethod[] = {ch("NONE", 0), ch("ESACF", 1), ch("SCAN", 2), ch("MINIC", 3)};
constexpr GrammarChoice kEstMethod[] = {ch("CLS", 0), ch("ML", 1), ch("ULS", 2)};
// REFINEPARMS= has no slot: its result is wholly in these three switches.
constexpr GrammarChoice kRefine[] = {
    chFlag("FULL", kDiagSwSelect1), chFlag("SUBSET", kDiagSwSelect2), chFlag("DEFAULT", kDiagSwSelect3),
};
constexpr GrammarChoice kTestInput[] = {ch("DIF|DIFF", 0), ch("TRANSFORM", 1), ch("NONE", 2)};

// DIF=, SDIF=, SELECTINPUT= and SELECTEVENT= take a word or a number and keep them in two slots.
// DIF=AUTO stores code 1 in kDiagSlotDif, whereas DIF=1 stores 1 in kDiagSlotDifOrder; with one
// slot the two would look alike. OUTLIER, DETECT and EVENTS also set a switch, which tells that
// they were written even when no sub-option or number leaves a trace of it.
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

// BESTN is a value with code 9 here; among the AICC sub-options the same keyword is an option that
// takes a number.
constexpr GrammarChoice kEsmMethod[] = {ch("BEST", 8), ch("BESTN", 9), ch("BESTS", 10)};
constexpr GrammarOption kEsmOptions[] = {
    kw("METHOD", kDiagSlotEsmMethod, kEsmMethod),
    count("EXTREME", kDiagSlotEsmExtreme, 0, 3),
};

// Each component is a separate switch, so COMPONENT=(LEVEL SLOPE) sets two of them. ALL sets only
// its own switch, not those of the other components, so code that reads the switches has to look
// at it as well.
constexpr GrammarChoice kComponents[] = {
    chFlag("ALL", kDiagSwUcmAll), chFlag("IRREGULAR|IRREG", kDiagSwUcmIrregular), chFlag("LEVEL", kDiagSwUcmLevel),
    chFlag("SLOPE", kDiagSwUcmSlope), chFlag("SEASON", kDiagSwUcmSeason), chFlag("CYCLE", kDiagSwUcmCycle),
    chFlag("AUTOREG", kDiagSwUcmAutoreg), chFlag("DEPLAG", kDiagSwUcmDepLag),
};
constexpr GrammarOption kUcmOptions[] = {
    kwList("COMPONENT", kComponents),
    num("SIGLEVEL", kDiagSlotUcmSigLevel),
};

// AVERAGE is spelled out here instead of through kAverage, so this option does not list AVG or
// MEAN although the keyword table holds them.
constexpr GrammarChoice kIdmMethod[] = {ch("CROSTON", 1), ch("AVERAGE", 2), ch("BEST", 20)};
// The same words and codes as kTransformType. The arrays are separate because BOXCOX carries the
// slot of its argument, which differs between IDM and TRANSFORM.
constexpr GrammarChoice kIdmTransform[] = {
    ch("NONE", 0), ch("LOG", 1), ch("SQRT", 2), ch("LOGISTIC", 3),
    chNumber("BOXCOX", 4, kDiagSlotIdmTransformParm, -5, 5), ch("AUTO", 10),
};
constexpr GrammarChoice kBaseAuto[] = {ch("AUTO", 1)};
// BASE= passes -1 as the slot for its word, so the code of AUTO is stored nowhere; only a number
// is kept, in kDiagSlotIdmBase.
constexpr GrammarOption kIdmOptions[] = {
    num("INTERMITTENT", kDiagSlotIdmThreshold, 1, 1e6),
    kwNum("BASE", -1, kDiagSlotIdmBase, kBaseAuto),
    kw("METHOD", kDiagSlotIdmMethod, kIdmMethod),
    kw("TRANSFORM", kDiagSlotIdmTransform, kIdmTransform),
};

// BOXCOX takes an argument from -5 to 5: with 0.5 in parentheses, code 4 goes into the type slot
// and 0.5 into kDiagSlotTransformParm. The other values take no argument and leave that slot
// alone.
constexpr GrammarChoice kTransformType[] = {
    ch("NONE", 0), ch("LOG", 1), ch("SQRT", 2), ch("LOGISTIC", 3),
    chNumber("BOXCOX", 4, kDiagSlotTransformParm, -5, 5), ch("AUTO", 10),
};
// MEDIAN is 3 here but 7 in kAccumulate, so the two lists cannot be exchanged.
constexpr GrammarChoice kTransOpt[] = {ch("MEAN", 2), ch("MEDIAN", 3)};
// DETECT= is a single word here, stored as 0, 1 or 2; in ARIMAX the same keyword opens a group of
// sub-options.
constexpr GrammarOption kTransformOptions[] = {
    kw("TYPE", kDiagSlotTransformType, kTransformType),
    kw("TRANSOPT", kDiagSlotTransformOption, kTransOpt),
    num("SIGLEVEL", kDiagSlotTransformSigLevel),
    kw("DETECT", kDiagSlotTransformTest, kRequired),
};

// ---- statements with records of their own ----

constexpr auto kInputOptions = joined(kRoleSeries, kw("REQUIRED", kDiagRoleRequired, kRequired),
                                      swCode("POSITIVE", kDiagRoleSign, 1), swCode("NEGATIVE", kDiagRoleSign, -1));
// OPERATION=DIVIDE stores code 4 in kDiagAdjustOperation; a name or quoted text that is none of
// the choices goes to kDiagAdjustOperationText instead, with at most 200 characters.
constexpr auto kAdjustOptions = joined(
    kRoleSeries, kwName("OPERATION", kDiagAdjustOperation, kDiagAdjustOperationText, kOperationChoices, 200));
// POSITIVE and NEGATIVE share one slot and store 1 or -1 there, so the record holds one sign and
// not two switches that could contradict each other.
constexpr GrammarOption kEventOptions[] = {
    kw("REQUIRED", kDiagEventRequired, kRequired),
    swCode("POSITIVE", kDiagEventSign, 1),
    swCode("NEGATIVE", kDiagEventSign, -1),
};

// ABSWGT=, BESTPCT= and BESTN= share the value slot, and the select slot says how to read it:
// BESTPCT=25 stores 25 with select 2, BESTN=3 stores 3 with select 3. ALL stores only select 0 and
// does not touch the value. LAMBDA= is independent of the select slot.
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
// ERLS, NRLS and NERLS all point to this list, so HESS= lands in the same slot for each and the
// method code tells which one it belongs to.
constexpr GrammarOption kNlp[] = {kw("HESS$", kDiagCombHessian, kHessian)};
// USERDEF and RANKWGT put their number lists into the same slot, kDiagCombWeights, so the list can
// be read only together with the method code, 1 or 7. Arguments given as sub-options go into the
// COMBINE record beside the code.
constexpr GrammarChoice kWeightMethod[] = {
    ch("AVERAGE", 0), chNumbers("USERDEF", 1, kDiagCombWeights), chOptions("AICC", 2, kAicc), ch("OLS", 3),
    chOptions("ERLS", 4, kNlp), chOptions("NRLS", 5, kNlp), chOptions("NERLS", 6, kNlp),
    chNumbers("RANKWGT", 7, kDiagCombWeights), ch("RMSEWGT", 8), chOptions("LAD", 9, kLad),
};
// OLS is 2 here and 3 in kWeightMethod.
constexpr GrammarChoice kEncompass[] = {ch("NONE", 0), ch("HLN", 1), ch("OLS", 2), ch("DSEP", 3)};
constexpr GrammarChoice kMissMode[] = {ch("DEFAULT", 0), ch("MISSING", 1), ch("RESCALE", 2)};
constexpr GrammarChoice kSeMode[] = {ch("DIAG", 0), ch("ESTCORR", 1)};
// These slot numbers count within the COMBINE record, not the procedure record. HORMISSPERCENT=
// also exists on the procedure statement and on ARIMAX, each with a slot of its own, so the three
// settings do not overwrite one another.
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

// A statement whose settings go into the procedure statement's record; the presence flag is set
// when it is written (-1: none).
constexpr GrammarStatement familyStatement(const char* spelling, int16_t presenceFlag, Options options) {
  // The spelling doubles as the record name, so it must be one plain word: a '$' or '|' in it
  // would end up in the name.
  GrammarStatement s{spelling, spelling};
  // slotCount stays 0, since no record is made for the statement, and once stays false, unlike in
  // variablesStatement().
  s.intoProcedure = true;
  s.presenceFlag = presenceFlag;
  s.options = options.at;
  s.optionCount = options.count;
  return s;
}

constexpr GrammarStatement eventStatement() {
  GrammarStatement s = ownRecordStatement("EVENT", "EVENT", kEventOptions, kDiagEventSlotCount, true);
  // Names are not variables of a data set, so no list semantic is set and the names go straight
  // into the slot. The form _ALL_ is recorded in the switch given as allFlag.
  s.positional = Positional::NameList;
  s.listSlot = kDiagEventNames;
  s.minItems = 1;
  s.allFlag = kDiagEventSwAll;
  return s;
}

// The procedure statement must stay first. BY, ID and the five family statements write into its
// record, so their slots and switches must not collide with its own; the statements from FORECAST
// to COMBINE number their slots from their own records. IDM passes -1, so no switch tells that it
// was written.
constexpr GrammarStatement kStatements[] = {
    procedureStatement("QTXDIAGNOSE|QTXDIAG$", "QTXDIAGNOSE", kProcOptions, kDiagProcedureSlotCount, kDiagSlotData),
    byStatement(kDiagSwBy, kDiagSlotBy, kDiagSwNotSorted, kByOptions),
    idStatement(kDiagSwIdGiven, kDiagSlotId, kIdOptions),
    roleStatement("FORECAST$", "FORECAST", kDiagRoleVariables, kDiagRoleVariablesText, kSemListStandard, kRoleSeries,
                  kDiagForecastSlotCount),
    roleStatement("INPUT", "INPUT", kDiagRoleVariables, kDiagRoleVariablesText, kSemListSeries, kInputOptions,
                  kDiagInputSlotCount),
    adjustStatement(kDiagAdjustTarget, kDiagAdjustVariables, kAdjustOptions, kDiagAdjustSlotCount),
    eventStatement(),
    ownRecordStatement("COMBINE", "COMBINE", kCombineOptions, kDiagCombineSlotCount),
    familyStatement("ARIMAX", kDiagSwArima, kArimaxOptions),
    familyStatement("ESM", kDiagSwSmoothing, kEsmOptions),
    familyStatement("UCM", kDiagSwUcm, kUcmOptions),
    familyStatement("IDM", -1, kIdmOptions),
    familyStatement("TRANSFORM", kDiagSwTransform, kTransformOptions),
};

using Tables = GrammarTables<kKeywords, kStatements, kDiagKeywordCount>;

}  // namespace

// The first call packs the table into static storage, and later calls return the same pointer.
// Shared entries take numbers 1 to 26, so AADJRSQ, the first of kKeywords, is entry 27. Adding or
// removing a keyword changes the total, which must equal kDiagKeywordCount or the build stops.
const uint8_t* diagKeywordTable() { return Tables::keywordTable(); }
// Building this table calls keywordTable() itself, so the two functions can be called in either
// order. The result is one static object that the caller must not free.
const GrammarTable* diagGrammarTable() { return Tables::grammarTable(); }

}  // namespace qtx
