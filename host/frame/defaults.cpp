// The diagnose defaults: which model families are diagnosed, and the ARIMA-side settings with
// their defaults, bounds and consistency rules.
#include <cstring>

#include "host/frame/diag_slots.h"
#include "diagnose/diag_state.h"
#include "host/frame/diag_parse.h"
#include "host/grammar/grammar_diag.h"
#include "host/services.h"

namespace qtx {
namespace {

// An order-bound pair: the options or the defaults; a nonzero lower bound is at most the upper.
void bounds(const StatementRecord* p, int lowSlot, int highSlot, int32_t lowDefault, int32_t highDefault,
            int32_t* low, int32_t* high) {
  *low = diagInteger(p, lowSlot, lowDefault);
  *high = diagInteger(p, highSlot, highDefault);
  // The lower bound gives way, not the upper: a given low of 7 against a default high of 5 becomes
  // 5 to 5. A low of 0 is left alone whatever the high is.
  if (*low != 0 && *high < *low) *low = *high;
}

// Ascending, each value once: the event-ordering numbers.
DiagStatus eventOrder(DiagRunState* run, const StatementRecord* p) {
  OptionSlot* slot = statementSlot(p, kDiagSlotEventOrder);
  int32_t n = slot && slot->given ? slot->list.count : 0;
  // The values are sorted where the parser stored them, so the slot's own list is reordered too.
  auto* values = n > 0 ? static_cast<double*>(slot->pointer) : nullptr;
  // A repeated-pass exchange sort, in place.
  for (bool swapped = true; swapped && n > 1;) {
    swapped = false;
    // Each pass carries the largest remaining value to the end: 3, 1, 2 becomes 1, 2, 3 in the
    // first pass, and a second pass without an exchange ends the loop.
    for (int32_t i = 0; i + 1 < n; ++i)
      if (values[i + 1] < values[i]) {
        double t = values[i];
        values[i] = values[i + 1];
        values[i + 1] = t;
        swapped = true;
      }
  }
  // Room for at least one entry is requested, so that an empty list also gets a pointer and null
  // means a failed allocation.
  auto* list = static_cast<int32_t*>(hostPoolAlloc(run->runPool, static_cast<int64_t>(n > 0 ? n : 1) * 4, kPoolFlagsWork4));
  if (!list) {
    hostConditionReport(hostConditionPending());
    run->runCode = runCodeOf(DiagSeriesStatus::kStopGroup);
    return DiagStatus::kNoMemory;
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t v = static_cast<int32_t>(values[i]);
    // In ascending order a repeat can only equal the last value kept, so one comparison suffices.
    // Fractions are cut first: 1, 2.5, 3, 3 is stored as 1, 2, 3.
    if (kept == 0 || v > list[kept - 1]) list[kept++] = v;
  }
  run->eventOrder = list;
  run->eventOrderCount = kept;
  return DiagStatus::kDone;
}

}  // namespace

// Reads the season length, the general significance level, the criterion and the wanted families
// from the run state, so these must be set before the call, and run->stationarity and run->ident
// must already point to their records. A failure shows only in run->runCode.
void procDiagDefaults(DiagRunState* run) {
  const StatementRecord* p = diagStatements();

  if (diagSwitch(p, kDiagSwArima)) run->arimaFlag = 1;
  // Once pairing or UCM is asked for, ARIMA runs only if its own switch was given; the fallback to
  // ARIMA and smoothing below is not reached.
  if (run->pairing || run->ucmWanted) {
    run->arimaWanted = run->arimaFlag;
  } else if (run->arimaFlag) {
    run->arimaWanted = 1;
  } else if (!run->esmWanted) {
    // A step that names no family diagnoses ARIMA and smoothing models.
    run->arimaFlag = run->esmWanted = run->pairing = run->arimaWanted = 1;
  }

  const bool seasonal = run->seasonLength >= 2;
  bounds(p, kDiagSlotSeasonArLow, kDiagSlotSeasonArHigh, 0, 2, &run->seasonalArLow, &run->seasonalArHigh);
  bounds(p, kDiagSlotSeasonMaLow, kDiagSlotSeasonMaHigh, 0, 2, &run->seasonalMaLow, &run->seasonalMaHigh);
  // Without a season of at least two periods, seasonal orders are zeroed even when the options
  // gave them.
  if (!seasonal) run->seasonalArLow = run->seasonalArHigh = run->seasonalMaLow = run->seasonalMaHigh = 0;

  // When only one of the two bounds is given, the other is opened wide so that it does not
  // interfere: 5 percent alone yields a share of 0.05 with a count of 32767, a count of 3 alone
  // yields a share of 1.0.
  bool bGiven = diagGiven(p, kDiagSlotTestOrder2);
  bool cGiven = diagGiven(p, kDiagSlotTestPct);
  int32_t b = diagInteger(p, kDiagSlotTestOrder2, -1);
  double c = cGiven ? diagNumber(p, kDiagSlotTestPct, 0) / 100.0 : 0.0;
  if (!bGiven && !cGiven) {
    b = 2;
    c = 0.02;
  } else if (!bGiven) {
    b = 32767;
  } else if (!cGiven) {
    c = 1.0;
  }
  // AR= is the outlier rule of the ARIMA identification (0 none, 1 every sound outlier, 2 and
  // above only improving ones). A 0 in any of AR=, SECOND= or ENTRYPCT= sets all three to 0:
  // the identification then searches no outliers.
  run->outlierRule = diagInteger(p, kDiagSlotTestOrder, 2);
  if (run->outlierRule == 0 || b == 0 || c == 0.0) {
    run->outlierRule = 0;
    b = 0;
    c = 0.0;
  }
  run->outlierCountBound = b;
  run->outlierShareBound = c;

  run->identOutlierSigLevelGiven = diagGiven(p, kDiagSlotTestSigLevel2) ? 1 : 0;
  if (run->identOutlierSigLevelGiven) {
    double v = diagNumber(p, kDiagSlotTestSigLevel2, run->sigLevel);
    run->identOutlierSigLevel = diagSigChecked(run, diagStatementOf("ARIM"), "ARIMAX ALPHA=", v, run->sigLevel);
  } else {
    // The step's general level is used only if it was given; otherwise this test has its own 0.01.
    run->identOutlierSigLevel = run->sigLevelGiven ? run->sigLevel : 0.01;
  }
  run->seasonalDiff = diagInteger(p, kDiagSlotSeasonDif, 0);
  // Only the value 1 depends on the season; other values pass unchanged.
  if (run->seasonalDiff == 1 && !seasonal) run->seasonalDiff = 0;
  // The option is a percentage, 5 becoming 0.05, while the default is taken over unscaled.
  run->minImprovement = diagGiven(p, kDiagSlotArimaMissPct) ? diagNumber(p, kDiagSlotArimaMissPct, 0) * 0.01 : run->minImprovementDefault;

  run->selection[0] = diagSwitch(p, kDiagSwSelect1) ? 1 : 0;
  run->selection[1] = diagSwitch(p, kDiagSwSelect2) ? 1 : 0;
  run->selection[2] = diagSwitch(p, kDiagSwSelect3) ? 1 : 0;
  const bool ordering = diagSwitch(p, kDiagSwEventOrder);
  run->eventOrder = nullptr;
  run->eventOrderCount = 0;
  if (ordering) {
    // The return leaves the settings below unset, so the caller has to test runCode, which
    // eventOrder has set, before using them.
    if (eventOrder(run, p) != DiagStatus::kDone) return;
  } else if (run->outlierRule != 0 && !run->selection[0] && !run->selection[1] && !run->selection[2]) {
    // With outliers searched and no selection switch given, the first two are turned on and the
    // third stays off.
    run->selection[0] = run->selection[1] = 1;
  }

  StationarityControl* st = run->stationarity;
  st->noOutlierRows = 0;
  st->keepDetails = diagSwitch(p, kDiagSwDiagByte) ? 1 : 0;
  bounds(p, kDiagSlotArLow, kDiagSlotArHigh, 0, 5, &st->arLow, &st->arHigh);
  bounds(p, kDiagSlotMaLow, kDiagSlotMaHigh, 0, 5, &st->maLow, &st->maHigh);
  // The defaults come from the two calls above, which must run first: upper bounds of 5 and 5 give
  // 5 to 10 here.
  bounds(p, kDiagSlotPerrorLow, kDiagSlotPerrorHigh, st->arHigh, st->arHigh + st->maHigh, &st->pairLow, &st->pairHigh);
  // The -1 does not reach the control, since without the option run->sigLevel is taken.
  double sig = diagNumber(p, kDiagSlotArimaSigLevel, -1.0);
  st->sigLevel = diagGiven(p, kDiagSlotArimaSigLevel)
                     ? diagSigChecked(run, diagStatementOf("ARIM"), "ARIMAX SIGLEVEL=", sig, run->sigLevel)
                     : run->sigLevel;
  st->identifyOrder = diagInteger(p, kDiagSlotIdentifyOrder, 0);
  st->prefilter = diagInteger(p, kDiagSlotPrefilter, 0);
  st->criterion = run->criterion;
  st->outlierRule = run->outlierRule;
  st->identOutlierSigLevel = run->identOutlierSigLevel;

  // The identification control repeats values of the stationarity control, so it is filled after
  // it and both work with the same levels and orders.
  ArimaxIdentControl* id = run->ident;
  id->criterion = run->criterion;
  id->identifyOrder = st->identifyOrder;
  id->sigLevel = st->sigLevel;
  id->identOutlierSigLevel = st->identOutlierSigLevel;
  id->outlierRule = run->outlierRule;
  id->prefilter = st->prefilter;
  bounds(p, kDiagSlotNumLow, kDiagSlotNumHigh, 0, 2, &id->numLow, &id->numHigh);
  bounds(p, kDiagSlotDenLow, kDiagSlotDenHigh, 0, 2, &id->denLow, &id->denHigh);
  run->arimaSelector = diagInteger(p, kDiagSlotIdentify, 0);
  id->modelSelector = run->arimaSelector;

  OutlierControl& o = run->outliers;
  if (diagSwitch(p, kDiagSwDetect)) {
    if (diagGiven(p, kDiagSlotDetectSigLevel)) {
      const double v = diagNumber(p, kDiagSlotDetectSigLevel, 0.4);
      // An unusable level is replaced by its clamped value here, not by the step's general level
      // as for the other options.
      o.detectSigLevel = diagSigChecked(run, diagStatementOf("ARIM"), "DETECT=(SIGLEVEL=)", v, diagSigClamp(v));
    }
    else o.detectSigLevel = run->sigLevelGiven ? run->sigLevel : 0.4;
    int32_t sum = (diagSwitch(p, kDiagSwDetect2) ? 2 : 0) + (diagSwitch(p, kDiagSwDetect3) ? 3 : 0) +
                  (diagSwitch(p, kDiagSwDetect4) ? 4 : 0);
    // The weights 2, 3 and 4 make the sum name the choice: 5 is the first two, 6 the first and
    // third, 7 the last two. No switch (0), all three (9) or the force switch gives mode 1.
    o.detectMode = (sum >= 2 && sum <= 7 && !diagSwitch(p, kDiagSwDetectForce)) ? sum : 1;
    int32_t r = diagInteger(p, kDiagSlotDetectFilter, 1);
    int32_t s = diagInteger(p, kDiagSlotDetectFactor, 0);
    // Filter and factor fold into one number from 1 to 6. The defaults 1 and 0 give kind 1; filter
    // 2 with factor 3 gives kind 4.
    if (r == 1) o.detectKind = s == 3 ? 2 : 1;
    else if (r == 2) o.detectKind = s == 3 ? 4 : 3;
    else o.detectKind = s == 2 ? 6 : 5;
  } else {
    o.detectMode = 0;
  }
}

}  // namespace qtx
