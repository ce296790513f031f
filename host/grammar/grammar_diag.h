// The statements of the diagnose procedure as the parser delivers them: which slot and which
// switch of which record holds each setting. The procedure statement's record also holds the
// settings of the BY, ID, ARIMAX, ESM, UCM, IDM and TRANSFORM statements; FORECAST, INPUT,
// ADJUST, EVENT and COMBINE statements get records of their own. Keyword values arrive as
// their codes (numbers); docs/qtxdiagnose.md lists the keywords.
#pragma once

#include <cstdint>

#include "host/grammar/grammar.h"

namespace qtx {

// The longest base of generated entry names: 32 less the digits of the largest number after it.
inline constexpr int kEntryBaseLength = 22;

// ---- the procedure statement's record ------------------------------------------------------

enum DiagSwitch : int16_t {
  kDiagSwNotSorted = 0,         // BY ... NOTSORTED
  kDiagSwNoDiagnose = 1,        // NODIAGNOSE
  kDiagSwAllFamilies = 2,       // AUTOMODEL: ARIMA and smoothing, paired
  kDiagSwNoInestOpts = 3,       // NOINESTOPTS (list writer)
  kDiagSwRetainChoose = 4,      // RETAINCHOOSE written (list writer)
  kDiagSwSeverityAll = 5,       // ERRORCONTROL=(SEVERITY=(...))
  kDiagSwSeverityHigh = 6,
  kDiagSwSeverityMedium = 7,
  kDiagSwSeverityLow = 8,
  kDiagSwSeverityNone = 9,
  kDiagSwStageAll = 10,         // ERRORCONTROL=(STAGE=(...))
  kDiagSwStageProcedure = 11,
  kDiagSwStageDataPrep = 12,
  kDiagSwStageDiagnose = 13,
  kDiagSwRecovery = 14,         // EXCEPTIONS=CATCH
  kDiagSwIdGiven = 15,          // an ID statement was written
  kDiagSwArima = 16,            // an ARIMAX statement was written
  kDiagSwArimaOnly = 17,        // ARIMAX ... ARMA
  kDiagSwOutlier = 18,          // ARIMAX OUTLIER=(...)
  kDiagSwOutlierType1 = 19,     // OUTLIER=(TYPE=(AO ...)): additive
  kDiagSwOutlierType2 = 20,     // LS: level shift
  kDiagSwOutlierType3 = 21,     // TLS: temporary level shift
  kDiagSwSelect1 = 22,          // ARIMAX REFINEPARMS=(FULL ...)
  kDiagSwSelect2 = 23,          // SUBSET
  kDiagSwSelect3 = 24,          // DEFAULT
  kDiagSwEventOrder = 25,       // ARIMAX EVENTS=(...)
  kDiagSwDetect = 26,           // ARIMAX DETECT=(...): the second detection block
  kDiagSwDetectForce = 27,      // DETECT=(YES ...)
  kDiagSwDetect2 = 28,          // DETECT=(TYPE=(AO)): worth 2
  kDiagSwDetect3 = 29,          // LS: worth 3
  kDiagSwDetect4 = 30,          // TLS: worth 4
  kDiagSwNoIntercept = 31,      // ARIMAX NOINT
  kDiagSwDiagByte = 32,         // ARIMAX DIAG
  kDiagSwSmoothing = 33,        // an ESM statement was written
  kDiagSwUcm = 34,              // a UCM statement was written
  kDiagSwUcmAll = 35,           // UCM COMPONENT=(ALL ...)
  kDiagSwUcmIrregular = 36,
  kDiagSwUcmLevel = 37,
  kDiagSwUcmSlope = 38,
  kDiagSwUcmSeason = 39,
  kDiagSwUcmCycle = 40,
  kDiagSwUcmAutoreg = 41,
  kDiagSwUcmDepLag = 42,
  kDiagSwTransform = 44,        // a TRANSFORM statement was written
  kDiagSwBy = 45,               // a BY statement was written
  kDiagSwExceptionsIgnore = 46, // EXCEPTIONS=IGNORE
};

enum DiagSlot : int16_t {
  kDiagSlotBy = 0,              // BY variables (variable numbers of the main input)
  kDiagSlotData = 1,            // DATA= (data set object)
  kDiagSlotAuxData = 2,         // AUXDATA= (the last one written; all are in the semantics list)
  kDiagSlotInEst = 3,           // INEST=: the selection input
  kDiagSlotInEvent = 4,         // INEVENT=: event definitions
  kDiagSlotEventBy = 5,         // EVENTBY=: the event input
  kDiagSlotOutEst = 6,          // OUTEST=
  kDiagSlotOutOutlier = 7,      // OUTOUTLIER=
  kDiagSlotOutTime = 8,         // OUTTIME=
  kDiagSlotOutProcInfo = 9,     // OUTPROCINFO=: the run summary
  kDiagSlotRepository = 10,     // MODELREPOSITORY= (TwoLevelName)
  kDiagSlotBaseName = 11,       // BASENAME= (text): entry-name base 0
  kDiagSlotSpecBase = 12,       // SPECBASE=: base 1
  kDiagSlotSelectBase = 13,     // SELECTBASE=: base 2
  kDiagSlotCombineBase = 14,    // COMBINEBASE=: base 3
  kDiagSlotInSelectName = 15,   // INSELECTNAME=: the base list
  kDiagSlotPrint = 16,          // PRINT= level 0, 1 or 2
  kDiagSlotSigLevel = 17,       // SIGLEVEL=: the run's significance level
  kDiagSlotListSigLevel = 18,   // ALPHA=: the list significance level
  kDiagSlotCriterion = 19,      // CRITERION= (FitStatisticCode)
  kDiagSlotSeasonality = 20,    // SEASONALITY=
  kDiagSlotHoldout = 21,        // HOLDOUT=
  kDiagSlotHoldoutPct = 22,     // HOLDOUTPCT=
  kDiagSlotBack = 23,           // BACK=: observations left off the end
  kDiagSlotMaxMessage = 24,     // ERRORCONTROL=(MAXMESSAGE=)
  kDiagSlotRetainChoose = 25,   // RETAINCHOOSE=YES|NO (1 or 0)
  kDiagSlotMinSeasons = 26,     // MINOBS=(SEASON=)
  kDiagSlotMinTrend = 27,       // MINOBS=(TREND=)
  kDiagSlotDelayInput = 28,     // DELAYINPUT=
  kDiagSlotDelayEvent = 29,     // DELAYEVENT=
  kDiagSlotHorizonMissPct = 30, // HORMISSPERCENT= (percent): the first proportion
  kDiagSlotInputMissPct = 31,   // INPUTMISSINGPCT= (percent): the second proportion

  kDiagSlotId = 40,             // ID variable
  kDiagSlotInterval = 41,       // INTERVAL= (text)
  kDiagSlotAlign = 42,          // ALIGN=: the character 'B', 'M' or 'E' as its code
  kDiagSlotStartDate = 43,      // START= date literal
  kDiagSlotStartTime = 44,      // START= time literal
  kDiagSlotStartDateTime = 45,  // START= datetime literal
  kDiagSlotEndDate = 46,
  kDiagSlotEndTime = 47,
  kDiagSlotEndDateTime = 48,
  kDiagSlotIdAccumulate = 49,   // ID ACCUMULATE=
  kDiagSlotIdSetMissing = 50,   // ID SETMISSING= keyword
  kDiagSlotIdSetMissingValue = 51,  // ID SETMISSING= number
  kDiagSlotIdZeroMiss = 52,     // ID ZEROMISS=
  kDiagSlotIdTrimMissing = 53,  // ID TRIMMISSING=

  kDiagSlotIdentify = 60,       // ARIMAX IDENTIFY=: ARIMA 0, REG 1, BOTH 2
  kDiagSlotOutlierSigLevel = 61,  // OUTLIER=(SIGLEVEL=)
  kDiagSlotOutlierMaxNum = 62,  // OUTLIER=(MAXNUM=)
  kDiagSlotOutlierMaxPct = 63,  // OUTLIER=(MAXPCT=)
  kDiagSlotDif = 64,            // DIF=NONE 0 | AUTO 1
  kDiagSlotDifOrder = 65,       // DIF=n
  kDiagSlotSdif = 66,           // SDIF=NONE 0 | AUTO 1
  kDiagSlotSdifOrder = 67,      // SDIF=n
  kDiagSlotIdentMethod = 68,    // METHOD=NONE 0 | ESACF 1 | SCAN 2 | MINIC 3
  kDiagSlotEstMethod = 69,      // ESTMETHOD=CLS 0 | ML 1 | ULS 2
  kDiagSlotIdentifyOrder = 70,  // IDENTIFYORDER=
  kDiagSlotArimaSigLevel = 71,  // ARIMAX SIGLEVEL=
  kDiagSlotArLow = 72,          // P=(low:high)
  kDiagSlotArHigh = 73,
  kDiagSlotMaLow = 74,          // Q=(low:high)
  kDiagSlotMaHigh = 75,
  kDiagSlotPerrorLow = 76,      // PERROR=(low:high)
  kDiagSlotPerrorHigh = 77,
  kDiagSlotNumLow = 78,         // NUM=(low:high)
  kDiagSlotNumHigh = 79,
  kDiagSlotDenLow = 80,         // DEN=(low:high)
  kDiagSlotDenHigh = 81,
  kDiagSlotSeasonDif = 82,      // SEASON=(DIF=)
  kDiagSlotSeasonArLow = 83,    // SEASON=(P=(low:high))
  kDiagSlotSeasonArHigh = 84,
  kDiagSlotSeasonMaLow = 85,    // SEASON=(Q=(low:high))
  kDiagSlotSeasonMaHigh = 86,
  kDiagSlotTestOrder = 87,      // AR=: the first test order
  kDiagSlotTestOrder2 = 88,     // SECOND=: the second test order
  kDiagSlotTestPct = 89,        // ENTRYPCT= (percent)
  kDiagSlotTestSigLevel2 = 90,  // ARIMAX ALPHA=: the second test significance
  kDiagSlotArimaMissPct = 91,   // ARIMAX HORMISSPERCENT= (percent)
  kDiagSlotEventOrder = 92,     // EVENTS=(numbers) (number list)
  kDiagSlotDetectSigLevel = 93, // DETECT=(SIGLEVEL=)
  kDiagSlotDetectFilter = 94,   // DETECT=(FILTER=)
  kDiagSlotDetectFactor = 95,   // DETECT=(FACTOR=)
  kDiagSlotTestInput = 96,      // TESTINPUT=DIF 0 | TRANSFORM 1 | NONE 2
  kDiagSlotSelectInput = 97,    // SELECTINPUT=SELECT 0 | ALL 1
  kDiagSlotSelectInputLimit = 98,   // SELECTINPUT=n
  kDiagSlotSelectEvent = 99,    // SELECTEVENT=SELECT 0 | ALL 1
  kDiagSlotSelectEventLimit = 100,  // SELECTEVENT=n
  kDiagSlotPrefilter = 101,     // PREFILTER=

  kDiagSlotEsmMethod = 105,     // ESM METHOD=BEST 8 | BESTN 9 | BESTS 10
  kDiagSlotEsmExtreme = 106,    // ESM EXTREME=

  kDiagSlotUcmSigLevel = 110,   // UCM SIGLEVEL=

  kDiagSlotIdmThreshold = 115,  // IDM INTERMITTENT=
  kDiagSlotIdmBase = 117,       // IDM BASE=number (BASE=AUTO: not given)
  kDiagSlotIdmMethod = 118,     // IDM METHOD=CROSTON 1 | AVERAGE 2 | BEST 20
  kDiagSlotIdmTransform = 119,  // IDM TRANSFORM= (transform code)
  kDiagSlotIdmTransformParm = 120,  // IDM TRANSFORM=BOXCOX(parameter)

  kDiagSlotTransformType = 125,     // TRANSFORM TYPE= (transform code; AUTO is 10)
  kDiagSlotTransformParm = 126,     // TYPE=BOXCOX(parameter)
  kDiagSlotTransformOption = 127,   // TRANSOPT=MEAN 2 | MEDIAN 3
  kDiagSlotTransformSigLevel = 128, // TRANSFORM SIGLEVEL=
  kDiagSlotTransformTest = 129,     // TRANSFORM DETECT=NO 0 | YES 1 | MAYBE 2

  kDiagProcedureSlotCount = 130,
};

// ---- FORECAST, INPUT and ADJUST statements -------------------------------------------------

enum DiagRoleSlot : int16_t {
  kDiagRoleAccumulate = 1,      // ACCUMULATE= code
  kDiagRoleSetMissing = 2,      // SETMISSING= keyword code
  kDiagRoleSetMissingValue = 3, // SETMISSING= number
  kDiagRoleZeroMiss = 4,        // ZEROMISS=NONE 0 | LEFT 1 | RIGHT 2 | BOTH 3
  kDiagRoleTrimMissing = 5,     // TRIMMISSING=NONE 0 | LEFT 1 | RIGHT 2 | BOTH 3
  kDiagRoleVariables = 10,      // FORECAST: variable numbers; INPUT: ZtsVariableRef entries
  kDiagRoleVariablesText = 11,  // the list as written
  kDiagRoleRequired = 12,       // INPUT REQUIRED=NO 0 | YES 1 | MAYBE 2
  kDiagRoleSign = 13,           // INPUT POSITIVE 1 | NEGATIVE -1
  kDiagAdjustTarget = 12,       // ADJUST target (variable number of the main input)
  kDiagAdjustVariables = 13,    // ADJUST adjusting variables (ZtsVariableRef entries)
  kDiagAdjustOperation = 20,    // OPERATION= keyword code
  kDiagAdjustOperationText = 21,  // OPERATION= name or text
  kDiagForecastSlotCount = 12,
  kDiagInputSlotCount = 14,
  kDiagAdjustSlotCount = 22,
};

// ---- EVENT statements ----------------------------------------------------------------------

enum DiagEventSlot : int16_t {
  kDiagEventNames = 10,         // the names (name list)
  kDiagEventRequired = 12,      // REQUIRED=NO 0 | YES 1 | MAYBE 2
  kDiagEventSign = 13,          // POSITIVE 1 | NEGATIVE -1
  kDiagEventSlotCount = 14,
};
inline constexpr int16_t kDiagEventSwAll = 1;   // EVENT _ALL_

// ---- COMBINE statements --------------------------------------------------------------------

enum DiagCombineSlot : int16_t {
  kDiagCombCriterion = 1,       // CRITERION=
  kDiagCombMethod = 2,          // METHOD= weight method code
  kDiagCombWeights = 3,         // METHOD=USERDEF(w ...) or RANKWGT(w ...) (number list)
  kDiagCombAiccSelect = 4,      // METHOD=AICC(ALL 0 | ABSWGT=v 1 | BESTPCT=v 2 | BESTN=v 3)
  kDiagCombAiccValue = 5,       // the value of ABSWGT=, BESTPCT= or BESTN=
  kDiagCombAiccLambda = 6,      // METHOD=AICC(LAMBDA=)
  kDiagCombObjType = 7,         // METHOD=LAD(OBJTYPE=L1 0 | LINF 1)
  kDiagCombErrType = 8,         // METHOD=LAD(ERRTYPE=ABS 0 | APE 1 | RAE 2)
  kDiagCombHessian = 9,         // METHOD=ERLS|NRLS|NERLS(HESS=EXACT 0 | FIDI 1)
  kDiagCombEncompass = 10,      // ENCOMPASS=NONE 0 | HLN 1 | OLS 2 | DSEP 3
  kDiagCombAlpha = 11,          // ALPHA=
  kDiagCombMissMode = 12,       // MISSMODE=DEFAULT 0 | MISSING 1 | RESCALE 2
  kDiagCombMissPct = 13,        // MISSPERCENT=
  kDiagCombHorizonMissPct = 14, // HORMISSPERCENT=
  kDiagCombStderrMode = 15,     // SEMODE=DIAG 0 | ESTCORR 1
  kDiagCombTau = 16,            // TAU=
  kDiagCombineSlotCount = 17,
};

// The diagnose procedure's grammar and its keyword table (329 entries, "$$$" last).
const GrammarTable* diagGrammarTable();
const uint8_t* diagKeywordTable();
inline constexpr int kDiagKeywordCount = 329;

}  // namespace qtx
