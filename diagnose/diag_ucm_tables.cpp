// The UCM tables of a series: the UCM group with UCMEventSelect and UCMInputSelect (the
// candidate events and inputs and which the model kept) and UCMSpec (one row per component asked for: whether the model has
// it and whether it is stochastic), and UCMSpec again as the best model.
#include <cstdio>
#include <cstring>

#include "calendar/event.h"
#include "diagnose/diag_internal.h"
#include "diagnose/diag_table_writer.h"
#include "diagnose/diag_ucm.h"
#include "numeric/basics.h"

namespace qtx {
using namespace dtab;
namespace {


// Turns the finished UCM outcome of one series into result tables and makes no modeling decision
// of its own. dtabUcmTables opens the group, prints the event and input selections, then the
// specification, and hands the hold-out statistic back; dtabUcmSpec also runs alone under the
// best-model title. Columns are bound to local buffers and t.row() prints what they hold at that
// moment, so each row's cells must be filled, or blanked, before the call. A run without an
// outcome prints nothing.
const DiagUcmOutcome* outcome(const DiagRunState* run) {
  return run->ucm ? static_cast<const DiagUcmOutcome*>(run->ucm->result) : nullptr;
}

const char* yesNo(bool on) { return on ? "YES" : "NO"; }

// The name of candidate k of the table (events: the series' requests in order), trimmed; its
// length.
int32_t candidateName(const DiagRunState* run, bool events, int32_t k, char* text) {
  const char* name = nullptr;
  int32_t length = 0;
  if (events) {
    const EventRequest* r = run->eventRequests;
    // Follows k links from the head; a list shorter than that ends at null, which leaves length 0
    // and a blank name.
    for (int32_t i = 0; r && i < k; ++i) r = r->next;
    if (r) name = r->name, length = r->nameLength;
  } else {
    // The inputs' records lie behind those of the forecast variables: with forecastCount 2,
    // candidate 0 is record 2.
    const Name32& n = run->seriesRecords[run->forecastCount + k].name;
    name = n.text, length = n.length;
  }
  // The clamp to 32 keeps the copy within the callers' 33-byte buffers, whatever length the record
  // holds.
  length = length < 0 ? 0 : length > 32 ? 32 : length;
  while (length > 0 && name[length - 1] == ' ') --length;
  // Blanked first, since memcpy writes only the name's bytes and no terminator.
  cell(text, 33, "");
  if (length > 0) std::memcpy(text, name, static_cast<size_t>(length));
  return length;
}

// UCMEventSelect or UCMInputSelect: the selected candidates, and at print level 2 every
// candidate with its status. Inputs show their transformation, differencing and delay, events
// their delay when DELAYEVENT= was given.
void selectTable(const DiagRunState* run, const DiagUcmOutcome& o, bool events) {
  const bool detail = run->printLevel == 2;
  const int32_t count = events ? o.eventCount : o.inputCount;
  const UcmRegressorCandidate* list = events ? o.events : o.inputs;
  // With nothing selected the table appears only at print level 2, where the rejected candidates
  // are listed too.
  if ((events ? o.selectedEvents : o.selectedInputs) < 1 && !detail) return;
  char variable[33], selected[10], transform[10], status[kStatusCell];
  int32_t width = 0;
  // The column needs its width when it is declared, so a first pass measures the longest trimmed
  // name, with the later row buffer as scratch.
  for (int32_t k = 0; k < count; ++k) width = numMaxInt(width, candidateName(run, events, k, variable));
  Table t(run, events ? "UCMEventSelect" : "UCMInputSelect", events ? 862 : 860);
  if (!t.ok()) return;
  double simple = 0, seasonal = 0, delay = 0;
  t.nameColumn("Variable", variable, width);
  t.textColumn("Selected", selected, 9);
  if (!events) {
    t.textColumn("Transform", transform, 9);
    t.numberColumn("SimpleDifferenceOrder", &simple, 2, 0);
    if (o.seasonLength > 1) t.numberColumn("SeasonalDifferenceOrder", &seasonal, 2, 0);
  }
  if (!events || run->delayEvent != -2) t.numberColumn("Delay", &delay, 5, 0);
  if (detail) t.textColumn("Status", status, kStatusCell);
  t.bind(events ? "UCMEventSelect" : "UCMInputSelect");
  for (int32_t k = 0; k < count; ++k) {
    const UcmRegressorCandidate& c = list[k];
    const bool chosen = c.mark == '1';
    if (!chosen && !detail) continue;
    candidateName(run, events, k, variable);
    keyword(xformKeyword, c.transform.code, transform, 9);
    simple = c.differenceOrder;
    seasonal = c.seasonalDifference;
    delay = c.delay;
    if (chosen) {
      cell(selected, 9, c.required == 1 ? "REQUIRED" : "YES");
      const DiagCellStatus code = cellStatusOf(c.status);
      // A kept candidate can still carry a nonzero status. For an input only -73 and -83 are told
      // and any other code reads OK; an event shows the text of whatever code it has.
      const char* text = events ? (c.status == 0 ? "OK" : diagStatusCellText(c.status))
                         : code == DiagCellStatus::kNotImproved   ? "Not Improved"
                         : code == DiagCellStatus::kInsignificant ? "Insignificant"
                                                                  : "OK";
      cell(status, kStatusCell, text);
    } else {
      cell(selected, 9, "NO");
      // Status 0 on a rejected candidate leaves the cell blank, as OK would read as kept.
      cell(status, kStatusCell, c.status == 0 ? "" : diagStatusCellText(c.status));
      // Dropped before its delay and differencing were settled.
      if (c.delay == -1) {
        cell(transform, 9, "");
        simple = seasonal = delay = kMissing;
      }
    }
    t.row();
  }
  t.finish();
}

}  // namespace

void dtabUcmSpec(DiagRunState* run, const VariableRecord* series, int32_t title) {
  const DiagUcmOutcome* op = outcome(run);
  if (!op) return;
  const DiagUcmOutcome& o = *op;
  const UcmComponentRequest& r = o.request;
  // Without a chosen model m is null, so the requested components are still listed, each with NO
  // under Selected.
  const UcmComponentSettings* m = o.status == 0 ? o.model : nullptr;
  SeriesName name(series);
  Table t(run, title == 815 ? "UCMSpec" : "BestModelSpec", title);
  if (!t.ok()) return;
  char transform[10], component[11], selected[7], stochastic[9], criterion[9], status[kStatusCell];
  double period = kMissing, seasonality = kMissing, statistic = kMissing;
  int32_t holdout = diagOutcome(run)->holdout;
  t.nameColumn("Variable", name.text, name.length);
  t.textColumn("Transform", transform, 10);
  t.textColumn("Component", component, 11);
  t.textColumn("Selected", selected, 7);
  t.textColumn("Stochastic", stochastic, 9);
  if (r.cycleCount != 0) t.numberColumn("Period", &period, 8, 84);
  if (r.seasonCount > 0) t.numberColumn("Seasonality", &seasonality, 4, 0);
  t.textColumn("Criterion", criterion, 9);
  t.numberColumn("Statistic", &statistic, 8, 84);
  if (holdout > 0) t.countColumn("HoldOutSample", &holdout, holdoutWidth(holdout));
  t.textColumn("Status", status, kStatusCell);
  t.bind("UCMSpec");

  // Set once and never blanked by the row lambda, so the criterion repeats on every row, unlike
  // transform, status and statistic.
  keyword(fitStatKeyword, run->criterion, criterion, 9);
  bool first = true;
  auto row = [&](const char* label, const char* sel, const char* sto) {
    // Facts about the whole model go on whichever row comes first: LEVEL, for example, when there
    // is no IRREGULAR row.
    if (first) {
      keyword(xformKeyword, o.transform.code, transform, 10);
      cell(status, kStatusCell,
           o.status == selectionCode(UcmSelectStatus::kNoMemory) ? "Lack of Memory"
           : o.status == 0                                       ? "OK"
                                                                 : "Modeling Error");
      statistic = o.status == 0 ? o.statistic : kMissing;
    } else {
      cell(transform, 10, "");
      cell(status, kStatusCell, "");
      statistic = kMissing;
    }
    first = false;
    cell(component, 11, label);
    cell(selected, 7, sel);
    cell(stochastic, 9, sto);
    t.row();
  };
  // Stochastic is the reverse of a fixed variance: present and fixed gives YES, NO; an absent
  // component gives NO and a blank.
  auto component3 = [&](const char* label, bool on, bool fixed) { row(label, yesNo(on), on ? yesNo(!fixed) : ""); };
  // The only component also listed when the model has it without a request.
  if (r.irregular || (m && m->irregularOn))
    component3("IRREGULAR", m && m->irregularOn, m && m->irregularFixedVariance == 1);
  if (r.level) component3("LEVEL", m && m->levelOn, m && m->levelFixedVariance == 1);
  if (r.slope) component3("SLOPE", m && m->slopeOn, m && m->slopeFixedVariance == 1);
  if (r.seasonCount > 0) {
    // Set for the SEASON row alone and reset after it, or the following rows would repeat the
    // season length.
    seasonality = o.seasonLength;
    const bool on = m && m->seasonCount > 0;
    component3("SEASON", on, on && m->seasons[0].fixedVariance == 1);
    seasonality = kMissing;
  }
  for (int32_t j = 0; j < r.cycleCount && j < 2; ++j) {
    // The model may keep fewer cycles than requested; the surplus ones get a null c and a NO row.
    const UcmCycleSpec* c = m && j < m->cycleCount ? &m->cycles[j] : nullptr;
    const double f = c ? c->frequency : kMissing;
    // The period is 2π over the frequency: 0.5236 gives about 12. A missing, non-finite or
    // practically zero frequency gives a missing period, and the next line then counts the cycle
    // as not selected.
    period = !numIsNonFinite(f) && f > kHalfEpsilon ? kTwoPi / f : kMissing;
    const bool on = !numIsMissing(period);
    component3(j == 0 ? "CYCLE1" : "CYCLE2", on, on && c->fixedVariance == 1);
  }
  // Clears the last cycle's period before the rows that have none.
  period = seasonality = kMissing;
  if (r.autoreg) component3("AUTOREG", m && m->arOn, m && m->arFixedVariance == 1);
  // Bypasses component3 because no variance is consulted here: lags in the model always show NO
  // under Stochastic.
  if (r.depLags) row("DEPLAG(1)", yesNo(m && m->depLagsOn), m && m->depLagsOn ? "NO" : "");
  // These rows put a count in the Selected column instead of YES or NO, with a negative count
  // shown as 0.
  auto countRow = [&](const char* label, int32_t selectedCount) {
    char count[12];
    std::snprintf(count, sizeof count, "%d", selectedCount > 0 ? selectedCount : 0);
    row(label, count, "");
  };
  if (o.eventCount != 0) countRow("EVENT", o.selectedEvents);
  if (o.inputCount != 0) countRow("INPUT", o.selectedInputs);
  t.finish();
}

void dtabUcmTables(DiagRunState* run, const VariableRecord* series, double* statistic) {
  *statistic = kMissing;
  const DiagUcmOutcome* o = outcome(run);
  WybObject* mgr = manager(run);
  if (!o || !mgr) return;
  WybAttrs a;
  a.object(kIdReturned, nullptr).str(kIdName, "UCM").boolean(kIdGroup435, false).msg(kIdLabel, kSet, 859);
  wybCall(mgr, kMethodGroupOpen, a);
  // The opened group comes back through the call's attributes and is held until its tables are
  // written, then released.
  WybObject* group = a.returned(kIdReturned);
  if (o->eventCount > 0) selectTable(run, *o, true);
  if (o->inputCount > 0) selectTable(run, *o, false);
  // Printed even when the step failed; its first row then tells the failure in the Status cell.
  dtabUcmSpec(run, series, 815);
  if (o->status == 0) *statistic = o->statistic;
  release(&group);
}

}  // namespace qtx
