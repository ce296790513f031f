// Statement interpretation: the message filter, the records of the step, the series reader,
// the options, the variables and the defaults, the model families with their settings, and
// the COMBINE statements.
#include <cstring>

#include "diagnose/diag_services.h"
#include "host/qkecfc.h"
#include "host/frame/diag_slots.h"
#include "diagnose/diag_state.h"
#include "host/frame/diag_parse.h"
#include "host/grammar/grammar_diag.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {
namespace {

// Turns the parsed statements into the settings records that the diagnosis works from.
// procStatementsInterpret runs the whole sequence and stops at the first step that leaves a
// disqualifying run code: it counts variables, allocates the records, sets up the reader, puts in
// defaults, lets procOptionsApply overwrite them, and only then fills the model families. The
// family functions copy run-wide values such as sigLevel, criterion and seasonLength, so they must
// stay behind the options. COMBINE statements come last, because procCombineOptions compares their
// weights with the number of families chosen. Records made here come from runPool and are reached
// through the shared DiagRunState.
void* allocate(DiagRunState* run, int64_t bytes) { return hostPoolAlloc(run->runPool, bytes, kPoolFlagsWork); }

template <class T>
T* allocateArray(DiagRunState* run, int32_t count) {
  // A count of 0 gives null without being a failure: a step that adjusts nothing has a null
  // adjustRecords and goes on.
  if (count <= 0) return nullptr;
  // Both factors are widened before they are multiplied, so a large count cannot overflow 32 bits.
  return static_cast<T*>(allocate(run, static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T))));
}

// High is bit 1, medium 2, low 4, and 8 stands alone for none, which wins over whatever else is
// named. High with low gives 5; naming nothing gives 7, the same as ALL.
uint32_t classMask(const StatementRecord* p) {
  if (diagSwitch(p, kDiagSwSeverityNone)) return 8;
  bool high = diagSwitch(p, kDiagSwSeverityHigh), medium = diagSwitch(p, kDiagSwSeverityMedium),
       low = diagSwitch(p, kDiagSwSeverityLow);
  if (diagSwitch(p, kDiagSwSeverityAll) || (!high && !medium && !low)) return 7;
  return (high ? 1u : 0u) | (medium ? 2u : 0u) | (low ? 4u : 0u);
}

// Same scheme with procedure 1, data preparation 2 and diagnosis 4, but without a value for none:
// preparation with diagnosis gives 6, and nothing named gives 7.
uint32_t levelMask(const StatementRecord* p) {
  bool procedure = diagSwitch(p, kDiagSwStageProcedure), prep = diagSwitch(p, kDiagSwStageDataPrep),
       diagnose = diagSwitch(p, kDiagSwStageDiagnose);
  if (diagSwitch(p, kDiagSwStageAll) || (!procedure && !prep && !diagnose)) return 7;
  return (procedure ? 1u : 0u) | (prep ? 2u : 0u) | (diagnose ? 4u : 0u);
}

// The answer of a reader operation: memory, or a refused set-up.
void readerRefused(DiagRunState* run, ReaderStatus answer) {
  diagAtLeast(run, answer == ReaderStatus::kNoMemory ? kRunOutOfMemory : kRunVariableSetupRefused);
}

void ucmSettings(DiagRunState* run, const StatementRecord* p) {
  UcmRecord* u = run->ucm;
  // The -1 is a filler that never becomes the level: unless the slot was given, the run's level is
  // taken below.
  double sig = diagNumber(p, kDiagSlotUcmSigLevel, -1.0);
  u->sigLevel = diagGiven(p, kDiagSlotUcmSigLevel)
                    ? diagSigChecked(run, diagStatementOf("UCM "), "UCM SIGLEVEL=", sig, run->sigLevel)
                    : run->sigLevel;
  u->criterion = run->criterion;
  u->irregular = diagSwitch(p, kDiagSwUcmIrregular) ? 1 : 0;
  u->level = diagSwitch(p, kDiagSwUcmLevel) ? 1 : 0;
  u->slope = diagSwitch(p, kDiagSwUcmSlope) ? 1 : 0;
  // Season and cycle exclude each other. With a season length of 12 SEASON is taken and CYCLE is
  // answered with a message; with a length of 1 it is the other way round.
  const bool seasonal = run->seasonLength > 1;
  const bool all = diagSwitch(p, kDiagSwUcmAll);
  // A component named that the model cannot take is named back with the reason.
  if (seasonal) u->season = diagSwitch(p, kDiagSwUcmSeason) ? 1 : 0;
  else if (diagSwitch(p, kDiagSwUcmCycle)) u->cycle = 2;
  if (seasonal && diagSwitch(p, kDiagSwUcmCycle))
    diagIssue(run, MSG761_UCM_COMPONENT_CYCLE_NOT_USED, 2, diagPlace(p), run->seasonLength);
  if (!seasonal && diagSwitch(p, kDiagSwUcmSeason))
    diagIssue(run, MSG761_UCM_COMPONENT_SEASON_NOT_USED, 2, diagPlace(p), run->seasonLength);
  u->autoreg = diagSwitch(p, kDiagSwUcmAutoreg) ? 1 : 0;
  u->depLag = diagSwitch(p, kDiagSwUcmDepLag) ? 1 : 0;
  // A slope or a cycle is never left without a level. Asking for SLOPE alone therefore gives level
  // and slope.
  if (u->slope || u->cycle) u->level = 1;
  // ALL replaces the single choices made above and stands for irregular, level, slope and either
  // season or cycle. AUTOREG and DEPLAG are not part of it: each is named in a message and then
  // dropped.
  if (all) {
    u->irregular = u->level = u->slope = 1;
    if (seasonal) u->season = 1;
    else u->cycle = 2;
    if (u->autoreg) diagIssue(run, MSG761_UCM_COMPONENT_ALL_DOES_NOT, 2, diagPlace(p), "AUTOREG", "AUTOREG");
    if (u->depLag) diagIssue(run, MSG761_UCM_COMPONENT_ALL_DOES_NOT, 2, diagPlace(p), "DEPLAG", "DEPLAG");
    u->autoreg = u->depLag = 0;
  }
  // Nothing but DEPLAG (or nothing) asked: the default components, with the dependent lag when
  // asked (it was dropped without a word).
  if (!u->irregular && !u->level && !u->slope && !u->season && !u->cycle && !u->autoreg) {
    u->irregular = u->level = 1;
    // Slope and season get 2 here but 1 when they are named or come from ALL, so a default stays
    // distinguishable from a request. A cycle is 2 in each of these cases.
    u->slope = 2;
    if (seasonal) u->season = 2;
    else u->cycle = 2;
    u->autoreg = 0;
  }
  u->inputCount = run->inputCount;
  u->eventCount = run->eventRequestCount;
}

void outlierSettings(DiagRunState* run, const StatementRecord* p) {
  OutlierControl& o = run->outliers;
  if (!diagSwitch(p, kDiagSwOutlier)) {
    o.mode = 0;
    return;
  }
  bool first = diagSwitch(p, kDiagSwOutlierType1), second = diagSwitch(p, kDiagSwOutlierType2),
       third = diagSwitch(p, kDiagSwOutlierType3);
  // Type 2 alone gives mode 3, type 3 alone 4, the two together 7; any list with type 1, and no
  // list at all, gives 1. The types field is a separate bit mask, so types 2 and 3 together leave
  // mode 7 and types 6.
  if (second && !first && !third) o.mode = 3;
  else if (third && !first && !second) o.mode = 4;
  else if (second && third && !first) o.mode = 7;
  else o.mode = 1;
  // The types exactly as listed; without TYPE= additive outliers and level shifts.
  o.types = (first ? 1 : 0) | (second ? 2 : 0) | (third ? 4 : 0);
  if (o.types == 0) o.types = 3;
  // Without its own level the search uses the run's level only if that was given; otherwise it
  // takes 0.4, not the run's default of 0.05. A given level is passed on with its clamped value,
  // so 2 is accompanied by 0.999999.
  if (diagGiven(p, kDiagSlotOutlierSigLevel)) {
    const double v = diagNumber(p, kDiagSlotOutlierSigLevel, 0.4);
    o.sigLevel = diagSigChecked(run, diagStatementOf("ARIM"), "OUTLIER=(SIGLEVEL=)", v, diagSigClamp(v));
  }
  else o.sigLevel = run->sigLevelGiven ? run->sigLevel : 0.4;
  o.maxCount = diagInteger(p, kDiagSlotOutlierMaxNum, 1);
  o.maxCountGiven = diagGiven(p, kDiagSlotOutlierMaxNum) ? 1 : 0;
}

void transformSettings(DiagRunState* run, const StatementRecord* p) {
  TransformControl* t = run->transform;
  t->code = diagSwitch(p, kDiagSwTransform) ? 10 : 0;
  // The switch merely supplies the fallback: TRANSFORM without a type gives 10, an explicit type
  // replaces it. This must be settled before the next line, where code 4 changes the parameter's
  // default from 0 to 1.
  t->code = diagInteger(p, kDiagSlotTransformType, t->code);
  t->parameter = diagNumber(p, kDiagSlotTransformParm, t->code == 4 ? 1.0 : 0.0);
  // The mode is 3 for a given nonzero value, and 2 both for a given 0 and for no value.
  t->testMode = diagGiven(p, kDiagSlotTransformTest) && diagInteger(p, kDiagSlotTransformTest, 0) != 0 ? 3 : 2;
  // Kept as given, but the inputs' transformation test follows ARIMAX TESTINPUT= alone.
  if (diagGiven(p, kDiagSlotTransformTest))
    diagIssue(run, MSG761_DOES_NOT_ACT_DIAGNOSIS_IGNORED, 2, diagPlace(diagStatementOf("TRAN")), "TRANSFORM DETECT=",
              "the inputs' transformation is tested as ARIMAX TESTINPUT= says");
  double sig = diagNumber(p, kDiagSlotTransformSigLevel, -1.0);
  t->sigLevel = diagGiven(p, kDiagSlotTransformSigLevel)
                    ? diagSigChecked(run, diagStatementOf("TRAN"), "TRANSFORM SIGLEVEL=", sig, run->sigLevel)
                    : run->sigLevel;
  t->backTransform = diagInteger(p, kDiagSlotTransformOption, 0);
}

void arimaSettings(DiagRunState* run, const StatementRecord* p) {
  ArimaControl* a = run->arima;
  // This mode lasts only when one of the two differencing codes below lies outside 0 to 2; for
  // codes within that range the branches set the mode again.
  if (!diagSwitch(p, kDiagSwArimaOnly) && (run->pairing || run->arimaFlag)) a->mode = 1;
  int32_t u = diagInteger(p, kDiagSlotDif, 1);
  int32_t v = 0;
  // A given order overrides the plain code: u becomes 2, meaning fixed, and v carries the order.
  // The seasonal pair x and y works the same way.
  if (diagGiven(p, kDiagSlotDifOrder)) {
    u = 2;
    v = diagInteger(p, kDiagSlotDifOrder, 0);
  }
  int32_t x = diagInteger(p, kDiagSlotSdif, 1);
  int32_t y = 0;
  if (diagGiven(p, kDiagSlotSdifOrder)) {
    x = 2;
    y = diagInteger(p, kDiagSlotSdifOrder, 0);
  }
  // METHOD= as written (MINIC when not given); the diagnosis maps it to what runs.
  a->identMethod = diagInteger(p, kDiagSlotIdentMethod, 3);
  const bool seasonal = run->seasonLength > 1;
  // Both codes 1 give mode 1; u alone 1 gives mode 2; x alone 1 gives mode 3, or 0 without a
  // season; neither gives 0. An order of 1 with the seasonal code left at its default and a season
  // length of 12 ends as mode 3 with difOrder 1.
  if (u == 1) {
    if (x == 1) {
      a->mode = 1;
    } else if (x == 0 || x == 2) {
      a->mode = 2;
      a->seasonalOrder = seasonal ? y : 0;
    }
  } else if (u == 0 || u == 2) {
    if (x == 1) {
      if (seasonal) {
        a->mode = 3;
      } else {
        a->mode = 0;
        a->seasonalOrder = 0;
      }
    } else if (x == 0 || x == 2) {
      a->mode = 0;
      if (!(u == 0 && x == 0)) a->seasonalOrder = seasonal ? y : 0;
    }
    if (!(u == 0 && x == 0)) a->difOrder = v;
  }
  a->differencing = u;
  a->seasonalDiff = x;
  // The fixed orders that the diagnosis reads, whatever the branches above left.
  a->difOrder = u == 2 ? v : 0;
  // A fixed seasonal order counts only with a real season: order 1 at season length 1 becomes 0.
  a->seasonalOrder = x == 2 && seasonal ? y : 0;
  a->code = diagInteger(p, kDiagSlotEstMethod, 5);
  double sig = diagNumber(p, kDiagSlotArimaSigLevel, -1.0);
  // The filler -1 lies outside the range, so a missing level and an unusable one take the same way
  // to the run's level, without a message from here.
  a->sigLevel = diagSigInRange(sig) ? sig : run->sigLevel;
  a->noIntercept = diagSwitch(p, kDiagSwNoIntercept) ? 1 : 0;
}

// ARIMAX options that the ARIMA diagnosis cannot act on are refused with a warning each,
// so that no accepted option is silently ignored.
void arimaRefusals(DiagRunState* run, const StatementRecord* p) {
  const StatementRecord* at = diagStatementOf("ARIM");
  struct Refused {
    int32_t slot;    // given slot, or -1
    int32_t flag;    // switch, or -1
    const char* name;
  };
  // Options whose settings nothing in the diagnosis reads.
  static constexpr Refused kRefused[] = {
      {kDiagSlotPrefilter, -1, "PREFILTER="},
      {-1, kDiagSwSelect1, "REFINEPARMS="},
      {-1, kDiagSwSelect2, "REFINEPARMS="},
      {-1, kDiagSwSelect3, "REFINEPARMS="},
      {-1, kDiagSwEventOrder, "EVENTS="},
      {-1, kDiagSwArimaOnly, "ARMA"},
      {-1, kDiagSwDiagByte, "DIAG"},
  };
  // Only the latest name is remembered, so entries for the same option must stay next to each
  // other in the table. That way REFINEPARMS= is named once even if several of its switches are
  // on.
  const char* last = nullptr;
  for (const Refused& r : kRefused) {
    // A slot of 0 or more is tested as given; -1 sends the test to the switch instead.
    const bool given = r.slot >= 0 ? diagGiven(p, r.slot) : diagSwitch(p, r.flag);
    if (!given || r.name == last) continue;
    last = r.name;
    diagIssue(run, MSG760_ARIMAX_OPTION_DOES_NOT_ACT, 2, diagPlace(at), r.name);
  }
  // SECOND=0 and ENTRYPCT=0 turn the identification's outlier search off; other values would
  // bound it, which OUTLIER=(MAXNUM= MAXPCT=) does instead.
  if (diagGiven(p, kDiagSlotTestOrder2) && diagInteger(p, kDiagSlotTestOrder2, -1) != 0)
    diagIssue(run, MSG760_ARIMAX_OPTION_DOES_NOT_ACT, 2, diagPlace(at), "SECOND=");
  if (diagGiven(p, kDiagSlotTestPct) && diagNumber(p, kDiagSlotTestPct, -1) != 0)
    diagIssue(run, MSG760_ARIMAX_OPTION_DOES_NOT_ACT, 2, diagPlace(at), "ENTRYPCT=");
  // SELECTINPUT=ALL and SELECTEVENT=ALL would keep every candidate without selection.
  for (int32_t slot : {kDiagSlotSelectInput, kDiagSlotSelectEvent})
    if (diagGiven(p, slot) && diagInteger(p, slot, 0) == 1)
      diagIssue(run, MSG760_ARIMAX_OPTION_DOES_NOT_ACT, 2, diagPlace(at), slot == kDiagSlotSelectInput ? "SELECTINPUT=" : "SELECTEVENT=");
}

// ARIMA counts twice when its selector is 2, so smoothing, such an ARIMA and UCM make 4. No family
// at all gives -1, which procCombineOptions tests for when weights are listed.
int32_t familyCount(const DiagRunState* run) {
  int32_t n = run->esmWanted ? 1 : 0;
  if (run->arimaFlag) n += run->arimaSelector == 2 ? 2 : 1;
  if (run->ucmWanted) n += 1;
  return n == 0 ? -1 : n;
}

void combineStatements(DiagRunState* run, const StatementRecord* p) {
  // The first record belongs to the procedure statement itself, so the search starts with the one
  // after it.
  for (const StatementRecord* s = p->next; s; s = s->next) {
    if (!diagStatementIs(s, "COMB")) continue;
    // The extension is fetched at the first COMBINE statement and kept in run for later ones. A
    // step without COMBINE never asks for it, and one that cannot get it is stopped.
    if (!run->combineExtension) {
      HostExtensionObject* e = nullptr;
      if (hostExtensionGet(kCombineExtensionName, kCombineExtensionNameLength, &e) < 0 || !e) {
        hostMessageIssue(MSG760_COMBINATION_EXTENSION_QKECFC_CANNOT);
        hostStepStop(kRunErrorStop, 0);
      }
      run->combineExtension = e;
    }
    SelectionListWriter& w = run->listWriter;
    // All COMBINE statements fill one record, so the settings of a later statement replace those
    // of an earlier one.
    if (!w.combination) {
      w.combination = static_cast<CombinationOptions*>(hostPoolAlloc(run->runPool, sizeof(CombinationOptions), kPoolFlagsZero));
      if (!w.combination) {
        hostConditionReport(hostConditionPending());
        diagAtLeast(run, kRunOutOfMemory);
        return;
      }
    }
    int32_t r = procCombineOptions(s, run->runPool, run->combineExtension, familyCount(run), w.combination);
    diagAtLeast(run, r);
    // Codes up to 4 let the next COMBINE statement be read; anything higher ends the
    // interpretation here.
    if (run->runCode > 4) return;
  }
}

}  // namespace

// Returns 0 or a run code, which combineStatements merges into the run. Weights and method options
// are allocated from pool and o merely points to them, so the pool must outlive the record.
int32_t procCombineOptions(const StatementRecord* s, HostPool* pool, HostExtensionObject* extension,
                           int32_t families, CombinationOptions* o) {
  // Zeroed first because the reads below name the fields' current values as their fallbacks: an
  // option that is not given must end at 0, not at the value of an earlier COMBINE.
  o->weightMethod = o->encompassTest = o->missingMode = o->stderrMode = o->tau = o->criterion = 0;
  o->encompassAlpha = kMissing;
  o->criterion = diagInteger(s, kDiagCombCriterion, o->criterion);
  o->weightMethod = diagInteger(s, kDiagCombMethod, o->weightMethod);
  if (diagGiven(s, kDiagCombEncompass)) {
    o->encompassTest = diagInteger(s, kDiagCombEncompass, 0);
    // ALPHA is read only beside ENCOMPASS and stays missing if not given there; on its own it is
    // answered with a message and left out.
    o->encompassAlpha = diagNumber(s, kDiagCombAlpha, kMissing);
  } else if (diagGiven(s, kDiagCombAlpha)) {
    hostMessageIssue(MSG761_DOES_NOT_ACT_DIAGNOSIS_IGNORED, diagPlace(s), "COMBINE ALPHA=",
                     "it is the level of the encompassing test, and no ENCOMPASS= is given");
  }
  o->missingMode = diagInteger(s, kDiagCombMissMode, o->missingMode);
  o->missPct = diagNumber(s, kDiagCombMissPct, kMissing);
  o->horizonMissPct = diagNumber(s, kDiagCombHorizonMissPct, kMissing);

  if (diagGiven(s, kDiagCombStderrMode)) {
    o->stderrMode = diagInteger(s, kDiagCombStderrMode, 0);
    if (o->stderrMode == 1 && diagGiven(s, kDiagCombTau)) {
      o->tau = diagInteger(s, kDiagCombTau, 0);
      // TAU has to be at least 3: a 2 is reported and set to 0, while a 3 is kept in the record.
      if (o->tau <= 2) {
        hostMessageIssue(MSG760_COMBINE_TAU_NOT_LARGER_THAN, diagPlace(s), o->tau, families);
        o->tau = 0;
      } else {
        // Written into the list as given; the engine's correlations take every fit period.
        hostMessageIssue(MSG761_DOES_NOT_ACT_DIAGNOSIS_IGNORED, diagPlace(s), "COMBINE TAU=",
                         "the forecasting engine estimates the correlations over every fit period");
      }
    }
  } else {
    if (diagGiven(s, kDiagCombTau))
      hostMessageIssue(MSG761_DOES_NOT_ACT_DIAGNOSIS_IGNORED, diagPlace(s), "COMBINE TAU=",
                       "it belongs to SEMODE=ESTCORR");
    o->stderrMode = 0;
    o->tau = 0;
  }

  int32_t count = diagListCount(s, kDiagCombWeights);
  if (count > 0) {
    // The number of weights has to match the families, so three families with two weights are
    // refused. This comes before the allocation, and a refused list leaves the record's weights
    // untouched.
    if (families == -1) {
      hostMessageIssue(MSG760_COMBINE_NO_MODEL_FAMILY_DIAGNOSED, diagPlace(s));
      return kRunStatementErrors;
    }
    if (families >= 1 && families != count) {
      hostMessageIssue(MSG760_COMBINE_MODEL_FAMILIES_DIAGNOSED_BUT, diagPlace(s), families, count);
      return kRunStatementErrors;
    }
    auto* weights = static_cast<double*>(hostPoolAlloc(pool, static_cast<int64_t>(count) * 8, kPoolFlagsWork4));
    if (!weights) {
      hostConditionReport(hostConditionPending());
      return kRunOutOfMemory;
    }
    // The copy gives the record its own array, so it no longer depends on the parsed statement.
    // The factor 8 is the size of one double and has to match the allocation above.
    std::memcpy(weights, statementSlot(s, kDiagCombWeights)->pointer, static_cast<size_t>(count) * 8);
    o->weightCount = count;
    o->weights = weights;
    auto* combine = reinterpret_cast<CombineExtension*>(extension);
    // An extension without a weight check counts as 0, which accepts the weights. An answer of 1
    // gives a message and goes on with them, a negative one refuses the statement.
    int32_t checked = combine && combine->checkWeights ? combine->checkWeights(combine, count, weights) : 0;
    if (checked == 1) {
      hostMessageIssue(MSG760_COMBINE_WEIGHTS_DO_NOT_SUM, diagPlace(s));
    } else if (checked < 0) {
      hostMessageIssue(MSG760_COMBINE_WEIGHTS_MUST_NONNEGATIVE_NUMBERS, diagPlace(s));
      return kRunStatementErrors;
    }
  }

  // methodOptions has no type of its own, so methodOptionsKind must be set with it to tell readers
  // what it points to: an AiccOptions, a LadOptions, or for the three methods that share a case a
  // single int32_t.
  switch (o->weightMethod) {
    case kWeightAicc: {
      auto* a = static_cast<AiccOptions*>(hostPoolAlloc(pool, sizeof(AiccOptions), kPoolFlagsZero));
      if (!a) {
        hostConditionReport(hostConditionPending());
        return kRunOutOfMemory;
      }
      a->select = diagInteger(s, kDiagCombAiccSelect, 0);
      // The value means something only beside a selection; without one it is set to missing, even
      // if it was written.
      a->value = diagGiven(s, kDiagCombAiccSelect) ? diagNumber(s, kDiagCombAiccValue, kMissing) : kMissing;
      a->lambda = diagNumber(s, kDiagCombAiccLambda, 1.0);
      o->methodOptions = a;
      o->methodOptionsKind = kMethodOptionsAicc;
      break;
    }
    case kWeightLad: {
      auto* l = static_cast<LadOptions*>(hostPoolAlloc(pool, sizeof(LadOptions), kPoolFlagsZero));
      if (!l) {
        hostConditionReport(hostConditionPending());
        return kRunOutOfMemory;
      }
      l->objType = diagInteger(s, kDiagCombObjType, 0);
      l->errType = diagInteger(s, kDiagCombErrType, 0);
      o->methodOptions = l;
      o->methodOptionsKind = kMethodOptionsLad;
      break;
    }
    case kWeightErls:
    case kWeightNrls:
    case kWeightNerls: {
      auto* h = static_cast<int32_t*>(hostPoolAlloc(pool, sizeof(int32_t), kPoolFlagsZero));
      if (!h) {
        hostConditionReport(hostConditionPending());
        return kRunOutOfMemory;
      }
      *h = diagInteger(s, kDiagCombHessian, 0);
      o->methodOptions = h;
      o->methodOptionsKind = kMethodOptionsNlp;
      break;
    }
    default:
      break;
  }

  // OLS and NRLS end with missing mode 1 whatever was asked. Only mode 2 contradicts that openly
  // and gets a message; a 0 is raised to 1 without one.
  if (o->weightMethod == kWeightOls || o->weightMethod == kWeightNrls) {
    if (o->missingMode == 2) hostMessageIssue(MSG760_COMBINE_MISSMODE_CANNOT_USED_METHOD, diagPlace(s), "RESCALE", o->weightMethod == kWeightOls ? "OLS" : "NRLS", "MISSING");
    o->missingMode = 1;
  }
  return 0;
}

void procStatementsInterpret(DiagRunState* run) {
  const StatementRecord* p = diagStatements();
  if (diagParseStatus() != 0 || !p) {
    run->runCode = kRunStatementErrors;
    return;
  }

  run->messageClassMask = classMask(p);
  run->messageLevelMask = levelMask(p);
  double limit = diagNumber(p, kDiagSlotMaxMessage, kInt32MaxDouble);
  // The limit is read as a double so that a number too large for int32_t can be compared before it
  // is converted: 1e12 becomes kInt32Max, and 50 stays 50.
  run->messageLimit = limit < kInt32MaxDouble ? static_cast<int32_t>(limit) : kInt32Max;

  run->variableCount = 0;
  run->adjustCount = 0;
  int32_t forecastTotal = 0;
  // Counting comes first because the arrays below are sized from it. FORECAST with two names,
  // INPUT with one, and ADJUST with one target and two variables give variableCount 5, adjustCount
  // 1 and forecastTotal 2.
  for (const StatementRecord* s = p->next; s; s = s->next) {
    if (diagStatementIs(s, "FORE")) {
      int32_t n = diagListCount(s, kDiagRoleVariables);
      run->variableCount += n;
      forecastTotal += n;
    } else if (diagStatementIs(s, "INPU")) {
      run->variableCount += diagListCount(s, kDiagRoleVariables);
    } else if (diagStatementIs(s, "ADJU")) {
      run->adjustCount += diagListCount(s, kDiagAdjustTarget);
      run->variableCount += diagListCount(s, kDiagAdjustVariables);
    }
  }
  // Input or adjustment variables alone are not enough for a step, hence the separate total.
  if (forecastTotal <= 0) {
    run->runCode = kRunStatementsRejected;
    diagIssue(run, MSG761_NO_FORECAST_VARIABLE_GIVEN_STEP, 1, diagPlace(p));
    return;
  }

  run->seriesRecords = allocateArray<VariableRecord>(run, run->variableCount);
  run->transform = allocateArray<TransformControl>(run, 1);
  run->arima = allocateArray<ArimaControl>(run, 1);
  run->stationarity = allocateArray<StationarityControl>(run, 1);
  run->ident = allocateArray<ArimaxIdentControl>(run, 1);
  run->idm = allocateArray<IdmOptions>(run, 1);
  run->intermittency = allocateArray<IntermittencySettings>(run, 1);
  run->smoothing = allocateArray<SmoothingOptions>(run, 1);
  run->variableSettings = allocateArray<VariableSettings>(run, run->variableCount);
  run->ucm = allocateArray<UcmRecord>(run, 1);
  run->adjustRecords = allocateArray<AdjustRecord>(run, run->adjustCount);
  // A pending host condition stands for a failure in any of the allocations above. adjustRecords
  // is left out of the null tests because it may rightly be null.
  if (int32_t pending = hostConditionPending(); pending != 0 || !run->seriesRecords || !run->ucm) {
    hostConditionReport(pending);
    run->runCode = runCodeOf(DiagSeriesStatus::kStopGroup);
    return;
  }

  ztsSetContext(&run->reader, run->runPool);
  if (ZTSIOImport(&run->reader, run->semantics) != ReaderStatus::kDone) {
    diagAtLeast(run, kRunErrorStop);
    return;
  }

  // These defaults must be in place before procOptionsApply, which comes right after them; set
  // later, they would wipe out what the user gave.
  run->sigLevel = 0.05;
  run->sigLevelGiven = 0;
  run->eventOrder = nullptr;
  run->eventOrderCount = 0;
  run->seasonalArLow = 0;
  run->seasonalArHigh = 2;
  run->seasonalMaLow = 0;
  run->seasonalMaHigh = 2;
  run->seasonalDiff = 0;
  run->outlierRule = 2;
  run->outlierCountBound = 2;
  run->outlierShareBound = 0.02;
  run->identOutlierSigLevel = 0.01;
  run->minImprovement = 0.001;
  run->selection[0] = 1;
  run->selection[1] = 1;
  run->selection[2] = 0;
  run->selection[3] = 0;

  procOptionsApply(run);
  if (run->runCode != 0) return;

  SeriesReader* reader = &run->reader;
  // The reader gets the BY and variable lists before procVariablesSetup and the series count after
  // it, so a variableCount changed by the set-up is the one it is told.
  if (ReaderStatus a = ztsCall<kOpSetLists>(reader, run->byCount, run->byList, run->variableCount, run->seriesRecords);
      a != ReaderStatus::kDone) {
    readerRefused(run, a);
    return;
  }
  procVariablesSetup(run);
  if (run->runCode != 0) return;
  if (ReaderStatus a = ztsCall<kOpSetSeriesCount>(reader, run->variableCount); a != ReaderStatus::kDone) {
    readerRefused(run, a);
    return;
  }

  // This switch turns on smoothing and ARIMA but not UCM, which needs its own switch below.
  // arimaSettings reads pairing later.
  if (diagSwitch(p, kDiagSwAllFamilies)) {
    run->arimaFlag = 1;
    run->esmWanted = 1;
    run->pairing = 1;
  } else {
    run->pairing = 0;
  }

  (void)idmOptionsDefault(run->idm);
  IntermittencySettings* im = run->intermittency;
  // Copies, not links: the level and the criterion must be final in run by now, since a later
  // change there would not reach this record or the smoothing one below.
  im->sigLevel = run->sigLevel;
  im->criterion = run->criterion;
  im->threshold = diagNumber(p, kDiagSlotIdmThreshold, 2.0);
  im->base = diagNumber(p, kDiagSlotIdmBase, kMissing);
  im->modelCode = diagInteger(p, kDiagSlotIdmMethod, 20);
  im->transform = diagInteger(p, kDiagSlotIdmTransform, 10);
  im->transformParameter = diagNumber(p, kDiagSlotIdmTransformParm, im->transform == 4 ? 1.0 : 0.0);

  if (diagSwitch(p, kDiagSwSmoothing)) run->esmWanted = 1;
  run->smoothing->selectionCode = diagInteger(p, kDiagSlotEsmMethod, 8);
  run->smoothing->sigLevel = run->sigLevel;
  run->smoothing->criterion = run->criterion;
  run->smoothing->extreme = run->extremeCount;

  if (diagSwitch(p, kDiagSwUcm)) {
    run->ucmWanted = 1;
    // With UCM but no ARIMA switch, the stationarity record gets its limits here. Below a season
    // length of 2 the seasonal bounds go to 0 first, and a seasonalDiff of 1 with them, so the
    // copies carry no seasonal terms.
    if (!diagSwitch(p, kDiagSwArima)) {
      if (run->seasonLength < 2) {
        run->seasonalArLow = run->seasonalArHigh = run->seasonalMaLow = run->seasonalMaHigh = 0;
        if (run->seasonalDiff == 1) run->seasonalDiff = 0;
      }
      StationarityControl* st = run->stationarity;
      st->seasonalArLow = run->seasonalArLow;
      st->seasonalArHigh = run->seasonalArHigh;
      st->seasonalMaLow = run->seasonalMaLow;
      st->seasonalMaHigh = run->seasonalMaHigh;
      st->runSigLevel = run->sigLevel;
      st->outlierRule = run->outlierRule;
      st->outlierCountBound = run->outlierCountBound;
      st->outlierShareBound = run->outlierShareBound;
      st->minImprovement = run->minImprovement;
      st->identOutlierSigLevel = run->identOutlierSigLevel;
      std::memcpy(st->selection, run->selection, sizeof st->selection);
    }
  }
  ucmSettings(run, p);
  if (!run->ucmWanted) run->ucm->status = -1;

  outlierSettings(run, p);

  // Runs after the families are switched on and before the transformation and ARIMA settings are
  // read; a nonzero code from it leaves those untouched.
  procDiagDefaults(run);
  if (run->runCode != 0) return;

  transformSettings(run, p);
  arimaSettings(run, p);
  if (run->arimaWanted) arimaRefusals(run, p);
  // Has to follow the family switches: familyCount reads them, and a family added afterwards would
  // make a correct list of weights look too long or too short.
  combineStatements(run, p);
}

}  // namespace qtx
