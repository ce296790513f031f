// The printed output of the diagnosis: the output manager and title of the step, the output
// group and the VariableInfo facts of each series, and the tables of a diagnosed series
// (IDMSpec for an intermittent series; ESMSpec and the best model otherwise). Every table goes
// through the host's output objects, called by method number; a failing call goes to
// wybCheckStatus, which stops the step unless the failure is benign.
#include <cstdio>
#include <cstring>

#include "diagnose/diag_internal.h"
#include "diagnose/diag_table_writer.h"
#include "diagnose/diag_ucm.h"
#include "host/services.h"
#include "host/util/lookup.h"
#include "host/wyb.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/transform.h"
#include "spec/esm_spec.h"
#include "message_refs.h"

namespace qtx {
namespace {

using namespace dtab;

WybObject* g_loader = nullptr;
WybObject* g_group = nullptr;  // the open variable group

const char* diagStatusText(DiagCellStatus code) {
  using S = DiagCellStatus;
  switch (code) {
    case S::kNoMemory: return "Lack of Memory";
    case S::kNotEnoughData: return "Not Enough Data";
    case S::kExtremeValue: case S::kCandidateExtremeValue: return "Extreme Value";
    case S::kSmallVariance: case S::kNoVariance: return "Small Variance";
    case S::kAllMissing: return "All Missing Obs";
    case S::kSingularity: return "Singularity";
    case S::kNonPositive: return "Non Positive Obs";
    case S::kNoStartValues: case S::kModelingError: return "Modeling Error";
    case S::kNotCausal: return "Not Causal";
    case S::kCollinearity: return "Collinearity";
    case S::kNotImproved: return "Not Improved";
    case S::kNotOneOfBest: return "Not One of Best";
    case S::kUnstableModel: return "Unstable Model";
    case S::kMayNotConverge: return "May Not Converge";
    case S::kNotFound: return "Not Found";
    case S::kAllSameValues: return "All Same Values";
    case S::kInsignificant: return "Insignificant";
    case S::kIncorrectSign: return "Incorrect Sign";
    case S::kXModelFailed: return "X Model Failed";
    case S::kYModelFailed: return "Y Model Failed";
    case S::kManyMissing: return "Many Missing Obs";
    case S::kImproperValue: return "Improper Value";
    case S::kBadArgument: return "Bad Arguments";
    default: return "";
  }
}

// Text of a smoothing or intermittent demand step status; kNotTransformed has its own text in
// IDMSpec only.
const char* smoothingStatusText(DiagStepStatus code, bool idm) {
  switch (code) {
    case DiagStepStatus::kNoMemory: return "Lack of Memory";
    case DiagStepStatus::kNotEnoughData: return "Not Enough Data";
    case DiagStepStatus::kExtremeValue: return "Extreme Value";
    case DiagStepStatus::kNoDemand: return "No Demand";
    case DiagStepStatus::kNotTransformed: return idm ? "Negative Demand" : "Not Fitted Model";
    case DiagStepStatus::kTransformFailed: return "Error Transform";
    case DiagStepStatus::kNotSelected: return "Not Selected";
    case DiagStepStatus::kNotInitialized: return "Not Initialized";
    case DiagStepStatus::kNotPredicted: return "Not Predicted";
    case DiagStepStatus::kBadArgument: return "Bad Arguments";
    default: return code < DiagStepStatus::kDone ? "Not Fitted Model" : "";
  }
}

const char* modelName(int32_t code) {
  switch (code) {
    case kEsmNone: return "NONE";
    case kEsmSimple: return "SIMPLE";
    case kEsmLinear: return "LINEAR";
    case kEsmDampTrend: return "DAMPTREND";
    case kEsmDouble: return "DOUBLE";
    case kEsmSeasonal: return "SEASONAL";
    case kEsmAddWinters: return "ADDWINTERS";
    case kEsmWinters: return "WINTERS";
    case kEsmBest: return "BEST";
    case kEsmBestN: return "BESTN";
    case kEsmBestS: return "BESTS";
    case kEsmIdm: return "CROSTON";
    case kEsmBestAll: return "BESTALL";
    default: return "UNKNOWN";
  }
}


void idmSpecTable(const DiagRunState* run, const VariableRecord* series) {
  const DiagSeriesOutcome* out = diagOutcome(run);
  const IdmOptions* spec = &run->specRecord;
  SeriesName name(series);
  Table t(run, "IDMSpec", 824);
  if (!t.ok()) return;
  char status[kStatusCell], demand[10], transform[10], model[12], component[10], criterion[9];
  double statistic = kMissing;
  t.nameColumn("Variable", name.text, name.length);
  const bool failed = out->idmStatus < DiagStepStatus::kDone;
  if (failed) {
    t.textColumn("Status", status, kStatusCell);
  } else {
    t.textColumn("DemandModel", demand, 10);
    t.textColumn("Transform", transform, 10);
    t.textColumn("SelectedModel", model, 12);
    t.textColumn("Component", component, 10);
    t.textColumn("Criterion", criterion, 9);
    t.numberColumn("Statistic", &statistic, 8, 84);
  }
  t.bind("IDMSpec");
  if (failed) {
    cell(status, kStatusCell, smoothingStatusText(out->idmStatus, true));
    t.row();
    t.finish();
    return;
  }
  // The parts follow the method asked for: under BEST both methods' parts and statistics show.
  const int32_t method = run->intermittency ? run->intermittency->modelCode : spec->method;
  keyword(fitStatKeyword, spec->intervalSpec.selectionCode, criterion, 9);
  struct Part {
    const char* label;
    const EsmSpecRecord* slot;
    double statistic;
    bool shown;
  } parts[] = {
      {"INTERVAL", &spec->intervalSpec, out->idmStatistics[0], method != kIdmAdem},
      {"SIZE", &spec->sizeSpec, kMissing, method != kIdmAdem},
      {"AVERAGE", &spec->averageDemandSpec, out->idmStatistics[1], method != kIdmCroston},
  };
  for (const Part& p : parts) {
    if (!p.shown) continue;
    if (method == kIdmAdem && p.slot == &spec->averageDemandSpec)
      keyword(fitStatKeyword, spec->averageDemandSpec.selectionCode, criterion, 9);
    const int32_t rows = p.slot->modelCode == kEsmDampTrend ? 3 : p.slot->modelCode == kEsmLinear ? 2 : 1;
    const char* components[] = {"LEVEL", "TREND", "DAMP"};
    for (int32_t r = 0; r < rows; ++r) {
      cell(demand, 10, r == 0 ? p.label : "");
      if (r == 0) keyword(xformKeyword, p.slot->transform, transform, 10);
      else cell(transform, 10, "");
      cell(model, 12, r == 0 ? modelName(p.slot->modelCode) : "");
      cell(component, 10, components[r]);
      statistic = r == 0 ? p.statistic : kMissing;
      t.row();
    }
  }
  t.finish();
}

void esmSpecTable(const DiagRunState* run, const VariableRecord* series, int32_t title) {
  const DiagSeriesOutcome* out = diagOutcome(run);
  const EsmSpecRecord* slot = &run->specRecord.sizeSpec;
  SeriesName name(series);
  Table t(run, title == 822 ? "ESMSpec" : "BestModelSpec", title);
  if (!t.ok()) return;
  char status[kStatusCell], transform[10], model[12], component[10], criterion[9];
  double statistic = kMissing;
  int32_t holdout = out->holdout;
  t.nameColumn("Variable", name.text, name.length);
  const bool failed = out->idmStatus < DiagStepStatus::kDone || out->esmChosen == 0;
  if (failed) {
    t.textColumn("Status", status, kStatusCell);
  } else {
    t.textColumn("Transform", transform, 10);
    t.textColumn("SelectedModel", model, 12);
    t.textColumn("Component", component, 10);
    t.textColumn("Criterion", criterion, 9);
    t.numberColumn("Statistic", &statistic, 8, 84);
    if (holdout >= 1) t.countColumn("HoldOutSample", &holdout, holdoutWidth(holdout));
  }
  t.bind("ESMSpec");
  if (failed) {
    cell(status, kStatusCell, smoothingStatusText(out->idmStatus < DiagStepStatus::kDone ? out->idmStatus : DiagStepStatus::kNotSelected, false));
    t.row();
    t.finish();
    return;
  }
  const int32_t code = slot->modelCode;
  int32_t rows = 1;
  if (code == kEsmLinear || code == kEsmSeasonal) rows = 2;
  else if (code == kEsmDampTrend || code == kEsmAddWinters || code == kEsmWinters) rows = 3;
  keyword(fitStatKeyword, run->specRecord.selectionCode, criterion, 9);
  for (int32_t r = 0; r < rows; ++r) {
    if (r == 0) keyword(xformKeyword, slot->transform, transform, 10);
    else cell(transform, 10, "");
    cell(model, 12, r == 0 ? modelName(code) : "");
    const char* c = "LEVEL";
    if (r == 1) c = code == kEsmSeasonal ? "SEASONAL" : "TREND";
    if (r == 2) c = code == kEsmDampTrend ? "DAMP" : "SEASONAL";
    cell(component, 10, c);
    statistic = r == 0 ? out->esmStatistic : kMissing;
    t.row();
  }
  t.finish();
}

// The status code whose text tells why the ARIMA step found no model.
DiagCellStatus arimaFailureCode(DiagArimaStatus status) {
  switch (status) {
    case DiagArimaStatus::kTooFew: return DiagCellStatus::kNotEnoughData;
    case DiagArimaStatus::kNoVariation: return DiagCellStatus::kAllSameValues;
    default: return DiagCellStatus::kModelingError;
  }
}

// One row of an ARIMA model specification table.
struct SpecRow {
  int32_t p, q, seasonalP, seasonalQ, d, seasonalD, noIntercept, transformCode;
  double statistic;
  int32_t outliers, inputs, events;
  bool regressorColumns;  // the Event and Input columns
  DiagCellStatus status;  // kOk reads "OK"
};

// The model as it stands: with its regressors and outliers, the status of its last fit.
SpecRow standingRow(const DiagArimaModel& m, bool regressorColumns) {
  SpecRow r{m.p, m.q, m.seasonalP, m.seasonalQ, m.d, m.seasonalD, m.noIntercept, m.transformCode, m.statistic,
            m.outlierCount, m.inputsKept, m.eventsKept, regressorColumns, DiagCellStatus::kOk};
  r.status = !m.found ? arimaFailureCode(m.status)
                      : diagArimaFlagStatus(m.outlierCount > 0 ? m.outlierFailureFlags : m.failureFlags);
  return r;
}

// The orders as the identification found them, before any outlier or regressor.
SpecRow identifiedRow(const DiagArimaModel& m) {
  SpecRow r = standingRow(m, false);
  r.outliers = r.inputs = r.events = 0;
  if (m.found) {
    r.p = m.identifiedP;
    r.q = m.identifiedQ;
    r.seasonalD = m.identifiedSeasonalD;
    r.statistic = m.identifiedStatistic;
    r.status = diagArimaFlagStatus(m.failureFlags);
  }
  return r;
}

// The one-row table of an ARIMA model: ARIMASpec (title 881), BestModelSpec (814), or
// FinalARIMASpec (the others).
void arimaSpecTable(const DiagRunState* run, const VariableRecord* series, int32_t title, const SpecRow& m) {
  const DiagSeriesOutcome* out = diagOutcome(run);
  SeriesName name(series);
  Table t(run, title == 814 ? "BestModelSpec" : title == 881 ? "ARIMASpec" : "FinalARIMASpec", title);
  if (!t.ok()) return;
  char transform[10], constant[7], criterion[9], status[kStatusCell];
  int32_t p = m.p, d = m.d, q = m.q, sp = m.seasonalP, sd = m.seasonalD, sq = m.seasonalQ;
  int32_t season = out->workingSeason, outliers = m.outliers, holdout = out->holdout;
  double statistic = m.statistic;
  t.nameColumn("Variable", name.text, name.length);
  t.textColumn("Transform", transform, 10);
  t.textColumn("Constant", constant, 7);
  t.intColumn("SimpleAROrder", &p, "2.0");
  t.intColumn("SimpleDifferenceOrder", &d, "2.0");
  t.intColumn("SimpleMAOrder", &q, "2.0");
  if (season > 1) {
    t.intColumn("SeasonalAROrder", &sp, "2.0");
    t.intColumn("SeasonalDifferenceOrder", &sd, "2.0");
    t.intColumn("SeasonalMAOrder", &sq, "2.0");
    t.intColumn("Seasonality", &season, "4.0");
  }
  int32_t events = m.events, inputs = m.inputs;
  if (m.regressorColumns && run->eventRequestCount > 0) t.intColumn("Event", &events, "4.0");
  if (m.regressorColumns && run->inputCount > 0) t.intColumn("Input", &inputs, "4.0");
  if (outliers > 0) t.intColumn("Outlier", &outliers, "4.0");
  t.textColumn("Criterion", criterion, 9);
  t.numberColumn("Statistic", &statistic, 8, 84);
  if (holdout > 0) t.countColumn("HoldOutSample", &holdout, holdoutWidth(holdout));
  t.textColumn("Status", status, kStatusCell);
  t.bind("ARIMASpec");
  keyword(xformKeyword, m.transformCode, transform, 10);
  cell(constant, 7, m.noIntercept == 1 ? "NO" : m.noIntercept == 0 ? "YES" : "Error");
  keyword(fitStatKeyword, run->criterion, criterion, 9);
  cell(status, kStatusCell, m.status == DiagCellStatus::kOk ? "OK" : diagStatusText(m.status));
  t.row();
  t.finish();
}

// The title of a model with regressors, by the events and inputs the series has (whether or
// not the model kept them) and the outliers the model has: 883 to 888, the final model's 893
// to 898.
int32_t arimaxTitle(const DiagRunState* run, const DiagArimaModel& m, bool final) {
  const bool events = run->eventRequestCount > 0, inputs = run->inputCount > 0;
  const int32_t kind = inputs && events ? 2 : inputs ? 0 : 1;
  return 883 + kind + (m.outlierCount > 0 ? 3 : 0) + (final ? 10 : 0);
}

// Text of a unit-root decision: "YES" a root kept, "NO" rejected, blank not tested.
void decisionCell(char* out, int32_t flag) {
  cell(out, 6, flag == 1 ? "YES" : flag == 0 ? "NO" : flag == -1 ? "" : "Error");
}

// DFTestSummary (title 837) and SeasonDFTestSummary (the other titles): one row of what the
// test decided by each regression. A failed test shows its status and no decisions; the
// other statuses are not failures (a root kept, a reset) and show none.
void dfSummaryTable(const DiagRunState* run, const VariableRecord* series, const DiagUnitRootTest& test, int32_t title,
                    int32_t season) {
  if (!test.shown) return;
  int32_t status = test.status;
  // The tests' failures are told by the cells' codes, out of memory to singular, and bad
  // arguments; their other statuses (a root kept, a reset) are not failures.
  const DiagCellStatus code = cellStatusOf(status);
  const bool failed = (code <= DiagCellStatus::kNoMemory && code >= DiagCellStatus::kSingularity) ||
                      code == DiagCellStatus::kBadArgument;
  if (!failed) status = 0;
  SeriesName name(series);
  Table t(run, title == 837 ? "DFTestSummary" : "SeasonDFTestSummary", title);
  if (!t.ok()) return;
  char zero[6], mean[6], trend[6], statusText[kStatusCell];
  int32_t seasonality = season;
  t.nameColumn("Variable", name.text, name.length);
  t.intColumn("Seasonality", &seasonality, "4.0");
  t.textColumn("ZeroMean", zero, 6);
  t.textColumn("Mean", mean, 6);
  t.textColumn("Trend", trend, 6);
  if (status != 0) t.textColumn("Status", statusText, kStatusCell);
  t.bind("DFTestSummary", "dlag", season);
  decisionCell(zero, -1);
  decisionCell(mean, -1);
  decisionCell(trend, -1);
  cell(statusText, kStatusCell, failed ? diagStatusText(cellStatusOf(status)) : "");
  if (!failed) {
    decisionCell(mean, test.singleMean);
    if (title == 837 || title == 838) decisionCell(zero, test.zeroMean);
    if (title == 837) decisionCell(trend, test.trend);
  }
  t.row();
  t.finish();
}

// JointTestSummary: whether both roots stay, by the zero-mean and single-mean regressions; the
// Seasonality cell names the two lags ("1, 12"; "1, 1" for two simple roots).
void jointSummaryTable(const DiagRunState* run, const VariableRecord* series, const DiagUnitRoots& r, bool final) {
  if (!r.joint.shown || r.jointKind == 0) return;
  const int32_t status = r.joint.status;
  SeriesName name(series);
  Table t(run, "JointTestSummary", final ? 843 : 850);
  if (!t.ok()) return;
  char lags[8], zero[6], mean[6], trend[6], statusText[kStatusCell];
  t.nameColumn("Variable", name.text, name.length);
  t.textColumn("Seasonality", lags, 8);
  t.textColumn("ZeroMean", zero, 6);
  t.textColumn("Mean", mean, 6);
  t.textColumn("Trend", trend, 6);
  if (status != 0) t.textColumn("Status", statusText, kStatusCell);
  t.bind("JointTestSummary");
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", r.jointLag);
  digits[4] = '\0';  // at most four places
  cell(lags, 8, "1,");
  std::memcpy(lags + 3, digits, std::strlen(digits));
  decisionCell(zero, -1);
  decisionCell(mean, -1);
  decisionCell(trend, -1);
  cell(statusText, kStatusCell, status < 0 ? diagStatusText(cellStatusOf(status)) : "OK");
  if (status >= 0) {
    if (r.jointKind == 2) {
      decisionCell(zero, r.joint.zeroMean);
      decisionCell(mean, r.joint.singleMean);
    } else {
      decisionCell(mean, r.joint.singleMean);
      if (r.jointLag < 13) decisionCell(zero, r.joint.zeroMean);
    }
  }
  t.row();
  t.finish();
}

// The summaries of one set of unit-root tests: the series' own (titles 837 to 839 and 850) or
// the final model's (840 to 843).
void unitRootSummaries(const DiagRunState* run, const VariableRecord* series, const DiagUnitRoots& r, bool final) {
  const int32_t shift = final ? 3 : 0;
  switch (r.testSet) {
    case 1: {
      dfSummaryTable(run, series, r.simple, 837 + shift, 1);
      if (r.season > 1) {
        // Above a season of 12 the seasonality check stands in for the test: no zero-mean form.
        DiagUnitRootTest seasonal = r.seasonal;
        if (r.season > 12) seasonal.zeroMean = -1;
        dfSummaryTable(run, series, seasonal, (r.season > 12 ? 839 : 838) + shift, r.season);
      }
      jointSummaryTable(run, series, r, final);
      break;
    }
    case 2: dfSummaryTable(run, series, r.simple, 837 + shift, 1); break;
    case 3: dfSummaryTable(run, series, r.seasonal, 838 + shift, r.season); break;
    default: break;
  }
}

WybObject* openGroup(const DiagRunState* run, const char* name, int32_t label) {
  WybAttrs a;
  a.object(kIdReturned, nullptr).str(kIdName, name).boolean(kIdGroup435, false).msg(kIdLabel, kSet, label);
  wybCall(manager(run), kMethodGroupOpen, a);
  return a.returned(kIdReturned);
}

// OutlierInfo: the outliers of an ARIMA model, by type, observation number (from the start of
// the whole series), date when the series has one, and their chi-square test.
void outlierInfoTable(const DiagRunState* run, const VariableRecord* series, SeriesReader* reader,
                      const DiagArimaModel& m, bool final) {
  if (m.outlierCount <= 0 || !m.outlierTime) return;
  const DiagSeriesOutcome* out = diagOutcome(run);
  // The type cell is as wide as the longest temporary change needs.
  int32_t w = 1;
  for (int32_t k = 0; k < m.outlierCount; ++k)
    if (m.outlierType && m.outlierType[k] != 1 && m.outlierType[k] != 2 && m.outlierLength)
      w = numMaxInt(w, holdoutWidth(m.outlierLength[k]));
  const int32_t typeLength = w + 5 < 32 ? w + 5 : 32;
  const bool dated = reader && ztsHasIdVariable(reader) == 1 && run->interval.code > 1;
  SeriesName name(series);
  Table t(run, "OutlierInfo", final ? 874 : 871);
  if (!t.ok()) return;
  char type[33], format[33] = "";
  int32_t obs = 0;
  double time = kMissing, chiSquare = 0, pValue = 0;
  t.nameColumn("Variable", name.text, name.length);
  t.textColumn("Type", type, typeLength + 1);
  t.intColumn("Obs", &obs, "5.0");
  if (dated) {
    const int32_t n = reader->idFormatName.length > 32 ? 32 : reader->idFormatName.length;
    std::memcpy(format, reader->idFormatName.text, static_cast<size_t>(n));
    format[n] = '\0';
    WybAttrs a;
    a.str(kIdName, "Time").buffer(kIdBuffer, &time).i32(kIdWidth, reader->idFormatWidth).cstr(kIdFormat, format)
        .i32(kIdKind, kKindDouble);
    t.column(a);
  }
  {
    WybAttrs a, b;
    a.str(kIdName, "ChiSq").i32(kIdKind, kKindDouble).buffer(kIdBuffer, &chiSquare);
    t.column(a);
    b.str(kIdName, "ProbChiSq").i32(kIdKind, kKindDouble).buffer(kIdBuffer, &pValue).cstr(kIdFormat, "PVALUE6.");
    t.column(b);
  }
  t.bind("OutlierInfo");
  const double first = dated ? ztsFirstDate(reader) : kMissing;
  for (int32_t k = 0; k < m.outlierCount; ++k) {
    const uint8_t kind = m.outlierType ? m.outlierType[k] : 1;
    char text[64];
    const int32_t n = diagOutlierTypeText(kind, m.outlierLength ? m.outlierLength[k] : 0, text);
    text[n < typeLength ? n : typeLength] = '\0';
    cell(type, typeLength + 1, text);
    obs = out->start + 1 + m.outlierTime[k];
    // Dated where the reader puts the series' periods (ALIGN=), as its first and last dates are.
    if (dated) time = zintnxAlign(&run->interval, first, obs - 1, ztsAlign(reader), nullptr);
    chiSquare = m.outlierChiSquare ? m.outlierChiSquare[k] : kMissing;
    pValue = m.outlierPValue ? m.outlierPValue[k] : kMissing;
    t.row();
  }
  t.finish();
}

// ARIMAInputSelect and ARIMAEventSelect: the kept candidates, and at print level 2 every
// candidate with its status. A candidate dropped before its transfer function was known shows
// no orders.
void arimaSelectTable(const DiagRunState* run, bool inputs, const DiagArimaModel& m, bool final) {
  const DiagSeriesOutcome* out = diagOutcome(run);
  const DiagRegressor* rows = inputs ? m.inputs : m.events;
  const int32_t count = inputs ? m.inputCount : m.eventCount;
  const int32_t kept = inputs ? m.inputsKept : m.eventsKept;
  const bool detail = run->printLevel == 2;
  if (!rows || count < 1 || (kept < 1 && !detail)) return;
  auto nameOf = [&](int32_t k, char* text) { return diagRegressorName(run, inputs, k, text); };
  int32_t width = 0;
  char variable[33];
  for (int32_t k = 0; k < count; ++k) width = numMaxInt(width, nameOf(k, variable));
  Table t(run, inputs ? "ARIMAInputSelect" : "ARIMAEventSelect", (inputs ? 870 : 872) + (final ? 3 : 0));
  if (!t.ok()) return;
  char selected[10], transform[10], status[kStatusCell];
  double simple = 0, seasonal = 0, delay = 0, numerator = 0, denominator = 0;
  const bool seasonalColumn = out->workingSeason > 1;
  t.nameColumn("Variable", variable, width);
  t.textColumn("Selected", selected, 9);
  if (inputs) t.textColumn("Transform", transform, 9);
  t.numberColumn("SimpleDifferenceOrder", &simple, 2, 0);
  if (seasonalColumn) t.numberColumn("SeasonalDifferenceOrder", &seasonal, 2, 0);
  if (inputs || run->delayEvent != -2) t.numberColumn("Delay", &delay, 5, 0);
  if (inputs) {
    t.numberColumn("Numerator", &numerator, 9, 0);
    t.numberColumn("Denominator", &denominator, 11, 0);
  }
  if (detail) t.textColumn("Status", status, kStatusCell);
  t.bind(inputs ? "ARIMAInputSelect" : "ARIMAEventSelect");
  for (int32_t k = 0; k < count; ++k) {
    const DiagRegressor& r = rows[k];
    const bool chosen = r.selected == '1';
    if (!chosen && !detail) continue;
    nameOf(k, variable);
    keyword(xformKeyword, r.transformCode, transform, 9);
    simple = r.d;
    seasonal = r.seasonalD;
    delay = r.delay;
    numerator = r.numeratorOrder;
    denominator = r.denominatorOrder;
    if (chosen) {
      cell(selected, 9, r.required == 1 ? "REQUIRED" : "YES");
      cell(status, kStatusCell,
           r.status == DiagCellStatus::kNotImproved     ? "Not Improved"
           : r.status == DiagCellStatus::kInsignificant ? "Insignificant"
                                                        : "OK");
    } else {
      cell(selected, 9, "NO");
      cell(status, kStatusCell, r.status == DiagCellStatus::kOk ? "" : diagStatusText(r.status));
      // Dropped before its differencing and transfer function were settled.
      if ((inputs && r.delay == -1) || (!inputs && r.status == DiagCellStatus::kCollinearity)) {
        if (inputs) cell(transform, 9, "");
        simple = seasonal = delay = numerator = denominator = kMissing;
      }
    }
    t.row();
  }
  t.finish();
}

// The transformation decided for every family, with the status of the choice when it failed.
void transformTable(const DiagRunState* run, const VariableRecord* series) {
  const DiagSeriesOutcome* out = diagOutcome(run);
  SeriesName name(series);
  Table t(run, "Transform", 825);
  if (!t.ok()) return;
  char transform[10], status[kStatusCell];
  t.nameColumn("Variable", name.text, name.length);
  t.textColumn("Transform", transform, 10);
  if (out->arimaStatus != DiagCellStatus::kOk) t.textColumn("Status", status, kStatusCell);
  t.bind("Transform");
  keyword(xformKeyword, out->arimaStatus == DiagCellStatus::kOk ? out->chosenTransform : 0, transform, 10);
  cell(status, kStatusCell, diagStatusText(out->arimaStatus));
  t.row();
  t.finish();
}

}  // namespace

const char* diagStatusCellText(int32_t code) { return diagStatusText(cellStatusOf(code)); }

int32_t diagOutlierTypeText(int32_t kind, int32_t length, char text[64]) {
  const int32_t n = kind == 1   ? hostMessageTextGet(text, 64, MSG761_AO)
                    : kind == 2 ? hostMessageTextGet(text, 64, MSG761_LS)
                                : hostMessageTextGet(text, 64, MSG761_TLS, length);
  const int32_t used = n > 0 ? (n < 63 ? n : 63) : 0;
  text[used] = '\0';
  return used;
}

// The names in candidate order: inputs from the series records, events from the request list.
int32_t diagRegressorName(const DiagRunState* run, bool inputs, int32_t k, char text[33]) {
  cell(text, 33, "");
  if (inputs) {
    const Name32& n = run->seriesRecords[run->forecastCount + k].name;
    std::memcpy(text, n.text, static_cast<size_t>(n.length > 32 ? 32 : n.length));
    return n.length > 32 ? 32 : n.length;
  }
  const EventRequest* r = run->eventRequests;
  for (int32_t j = 0; r && j < k; ++j) r = r->next;
  if (!r) return 0;
  int32_t length = r->nameLength > 32 ? 32 : r->nameLength;
  while (length > 0 && r->name[length - 1] == ' ') --length;
  std::memcpy(text, r->name, static_cast<size_t>(length));
  return length;
}

int32_t diagBestModel(const double statistics[kDiagFamilyCount], const int32_t ran[kDiagFamilyCount],
                      const int32_t succeeded[kDiagFamilyCount], int32_t criterion) {
  int32_t ranCount = 0, okCount = 0;
  for (int32_t f = 0; f < kDiagFamilyCount; ++f) {
    ranCount += ran[f] ? 1 : 0;
    okCount += ran[f] && succeeded[f] ? 1 : 0;
  }
  if (ranCount < 2 || okCount < 1) return -1;
  // Only a family that ran, succeeded and has a statistic can be the best; the criterion
  // says which way is better, and a tie keeps the earlier family.
  int32_t best = -1;
  for (int32_t f = 0; f < kDiagFamilyCount; ++f) {
    if (!ran[f] || !succeeded[f] || numIsMissing(statistics[f])) continue;
    if (best < 0 || fitIsBetter(statistics[best], statistics[f], criterion) == 1) best = f;
  }
  return best;
}
const char* diagSmoothingStatusText(int32_t code, int32_t idm) {
  return smoothingStatusText(static_cast<DiagStepStatus>(code), idm != 0);
}

void dtabSessionOpen(DiagRunState* run) {
  g_group = nullptr;
  g_loader = nullptr;
  run->outputSession = nullptr;
  if (run->printLevel == 0) return;
  void* loader = nullptr;
  if (HostStatus s = hostOutputLoaderCreate(&loader, nullptr, nullptr); s < 0 || !loader) {
    hostStatusReport(s);
    hostStepStop(1012, 0);
  }
  g_loader = static_cast<WybObject*>(loader);
  WybAttrs a;
  a.cstr(kIdLibrary, "wyb").cstr(kIdClass, "manager").object(kIdReturned, nullptr).i32(kIdDomain, kSet);
  if (HostStatus s = wybMethodCall(g_loader, nullptr, kMethodCreate, a.size(), a.data()); s < 0) hostStepStop(s, 0);
  run->outputSession = a.returned(kIdReturned);
  WybAttrs title;
  title.i32(kIdTitleFlag, 1).boolean(kIdTitleOn, true).i32(kIdMinusOne, -1).msg(kIdTitle, kSet, 5000);
  wybCall(manager(run), kMethodTitle, title);
}

void dtabVariableGroup(DiagRunState* run, VariableRecord* series, int32_t index) {
  if (run->printLevel == 0 || !manager(run)) return;
  if (g_group && index != 0) release(&g_group);
  SeriesName name(series);
  WybAttrs a;
  a.object(kIdReturned, nullptr).str(kIdName, "Variable").str(kIdPath, "_NAME_").boolean(kIdGroup286, true)
      .boolean(kIdGroup436, true).boolean(kIdGroup435, false).msgArg(kIdLabel, kSet, 801, name.text, name.length);
  wybCall(manager(run), kMethodGroupOpen, a);
  g_group = a.returned(kIdReturned);
}

void dtabVariableInfo(DiagRunState* run, VariableRecord* series, SeriesReader* reader) {
  if (run->printLevel == 0 || !manager(run)) return;
  WybAttrs c;
  c.cstr(kIdLibrary, "wyb").cstr(kIdClass, "factoid").object(kIdReturned, nullptr).i32(kIdMinusOne, -1)
      .str(kIdTemplate, "qtx.qtxdiag.VariableInfo").str(kIdName, "Variable").msg(kIdLabel, kSet, 1200)
      .msg(kIdSecondLabel, kSet, 1200);
  wybCall(manager(run), kMethodCreate, c);
  WybObject* facts = c.returned(kIdReturned);
  if (!facts) return;
  SeriesName name(series);
  WybAttrs f1;
  f1.msg(kIdLabel, kSet, 1210).str(kIdValue, name.text, name.length).i32(kIdWidth, name.length);
  wybCall(facts, kMethodFactAdd, f1);
  int32_t labelLength = series->label.length > 256 ? 256 : series->label.length;
  WybAttrs f2;
  f2.msg(kIdLabel, kSet, 1211).str(kIdValue, series->label.text, labelLength).i32(kIdWidth, labelLength);
  wybCall(facts, kMethodFactAdd, f2);
  // The series' own span as the diagnosis reads it (its missing ends trimmed as TRIMMISSING=
  // says), not the group's: future rows that only the inputs fill are not its observations.
  const int32_t periods = ztsPeriodCount(reader);
  const double* dates = ztsDates(reader);
  const bool own = periods > 0 && series->firstIndex >= 0 && series->lastIndex < periods &&
                   series->firstIndex <= series->lastIndex;
  const int32_t count = own ? series->lastIndex - series->firstIndex + 1 : periods;
  const double first = own && dates ? dates[series->firstIndex] : ztsFirstDate(reader);
  const double last = own && dates ? dates[series->lastIndex] : ztsLastDate(reader);
  if (ztsHasIdVariable(reader) == 1) {
    char format[33];
    int32_t n = reader->idFormatName.length > 32 ? 32 : reader->idFormatName.length;
    std::memcpy(format, reader->idFormatName.text, static_cast<size_t>(n));
    format[n] = '\0';
    WybAttrs f3;
    f3.msg(kIdLabel, kSet, 1220).real(kIdValue, first).cstr(kIdFormat, format)
        .i32(kIdWidth, reader->idFormatWidth);
    wybCall(facts, kMethodFactAdd, f3);
    WybAttrs f4;
    f4.msg(kIdLabel, kSet, 1221).real(kIdValue, last).cstr(kIdFormat, format)
        .i32(kIdWidth, reader->idFormatWidth);
    wybCall(facts, kMethodFactAdd, f4);
  }
  WybAttrs f5;
  f5.msg(kIdLabel, kSet, 1222).count(kIdValue, count);
  wybCall(facts, kMethodFactAdd, f5);
  wybCall(facts, kMethodClose);
}

// A BY group whose series are not diagnosed (it cannot be read, or holds nothing to
// diagnose): each series still gets its variable group and a Best Model Specification row
// saying why, so that no group is lost from the listing and the report.
void dtabUndiagnosedGroup(DiagRunState* run, const char* status) {
  if (run->printLevel == 0 || !manager(run)) return;
  for (int32_t i = 0; i < run->forecastCount; ++i) {
    VariableRecord* series = &run->seriesRecords[i];
    dtabVariableGroup(run, series, i);
    SeriesName name(series);
    Table t(run, "BestModelSpec", 814);
    if (!t.ok()) continue;
    char text[kStatusCell];
    t.nameColumn("Variable", name.text, name.length);
    t.textColumn("Status", text, kStatusCell);
    t.bind("ESMSpec");
    cell(text, kStatusCell, status);
    t.row();
    t.finish();
  }
}

// The tables of a diagnosed series: an intermittent series shows its IDMSpec only; otherwise
// the specification of each family that ran, then the best of them once more. The ARIMA and
// UCM tables come with those families.
void dtabSeriesTables(DiagRunState* run, VariableRecord* series, int32_t, SeriesReader* reader) {
  if (run->printLevel == 0 || !manager(run)) return;
  if (run->idmChosen) {
    idmSpecTable(run, series);
    return;
  }
  const DiagSeriesOutcome* out = diagOutcome(run);
  const bool arimaRan = run->arimaWanted;
  // The transformation is decided once for every family, so its table does not wait for ARIMA.
  if ((out->transformCode == kTransformAuto && run->printLevel != 1) || out->arimaStatus != DiagCellStatus::kOk)
    transformTable(run, series);
  const int32_t selector = run->ident ? run->ident->modelSelector : 0;
  const bool finalModel = arimaRan && selector != 0 && out->arimaFinal.inputCount + out->arimaFinal.eventCount > 0;
  // IDENTIFY=REG whose model could not be fitted: the series' own model is written in its place,
  // and shown.
  const bool fallback = finalModel && selector == 1 && !out->arimaFinal.found && out->arima.found;
  const bool firstModel = arimaRan && (selector != 1 || !finalModel || fallback);
  // What the unit-root tests decided, in one row a test (the tests themselves at PRINT=LONG).
  if (arimaRan && run->printLevel != 1 && (out->arima.unitRoots.testSet != 0 || out->arimaFinal.unitRoots.testSet != 0)) {
    WybObject* group = openGroup(run, "StationarityTest", 844);
    if (firstModel) unitRootSummaries(run, series, out->arima.unitRoots, false);
    if (finalModel) unitRootSummaries(run, series, out->arimaFinal.unitRoots, true);
    release(&group);
  }
  const bool regressors = run->inputCount + run->eventRequestCount > 0;
  if (arimaRan) {
    WybObject* group = openGroup(run, "ARIMA", 869);
    if (firstModel) {
      // The model as identified; without a model its Status column tells why.
      const DiagArimaModel& m = out->arima;
      arimaSpecTable(run, series, 881, identifiedRow(m.plain ? *m.plain : m));
      if (m.found && (!regressors || fallback) && m.outlierCount > 0) {
        outlierInfoTable(run, series, reader, m, false);
        arimaSpecTable(run, series, 882, standingRow(m, false));
      } else if (m.found && regressors && !fallback) {
        arimaSelectTable(run, false, m, false);
        arimaSelectTable(run, true, m, false);
        outlierInfoTable(run, series, reader, m, false);
        arimaSpecTable(run, series, arimaxTitle(run, m, false), standingRow(m, true));
      }
    }
    if (finalModel) {
      const DiagArimaModel& m = out->arimaFinal;
      arimaSelectTable(run, false, m, true);
      arimaSelectTable(run, true, m, true);
      outlierInfoTable(run, series, reader, m, true);
      arimaSpecTable(run, series, arimaxTitle(run, m, true), standingRow(m, true));
    }
    release(&group);
  }
  if (run->esmWanted) esmSpecTable(run, series, 822);
  double ucmStatistic = kMissing;
  if (run->ucmWanted) dtabUcmTables(run, series, &ucmStatistic);
  const double statistics[kDiagFamilyCount] = {out->arima.statistic, out->arimaFinal.statistic, out->esmStatistic,
                                               ucmStatistic};
  const int32_t ran[kDiagFamilyCount] = {firstModel ? 1 : 0, finalModel ? 1 : 0,
                                         run->esmWanted ? 1 : 0,
                                         run->ucmWanted ? 1 : 0};
  const int32_t succeeded[kDiagFamilyCount] = {out->arima.found, out->arimaFinal.found,
                                               out->idmStatus == DiagStepStatus::kDone && out->esmChosen != 0 ? 1 : 0,
                                               run->ucm && run->ucm->status == 0 ? 1 : 0};
  const int32_t best = diagBestModel(statistics, ran, succeeded, run->criterion);
  if (best == kDiagFamilyEsm) esmSpecTable(run, series, 814);
  else if (best == kDiagFamilyArimaFirst) arimaSpecTable(run, series, 814, standingRow(out->arima, regressors));
  else if (best == kDiagFamilyArimaFinal) arimaSpecTable(run, series, 814, standingRow(out->arimaFinal, true));
  else if (best == kDiagFamilyUcm) dtabUcmSpec(run, series, 814);
}

}  // namespace qtx
