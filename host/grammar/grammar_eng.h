// The statements of the forecasting engine (RARUZERIR) as the parser delivers them: which slot
// and which switch of which record holds each setting. The procedure statement's record also
// holds the settings of the BY and ID statements; FORECAST, INPUT, STOCHASTIC, CONTROL,
// EXTERNAL, ADJUST and SCORE statements get records of their own. Keyword values arrive as
// their codes; docs/raruzerir.md lists the keywords.
#pragma once

#include <cstdint>

#include "host/grammar/grammar.h"

namespace qtx {

// ---- the procedure statement's record ------------------------------------------------------

enum EngSwitch : int16_t {
  kEngSwNoOutAll = 1,           // NOOUTALL
  kEngSwSortNames = 2,          // SORTNAMES
  kEngSwCatch = 3,              // EXCEPTIONS=CATCH
  kEngSwIgnore = 4,             // EXCEPTIONS=IGNORE
  kEngSwIntegrate = 5,          // COMPONENTS=INTEGRATE
  kEngSwIgnoreChoose = 6,       // IGNORECHOOSE
  kEngSwCatchEsm = 7,           // EXCEPTIONS=CATCH(ESM)
  kEngSwCatchRw = 8,            // CATCH(RW)
  kEngSwCatchMissing = 9,       // CATCH(MISSING)
  kEngSwNotSorted = 10,         // BY ... NOTSORTED
  kEngSwBy = 11,                // a BY statement was written
  kEngSwId = 12,                // an ID statement was written
  kEngSwDebug = 19,             // DEBUG (hidden)
  kEngSwDebugD = 20,            // DEBUGD (hidden)
  kEngSwDebugX = 21,            // DEBUGX (hidden)
  kEngSwDebugQk = 22,           // DEBUGQK (hidden)
  kEngSwPrintDetails = 30,      // PRINTDETAILS
  kEngSwPrintFirst = 31,        // PRINT= items 31 (INTERNAL) to 46 (SNAPSHOT)
  kEngSwPrintPerformance = 38,
  kEngSwPrintPerformanceSummary = 39,
  kEngSwPrintPerformanceOverall = 40,
  kEngSwPrintLast = 46,
  kEngSwPlotFirst = 50,         // PLOT= items 50 to 63 and 70 to 75
  kEngSwPlotLevels = 61,        // PLOT=LEVELS, TRENDS, SEASONS
  kEngSwPlotTrends = 62,
  kEngSwPlotSeasons = 63,
  kEngSwPlotLast = 75,
  kEngSwOverride = 81,          // TASK=(... OVERRIDE)
  kEngSwNoAltList = 82,         // TASK=(... NOALTLIST)
  kEngSwSeverityAll = 83,       // ERRORCONTROL=(SEVERITY=(...))
  kEngSwSeverityHigh = 84,
  kEngSwSeverityMedium = 85,
  kEngSwSeverityLow = 86,
  kEngSwSeverityNone = 87,
  kEngSwStageAll = 90,          // ERRORCONTROL=(STAGE=(...))
  kEngSwStageProcedure = 91,
  kEngSwStageDataPrep = 92,
  kEngSwStageSelection = 93,
  kEngSwStageEstimation = 94,
  kEngSwStageForecasting = 95,
  kEngSwSeasonTestNone = 96,    // TASK=(... SEASONTEST=NONE)
  kEngSwForceBack = 100,        // FORCEBACK
};

enum EngSlot : int16_t {
  kEngSlotBy = 0,               // BY variables (variable numbers of the main input)
  kEngSlotIdAccumulate = 1,     // ID ACCUMULATE=
  kEngSlotIdSetMissing = 2,     // ID SETMISSING= keyword
  kEngSlotIdSetMissingValue = 3,  // ID SETMISSING= number
  kEngSlotIdZeroMiss = 4,       // ID ZEROMISS=
  kEngSlotIdTrimMissing = 5,    // ID TRIMMISSING=
  kEngSlotData = 10,            // DATA=
  kEngSlotInEst = 11,           // INEST=
  kEngSlotInEvent = 12,         // INEVENT= (EVENT=)
  kEngSlotOut = 13,             // OUT=
  kEngSlotOutEst = 14,
  kEngSlotOutFor = 15,
  kEngSlotOutStat = 16,
  kEngSlotOutSum = 17,
  kEngSlotOutEvent = 18,
  kEngSlotOutComponent = 19,
  kEngSlotGlobalSelection = 20, // GLOBALSELECTION= (text, at most 32 characters)
  kEngSlotGlobalEvent = 21,     // GLOBALEVENT=
  kEngSlotModelRepository = 22, // MODELREPOSITORY= (TwoLevelName)
  kEngSlotScoreRepository = 24, // SCOREREPOSITORY= (TwoLevelName)
  kEngSlotAuxData = 26,         // AUXDATA= (the last one; all are in the semantics list)
  kEngSlotOutStatSelect = 27,
  kEngSlotOutIndep = 28,
  kEngSlotOutModelInfo = 29,
  kEngSlotSeasonality = 30,
  kEngSlotLead = 31,
  kEngSlotBack = 32,
  kEngSlotStartSum = 33,
  kEngSlotThrowFreq = 34,
  kEngSlotMaxError = 40,
  kEngSlotOutTime = 45,
  kEngSlotIdFormat = 46,        // ID FORMAT= (text)
  kEngSlotOutProcInfo = 47,
  kEngSlotOutAccData = 48,
  kEngSlotMaxMessage = 49,      // ERRORCONTROL=(MAXMESSAGE=)
  kEngSlotId = 50,              // ID variable
  kEngSlotInterval = 51,        // ID INTERVAL= (text)
  kEngSlotAlign = 52,           // ID ALIGN=: 'B', 'M' or 'E' as its code
  kEngSlotStartDate = 60, kEngSlotStartTime = 61, kEngSlotStartDateTime = 62,
  kEngSlotEndDate = 65, kEngSlotEndTime = 66, kEngSlotEndDateTime = 67,
  kEngSlotEndZerosMaxNum = 68,  // TASK=(... ENDZEROS=(MAXNUM=))
  kEngSlotEndZerosMaxPct = 69,
  kEngSlotHoldout = 70,
  kEngSlotHoldoutPct = 71,
  kEngSlotCriterion = 72,
  kEngSlotAlpha = 73,
  kEngSlotIntermittent = 74,
  kEngSlotSeasonTest = 75,      // SEASONTEST=(SIGLEVEL=)
  kEngSlotMinObs = 76,
  kEngSlotMinObsTrend = 77,
  kEngSlotMinObsSeason = 78,
  kEngSlotEndZerosMinObs = 79,
  kEngSlotTask = 80,            // TASK=SELECT 0 | FIT 1 | UPDATE 2 | FORECAST 3
  kEngSlotStat = 81,            // STAT=ADJUST 1 | NOADJUST 0
  kEngSlotHorizonDate = 85, kEngSlotHorizonTime = 86, kEngSlotHorizonDateTime = 87,
  kEngSlotSpectrumAlpha = 100,  // PLOT=SPECTRUM(ALPHA=)
  kEngSlotSpectrumCenter = 101, // PLOT=SPECTRUM(CENTER=YES|NO)
  kEngProcedureSlotCount = 102,
};

// ---- FORECAST, INPUT, STOCHASTIC, CONTROL, EXTERNAL and ADJUST statements ------------------

enum EngRoleSlot : int16_t {
  kEngRoleAccumulate = 1,
  kEngRoleSetMissing = 2,
  kEngRoleSetMissingValue = 3,
  kEngRoleZeroMiss = 4,
  kEngRoleTrimMissing = 5,
  kEngRoleSelection = 6,        // STOCHASTIC SELECTION= (text)
  kEngRoleExternalVariables = 9,  // EXTERNAL: ZtsVariableRef entries
  kEngRoleVariables = 10,       // FORECAST: variable numbers; the others: ZtsVariableRef entries
  kEngRoleVariablesText = 11,   // the list as written
  kEngRoleUse = 12,             // FORECAST USE=PREDICT 1 | LOWER 2 | UPPER 3
  kEngRoleRequired = 12,        // INPUT, STOCHASTIC REQUIRED=YES 1 | NO 0
  kEngRoleTask = 13,            // FORECAST TASK=SELECT 0 | FIT 1 | FORECAST 3
  kEngAdjustTarget = 12,        // ADJUST target (variable number of the main input)
  kEngAdjustVariables = 13,     // ADJUST adjusting variables (ZtsVariableRef entries)
  kEngRoleExtend = 20,          // CONTROL EXTEND= keyword
  kEngRoleExtendName = 21,      // CONTROL EXTEND= name
  kEngAdjustOperation1 = 20,    // ADJUST OPERATION=(first, second)
  kEngAdjustOperation2 = 22,
  kEngRoleSlotCount = 23,
};
inline constexpr int16_t kEngRoleSwReplaceMissing = 1;
inline constexpr int16_t kEngRoleSwReplaceBack = 2;
inline constexpr int16_t kEngRoleSwNoReplace = 3;

// ---- SCORE statements ----------------------------------------------------------------------

inline constexpr int16_t kEngScoreBaseName = 3;   // BASENAME= (BASESCORENAME=)
inline constexpr int16_t kEngScoreSlotCount = 4;

// The engine's grammar and its keyword table (284 entries, "$$$" last).
const GrammarTable* engGrammarTable();
const uint8_t* engKeywordTable();
inline constexpr int kEngKeywordCount = 284;

}  // namespace qtx
