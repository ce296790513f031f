// Tables and plots of a series' model: parameter estimates, statistics of fit, the forecast
// and model plots with the prediction-error plots, the unbiasedness test, and the frequency
// axis of the spectral plots.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/output/eng_print_calls.h"
#include "numeric/basics.h"
#include "numeric/dist.h"
#include "message_refs.h"

namespace qtx {

using namespace etab;

namespace {

// Writes the tables and plots of one fitted series and computes the figures behind some of them. A
// table binds its columns to local buffers, binds its template, sends one row for each fill of the
// buffers and is then delivered. Plots first have etabForecastsWrite prepare the graph data, which
// the session holds while the graphs are rendered. The unbiasedness test prints nothing: it fills
// a result that the two bias writers turn into tables. The frequency helpers build the tick lists
// that the spectral plots pass to their templates.
constexpr double kPi = 3.141592653589793;
// About the square root of the smallest normal double. Sums of squares below it are treated as
// zero.
constexpr double kTiny = 1.491668147e-154;
// The square root of the largest double: the square of a smaller value does not overflow.
constexpr double kHuge = 1.3407807929942596e154;

void* title(const OutputSession* s, int32_t number) {
  return hostStringFromMessageArg(kSet, number, s->varName.length, s->varName.text);
}

// An open estimates table with its bound buffers.
struct EstimatesTable {
  WybObject* data = nullptr;
  WybObject* output = nullptr;
  // Columns are bound to the addresses of these buffers, so the structure must not be moved or
  // copied between creation and delivery.
  char component[32];
  char parameter[32];
  // In order: estimate, standard error, t value and its probability.
  double values[4];
  int32_t lag = 0, shift = 0;
};

// Defines the columns and binds the template, leaving the table ready for estimatesRow. Column
// widths are fixed here, so the caller has to measure its texts first.
void estimatesCreate(OutputSession* s, EstimatesTable& t, bool bias, int32_t componentLength, int32_t parameterLength,
                     const char* modelLabel, int32_t modelLabelLength,
                     const char* model, int32_t modelLength, bool lags = false) {
  const char* name = bias ? "BiasEstimates" : "ParameterEstimates";
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, name, 1, 0, &objectName, &path);
  t.data = dataCreate(s, objectName, kSet, bias ? 1502 : 1500);
  // Column widths stay within 1 to 32, the size of the text buffers.
  auto clamp = [](int32_t n) { return n < 1 ? 1 : (n > 32 ? 32 : n); };
  {
    WybAttrs a;
    a.str(138, "Component").msg(296, MSG773_COMPONENT).buffer(285, t.component).i32(289, clamp(componentLength)).i32(103, 6);
    wybCall(t.data, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "Parameter").msg(296, MSG773_PARAMETER).buffer(285, t.parameter).i32(289, clamp(parameterLength)).i32(103, 6);
    wybCall(t.data, 338, a);
  }
  static constexpr const char* kNames[3] = {"Estimate", "StdErr", "tValue"};
  static constexpr MessageRef kLabels[3] = {{MSG773_ESTIMATE}, {MSG773_STANDARD_ERROR}, {MSG773_T_VALUE}};
  for (int32_t i = 0; i < 3; ++i) {
    WybAttrs a;
    a.str(138, kNames[i]).msg(296, kLabels[i].set, kLabels[i].number).buffer(285, &t.values[i]).i32(272, 10).i32(270, i == 2 ? 2 : 84)
        .i32(103, 5);
    wybCall(t.data, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "Probt").msg(296, MSG773_APPROX_PR_T).buffer(285, &t.values[3]).cstr(340, "PVALUE6.").i32(103, 5);
    wybCall(t.data, 338, a);
  }
  // These two columns exist only on request; estimatesRow sets their buffers either way.
  if (lags) {
    WybAttrs a;
    a.str(138, "Lag").msg(296, MSG773_LAG).i32(103, 3).i32(272, 6).i32(270, 0).buffer(285, &t.lag);
    wybCall(t.data, 338, a);
    WybAttrs b;
    b.str(138, "Shift").msg(296, MSG773_SHIFT).i32(103, 3).i32(272, 6).i32(270, 0).buffer(285, &t.shift);
    wybCall(t.data, 338, b);
  }
  wybCall(t.data, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, t.data).host(339, path);
  b.dyn("Variable", s->varName.text, s->varName.length).dyn("VariableLabel", s->varLabel.text, s->varLabel.length);
  // The Model value is left out altogether when empty, while ModelLabel is passed even with length
  // 0.
  if (modelLength > 0) b.dyn("Model", model, modelLength);
  b.dyn("ModelLabel", modelLabel, modelLabelLength);
  // The model that was fitted, under the table's title.
  if (modelLabelLength > 0) b.str(378, modelLabel, modelLabelLength);
  wybCall(s->manager, 422, b);
  t.output = b.returned(0);
}

// Fills the bound buffers and sends one row. A null text is treated as length 0.
void estimatesRow(EstimatesTable& t, const char* component, int32_t componentLength, const char* parameter,
                  int32_t parameterLength, const double values[4], int32_t lag = 0, int32_t shift = 0) {
  int16_t n = 0;
  setText(n, t.component, component, component ? componentLength : 0);
  setText(n, t.parameter, parameter, parameter ? parameterLength : 0);
  // The size is taken from the member because the values parameter is really a pointer.
  std::memcpy(t.values, values, sizeof t.values);
  t.lag = lag;
  t.shift = shift;
  wybCall(t.data, 329);
}

// Drops trailing blanks only; a text of blanks has length 0.
int32_t trimmed(const char* text, int32_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

}  // namespace

// ---- parameter estimates ----

void etabEstimatesWrite(OutputSession* s, const EtabEstimateRow* rows, int32_t count, const char* model,
                        int32_t modelLength, int32_t modelType, const char* modelLabel, int32_t modelLabelLength) {
  // Candidate printing also asks for this table, even when the estimates flag is off.
  if (!active(s) || !(s->print[kPrEstimates] || s->print[kPrCandidates]) || !rows || count < 1) return;
  // A first pass over all rows finds the widest trimmed texts, starting at 1 so that blank names
  // still get a column.
  int32_t cw = 1, pw = 1;
  for (int32_t i = 0; i < count; ++i) {
    cw = numMaxInt(cw, trimmed(rows[i].component, numMinInt(rows[i].componentLength, 32)));
    pw = numMaxInt(pw, trimmed(rows[i].parameter, numMinInt(rows[i].parameterLength, 32)));
  }
  EstimatesTable t;
  const bool lags = modelType == 2 || modelType == 3;  // ARIMA and UCM parameters have lags and shifts
  estimatesCreate(s, t, false, cw, pw, modelLabel, modelLabel ? numMaxInt(0, numMinInt(modelLabelLength, 256)) : 0, model,
                  modelLength, lags);
  for (int32_t i = 0; i < count; ++i)
    estimatesRow(t, rows[i].component, numMinInt(rows[i].componentLength, 32), rows[i].parameter,
                 numMinInt(rows[i].parameterLength, 32), rows[i].values, rows[i].lag, rows[i].shift);
  closeAndDeliver(s, t.data, t.output);
}

// Gives the message number for a parameter's name, or 0 when the model has no such parameter. Code
// 2 with index 1 gives 1103; codes 0, 8, 9 and 10 have none.
int32_t etabSmoothingParameterName(int32_t modelCode, int32_t index) {
  static constexpr int32_t kNames[12][3] = {{0, 0, 0},          {1101, 0, 0},       {1101, 1103, 0},
                                            {1101, 1103, 1104}, {1102, 0, 0},       {1101, 1105, 0},
                                            {1101, 1103, 1105}, {1101, 1103, 1105}, {0, 0, 0},
                                            {0, 0, 0},          {0, 0, 0},          {1101, 1105, 0}};
  if (modelCode < 0 || modelCode > 11 || index < 0 || index > 2) return 0;
  return kNames[modelCode][index];
}

// ---- statistics of fit ----

void etabFitStatisticsWrite(OutputSession* s, const FitStatisticsRecord* st, int32_t form) {
  if (!active(s) || !s->print[kPrFitStats] || !st) return;
  // Runs parallel to values below: entry i labels value i, so a statistic must be added or moved
  // in both.
  static constexpr int32_t kLabels[28] = {1200, 1201, 1202, 1203, 1204, 1205, 1206, 1207, 1231, 1232,
                                          1233, 1234, 1235, 1273, 1263, 1240, 1241, 1242, 1243, 1250,
                                          1251, 1252, 1261, 1260, 1271, 1270, 1262, 1272};
  // Negative counts are none.
  auto count = [](int32_t n) { return n < 0 ? kMissing : static_cast<double>(n); };
  // The six counts come first and go through count, which turns the -1 set by
  // etabFitStatisticsMissing into a missing value.
  const double values[28] = {count(st->dfe), count(st->nobs), count(st->n), count(st->nmissa), count(st->nmissp),
                             count(st->nparms), st->tss, st->sst, st->sse, st->mse, st->rmse, st->umse,
                             st->urmse, st->mape, st->mae, st->rsquare, st->adjrsq, st->aadjrsq, st->rwrsq, st->aic,
                             st->sbc, st->apc, st->maxerr, st->minerr, st->maxpe, st->minpe, st->me, st->mpe};
  char labels[28][256];
  int32_t lengths[28];
  int32_t longest = 1;
  // All labels are fetched before the column is defined, since its width is that of the longest.
  for (int32_t i = 0; i < 28; ++i) {
    lengths[i] = messageText(labels[i], kModelSet, kLabels[i]);
    longest = numMaxInt(longest, lengths[i]);
  }
  char label[256];
  double value = 0;
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, form == 1 ? "PerformanceStatistics" : "FitStatistics", 1, 0, &objectName, &path);
  WybObject* data = dataCreate(s, objectName, kSet, form == 1 ? 2002 : 2000);
  {
    WybAttrs a;
    a.str(138, "Statistic").msg(296, MSG773_STATISTIC_2010).buffer(285, label).i32(289, longest).i32(103, 6);
    wybCall(data, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "Value").msg(296, MSG773_VALUE).buffer(285, &value).i32(272, 10).i32(270, 99).i32(103, 5);
    wybCall(data, 338, a);
  }
  wybCall(data, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, data).host(339, path);
  b.dyn("Variable", s->varName.text, s->varName.length).dyn("VariableLabel", s->varLabel.text, s->varLabel.length);
  // A demand model's statistics are taken at its demands, not at every period: said under the
  // title too, since its Model Selection statistic is of every period.
  const int32_t foot = form == 1 ? 2061 : form == 2 ? 1740 : 2051;
  b.str(311, "FootMessage").msg(287, kSet, foot);
  if (form == 2) b.msg(378, kSet, foot);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  for (int32_t i = 0; i < 28; ++i) {
    // The column is bound to label, so the text has to be copied there for each row.
    std::memcpy(label, labels[i], sizeof label);
    value = values[i];
    wybCall(data, 329);
  }
  closeAndDeliver(s, data, output);
}

// Marks every statistic as absent: counts become -1 and the doubles missing. The trailing counts
// are kept.
void etabFitStatisticsMissing(FitStatisticsRecord* st) {
  const int32_t keep[3] = {st->trailingCount[0], st->trailingCount[1], st->trailingCount[2]};
  st->dfe = st->n = st->nobs = st->nmissa = st->nmissp = st->nparms = -1;
  // Walks the record as a run of doubles, so mean must come first and minppe last with only such
  // fields between them.
  for (double* d = &st->mean; d <= &st->minppe; ++d) *d = kMissing;
  std::memcpy(st->trailingCount, keep, sizeof keep);
}

// ---- plots ----

void etabForecastPlots(OutputSession* s) {
  if (!active(s) || s->plot[kPlNothing]) return;
  // Each plot has its own data: the mode is written, drawn and dropped before the next one, so no
  // graph picks up the data of another.
  auto render = [&](int32_t mode, const char* graph, int32_t label, int32_t titleNumber) {
    etabForecastsWrite(s, mode, 1);
    graphRender(s, graph, label, [&](WybAttrs& a) { a.str(311, "Title").host(287, title(s, titleNumber)); });
    s->graphData = nullptr;
  };
  if (s->plot[kPlModelForecasts]) render(1, "ModelForecastsPlot", 7330, 7331);
  if (s->plot[kPlForecasts]) render(2, "ForecastsPlot", 7320, 7321);
  // A cycle needs at least two seasons.
  if (s->plot[kPlCycles] && s->seasonLength >= 2) render(3, "ForecastSeasonalCyclePlot", 7340, 7341);
  // Skipped when the fit range reaches the end of the series, as there is nothing after it to
  // draw.
  if (s->plot[kPlForecastsOnly] && s->ranges[kRangeAfter].count >= 1) render(4, "ForecastsOnlyPlot", 7310, 7311);
}

void etabCandidatePlots(OutputSession* s) {
  if (!active(s) || s->plot[kPlNothing] || !s->plot[kPlCandidates]) return;
  // Written once for both graphs below, so graphData is cleared only after the second.
  etabForecastsWrite(s, 7, 1);
  // A holdout sample changes only which templates are used, not the data written or the titles.
  const bool held = s->candidateHoldout != 0;
  auto titled = [s](WybAttrs& a) { a.str(311, "Title").host(287, title(s, 7151)); };
  graphRender(s, held ? "CandidateModelHoldoutPlot" : "CandidateModelPlot", 7110, [s](WybAttrs& a) {
    a.str(311, "Title").host(287, title(s, 7111));
  });
  graphRender(s, held ? "CandidateHoldoutErrorPlot" : "CandidateErrorPlot", 7150, titled);
  s->graphData = nullptr;
}

// Releases a group still open before anything else, so a call with open at 0 just closes, and
// opening twice does not leave the first group behind.
void etabPredictionErrorsGroupOpen(OutputSession* s, int32_t open) {
  if (!active(s)) return;
  if (s->groupErrors) {
    wybClassOperation(s->groupErrors, kWybReleaseObject);
    s->groupErrors = nullptr;
  }
  if (!open || s->plot[kPlNothing]) return;
  // No group is made when none of these plots would go in it.
  if (!(s->plot[kPlErrors] || s->plot[kPlAcf] || s->plot[kPlPacf] || s->plot[kPlIacf] || s->plot[kPlWn])) return;
  WybAttrs a;
  a.object(144, nullptr).str(138, "PredictionErrors").str(288, "_ERRORS_").boolean(286, true).boolean(436, true)
      .boolean(435, false).msgArg(296, MSG773_PREDICTION_ERRORS, s->varName.text, s->varName.length);
  wybCall(s->manager, 300, a);
  s->groupErrors = a.returned(144);
}

// Draws the model plot, then the prediction error plots, then the spectral ones, all from one data
// write.
void etabModelPlots(OutputSession* s, int32_t parameters, int32_t lags) {
  if (!active(s) || s->plot[kPlNothing]) return;
  const uint8_t* g = s->plot;
  if (!(g[kPlModels] || g[kPlErrors] || g[kPlCorr] || g[kPlAcf] || g[kPlPacf] || g[kPlIacf] || g[kPlWn] ||
        g[kPlPeriodogram] || g[kPlSpectrum]))
    return;
  etabForecastsWrite(s, 0, 1);
  // Stops before the group is opened, so none has to be closed here.
  if (!s->graphData) return;
  auto titled = [&](int32_t number) {
    // The number is captured by value: the returned function outlives the call that made it.
    return [s, number](WybAttrs& a) { a.str(311, "Title").host(287, title(s, number)); };
  };
  if (g[kPlModels]) graphRender(s, "ModelPlot", 7210, titled(7211));
  // Opened after the model plot, which therefore stays outside the error group.
  etabPredictionErrorsGroupOpen(s, 1);
  struct ErrorGraph {
    int32_t flag;
    const char* name;
    int32_t label, titleNumber;
    // The levels add up: each one passes what the lower ones pass and one more value.
    int32_t extras;  // 0 none, 1 Series, 2 Series NLags, 3 Series NLags NParms
  };
  static constexpr ErrorGraph kGraphs[] = {
      {kPlErrors, "ErrorPlot", 7250, 7251, 0},          {kPlErrors, "ErrorHistogram", 7255, 7256, 1},
      {kPlCorr, "ErrorCorrelationPlots", 7245, 7246, 3}, {kPlAcf, "ErrorACFPlot", 7261, 7262, 2},
      {kPlAcf, "ErrorACFNORMPlot", 7263, 7264, 2},       {kPlPacf, "ErrorPACFPlot", 7271, 7272, 2},
      {kPlPacf, "ErrorPACFNORMPlot", 7273, 7274, 2},     {kPlIacf, "ErrorIACFPlot", 7281, 7282, 2},
      {kPlIacf, "ErrorIACFNORMPlot", 7283, 7284, 2},     {kPlWn, "ErrorWhiteNoiseProbPlot", 7293, 7294, 3},
      {kPlWn, "ErrorWhiteNoiseLogProbPlot", 7295, 7296, 3},
  };
  for (const ErrorGraph& e : kGraphs) {
    if (!s->plot[e.flag]) continue;
    graphRender(s, e.name, e.label, [&](WybAttrs& a) {
      a.str(311, "Title").host(287, title(s, e.titleNumber));
      if (e.extras >= 1) a.dyn("Series", "Error");
      if (e.extras >= 2) a.dynInt("NLags", lags);
      if (e.extras >= 3) a.dynInt("NParms", parameters);
    });
  }
  // The group is closed on this path too, because the ending below is not reached.
  if (!g[kPlPeriodogram] && !g[kPlSpectrum]) {
    etabPredictionErrorsGroupOpen(s, 0);
    return;
  }
  EtabText256 tickValues{}, tickLabels{}, freqValues{}, freqLabels{};
  double seasonal = kMissing;
  // Ticks are based on the number of fitted points, not on the whole range with its forecasts.
  etabFrequencyTicks(s->ranges[kRangeFit].count, s->seasonLength, kPi, &tickValues, &tickLabels, &seasonal);
  etabPiTicks(kPi, &freqValues, &freqLabels);
  // Both spectral plots share this axis, and the kernel is named for the density plot only.
  auto ticks = [&](WybAttrs& a, bool kernel) {
    a.dynReal("SeasFreq", seasonal).dyn("TickValList", tickValues.text, tickValues.length)
        .dyn("TickDispList", tickLabels.text, tickLabels.length);
    if (kernel) a.dyn("Kernel", "KERNBART");
    a.dyn("FreqValList", freqValues.text, freqValues.length).dyn("FreqDispList", freqLabels.text, freqLabels.length)
        .dynReal("MaxFreq", kPi);
  };
  if (g[kPlPeriodogram])
    graphRender(s, "ErrorPeriodogram", 7297, [&](WybAttrs& a) {
      a.str(311, "Title").host(287, title(s, 7298));
      a.dyn("Series", "Error").dynInt("NLags", lags).dynInt("NParms", parameters);
      ticks(a, false);
    });
  if (g[kPlSpectrum]) {
    etabConfidencePercent(s->spectrumAlpha, s->spectrumConfidence);
    // The percent text has no closing zero of its own, so one is added here.
    const char conf[3] = {s->spectrumConfidence[0], s->spectrumConfidence[1], 0};
    graphRender(s, "ErrorSpectralDensityPlot", 7299, [&](WybAttrs& a) {
      a.str(311, "Title").host(287, title(s, 7289));
      a.dyn("Series", "Error").dynInt("NLags", lags).dynInt("NParms", parameters).dynInt("MeanAdj", s->spectrumCenter);
      a.dyn("ConfLevel", conf, 2).dynReal("Alpha", s->spectrumAlpha);
      a.str(311, "ConfLevel").msgArg(287, MSG773_CONFIDENCE_LIMITS, conf, 2);
      ticks(a, true);
    });
  }
  etabPredictionErrorsGroupOpen(s, 0);
}

// ---- frequency axis ----

int32_t etabGcd(int32_t a, int32_t b) {
  if (a < 1 || b < 1) return 0;
  int32_t r = b % a;
  while (r != 0) {
    const int32_t t = a % r;
    a = r;
    r = t;
  }
  return a;
}

namespace {

// Appends formatted text to a list of at most 256 characters; false when it did not fit.
template <class... Args>
bool append(EtabText256* list, const char* format, Args... args) {
  // One place is kept back, so a list holds at most 255 characters. A text that does not fit is
  // left out whole and the list stays as it was.
  const int32_t room = 256 - list->length;
  if (room <= 1) return false;
  char buffer[257];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0 || n >= room) return false;
  std::memcpy(list->text + list->length, buffer, static_cast<size_t>(n));
  list->length = static_cast<int16_t>(list->length + n);
  return true;
}

// Stands for the period at frequency zero, which has no finite value.
constexpr const char kInfinity[] = "(*ESC*){unicode '221e'x}";
constexpr const char kPiEscape[] = "(*ESC*){unicode pi}";

}  // namespace

// Builds an axis whose tick values are frequencies and whose labels are the matching periods. One
// tick is moved to the seasonal frequency where that is possible.
int32_t etabFrequencyTicks(int32_t n, int32_t season, double maxFrequency, EtabText256* values, EtabText256* labels,
                           double* seasonalFrequency) {
  // A maximum that is no number, not positive or beyond pi is taken as pi.
  const double F = !numIsNonFinite(maxFrequency) && maxFrequency > 0 && maxFrequency <= kPi ? maxFrequency : kPi;
  const double fs = season > 0 ? kTwoPi / season : kMissing;
  // Half the number of points, at least 2 and at most 12. For n = 20 there are 10 ticks, F / 9
  // apart.
  const int32_t k = (n > 4 ? n : 4) / 2;
  int32_t c = k < 12 ? k : 12;
  double t[12];
  const double h = c > 1 ? F / (c - 1) : F;
  t[0] = 0;
  for (int32_t j = 1; j < c; ++j) t[j] = t[j - 1] + h;
  // Set directly, since repeated adding may have drifted from the maximum.
  if (c > 1) t[c - 1] = F;
  // With season 12 and 12 ticks up to pi, the step is 0.286 and the seasonal frequency 0.524. The
  // first tick above it is 0.571, less than 0.1 away, so that tick becomes 0.524.
  if (!numIsNonFinite(fs) && fs <= F && c >= 2) {
    int32_t j = 1;
    while (j < c && !(t[j] > fs)) ++j;
    // When no tick lies above the seasonal frequency, the ticks stay as they are.
    if (j < c) {
      if (j == 1) {
        // Below the first step, the tick moves only for seasons up to 52; a longer season would
        // put it very close to zero.
        if (season <= 52) t[1] = fs;
      } else if (fs - t[j - 1] < 0.1) {
        t[j - 1] = fs;
      } else if (j < c - 1 && t[j] - fs < 0.1) {
        t[j] = fs;
      } else {
        // Neither neighbour is near: the lower tick takes the seasonal frequency, the upper one is
        // removed, and those after it move down a place.
        t[j - 1] = fs;
        for (int32_t i = j; i + 1 < c; ++i) t[i] = t[i + 1];
        --c;
      }
    }
  }
  values->length = labels->length = 0;
  std::memset(values->text, ' ', sizeof values->text);
  std::memset(labels->text, ' ', sizeof labels->text);
  for (int32_t j = 0; j < c; ++j) {
    const bool lastTick = j == c - 1;
    // The separating blank is left off after the last tick. Writing stops at the first entry that
    // does not fit.
    if (!append(values, lastTick ? "%5.3f" : "%5.3f ", t[j])) break;
    bool ok;
    if (t[j] > 0) {
      const double p = kTwoPi / t[j];
      // A period within 0.1 above a whole number is shown as that number: 5.05 gives "5", while
      // 5.5 gives "5.5".
      ok = p - std::floor(p) < 0.1 ? append(labels, lastTick ? "\"%d\"" : "\"%d\" ", static_cast<int>(p))
                                   : append(labels, lastTick ? "\"%.1f\"" : "\"%.1f\" ", p);
    } else {
      ok = append(labels, lastTick ? "\"%s\"" : "\"%s\" ", kInfinity);
    }
    if (!ok) break;
  }
  if (seasonalFrequency) *seasonalFrequency = fs;
  return 0;
}

// Places five ticks from zero to the maximum and labels them as fractions of pi, such as pi/4,
// pi/2, 3pi/4 and pi for a maximum of pi.
int32_t etabPiTicks(double maxFrequency, EtabText256* values, EtabText256* labels) {
  values->length = labels->length = 0;
  std::memset(values->text, ' ', sizeof values->text);
  std::memset(labels->text, ' ', sizeof labels->text);
  // The search for a fraction ends only for a positive maximum.
  const double F = !numIsNonFinite(maxFrequency) && maxFrequency > 0 ? maxFrequency : kPi;
  const double r = F / kPi;
  int32_t d = 1;
  double a = std::floor(r + 0.5);
  // Doubles the denominator until a/d is near enough. For pi/2, r is 0.5: 1/1 is too far off, then
  // 1/2 fits exactly. The bound on d ends the search for very small maximums.
  while (std::fabs(a / d - r) >= 0.1 * F && d < (1 << 20)) {
    d *= 2;
    a = std::floor(r * d + 0.5);
  }
  const int32_t ai = static_cast<int32_t>(a);
  // Computed from the fraction and not from F, so that values and labels agree even when the
  // fraction is only close.
  for (int32_t j = 0; j <= 4; ++j) append(values, " %5.3f", j * a / (4.0 * d) * kPi);
  append(labels, "\"0\"");
  for (int32_t j = 1; j <= 4; ++j) {
    const int32_t g = etabGcd(j * ai, 4 * d);
    // A numerator of 0 has no fractions to show, which leaves "0" as the only label.
    if (g < 1) break;
    const int32_t p = j * ai / g, q = 4 * d / g;
    if (p == 1 && q == 1)
      append(labels, " \"%s\"", kPiEscape);
    else if (p == 1)
      append(labels, " \"%s/%d\"", kPiEscape, q);
    else
      append(labels, " \"%d%s/%d\"", p, kPiEscape, q);
  }
  return 0;
}

// ---- the unbiasedness test ----

UnbiasednessStatus etabUnbiasednessTest(const double* actual, const double* predicted, int32_t n, double tolerance,
                             double discount, double level, UnbiasednessResult* r) {
  // Fits actual = intercept + slope * predicted by weighted least squares, then tests jointly
  // whether the intercept is 0 and the slope 1. A bad argument found here leaves the result record
  // untouched.
  if (!actual || !predicted || !r || n < 1) return UnbiasednessStatus::kBadArgument;
  std::memset(r, 0, sizeof *r);
  // The memset gives zeros, which would read as real results, so figures not yet computed are set
  // to missing.
  r->sumP = r->sumA2 = r->sumP2 = kMissing;
  for (int32_t i = 1; i < 4; ++i) r->intercept[i] = r->slope[i] = kMissing;
  r->sse = r->mse = r->rootMse = r->hypothesisMs = r->errorMs = r->f = r->probF = kMissing;
  r->intercept[0] = 0;
  r->slope[0] = 1.0;
  // Only a missing value selects the default; any other value outside its range for discount or
  // level is refused below.
  r->tolerance = numIsMissing(tolerance) ? 1e-12 : tolerance;
  r->discount = numIsMissing(discount) ? 1.0 : discount;
  r->level = numIsMissing(level) ? 0.01 : level;
  if (numIsNonFinite(r->discount) || !(r->discount > 0 && r->discount <= 1) || numIsNonFinite(r->level) ||
      !(r->level >= 0 && r->level <= 1))
    return UnbiasednessStatus::kBadArgument;

  double w = 1;
  for (int32_t i = n - 1; i >= 0; --i) {
    // The weight shrinks going back in time: a discount of 0.9 gives 0.9, 0.81 and 0.729 from the
    // last pair backwards. It is applied before the missing test, so a skipped pair still ages the
    // earlier ones.
    w *= r->discount;
    const double p = predicted[i], a = actual[i];
    if (numIsNonFinite(p) || numIsNonFinite(a)) {
      ++r->missingPairs;
      continue;
    }
    // Larger values would overflow when squared in the cross products.
    if (std::fabs(p) >= kHuge || std::fabs(a) >= kHuge) return UnbiasednessStatus::kOverflow;
    // This order sets the matrix indexes used from here on: 0 is the constant, 1 the prediction, 2
    // the actual.
    const double x[3] = {1, p, a};
    numPackedRank1Update(x, 3, w, r->cross);
  }
  r->pairs = n;
  const int32_t N = n - r->missingPairs;
  r->hypothesisDf = 2;
  r->errorDf = r->denominatorDf = N - 2;
  r->sumP = r->cross[numPackedIndex(1, 0)];
  r->sumP2 = r->cross[numPackedIndex(1, 1)];
  r->sumA2 = r->cross[numPackedIndex(2, 2)];
  // The weighted count: N itself when every weight is 1.
  const double weight = r->cross[numPackedIndex(0, 0)];
  // Two parameters are estimated, so at least three complete pairs are needed.
  if (r->errorDf < 1) {
    r->status = UnbiasednessStatus::kNoDf;
    return UnbiasednessStatus::kNoDf;
  }
  // Sweeping overwrites its matrix. The copy keeps the original sums in cross.
  std::memcpy(r->swept, r->cross, sizeof r->swept);
  for (int32_t k = 0; k < 3; ++k) {
    // The tolerance is relative to each diagonal, so it follows the scale of the data.
    r->pivotTolerance[k] = r->cross[numPackedIndex(k, k)] * r->tolerance;
    r->pivotFlags[k] = '0';
  }
  const double* M = r->swept;
  auto m = [&](int32_t i, int32_t j) { return M[numPackedIndex(i, j)]; };
  // All actuals are practically zero, so the fit is exact without a regression: the slope is 1 if
  // the predictions are zero too, otherwise 0.
  if (r->sumA2 < kTiny) {
    r->hypothesisDf = 1;
    r->errorDf = r->denominatorDf = N - 1;
    r->sse = r->mse = r->rootMse = 0;
    r->intercept[0] = r->intercept[1] = 0;
    r->intercept[2] = r->intercept[3] = kMissing;
    r->slope[0] = r->sumP2 < kTiny ? 1.0 : 0;
    r->hypothesisMs = r->errorMs = 0;
    r->f = r->probF = kMissing;
    r->status = UnbiasednessStatus::kNotRejected;
    return UnbiasednessStatus::kNotRejected;
  }
  // Fills the four values of an estimate in the order the estimates table prints them. It reads
  // errorDf, which must be final by then.
  auto tTest = [&](double* out, double estimate, double variance) {
    out[0] = estimate;
    out[1] = variance > 0 ? std::sqrt(variance) : 0;
    out[2] = numSafeDivide(estimate, out[1]);
    if (numIsMissing(out[2])) {
      const uint64_t bits = std::bit_cast<uint64_t>(out[2]);
      // Two of the missing codes mean a probability of 0, the others leave it missing. They are
      // told apart by their bits.
      out[3] = bits == std::bit_cast<uint64_t>(kMissingI) || bits == std::bit_cast<uint64_t>(kMissingM) ? 0 : kMissing;
    } else if (std::fabs(out[2]) <= 1000) {
      const double p = distStudentTProb(out[2] * out[2], r->errorDf);
      out[3] = p < 0 ? kMissing : p;
    } else {
      // Beyond 1000 the probability is taken as 0 without a call.
      out[3] = 0;
    }
  };
  auto residual = [&]() {
    // After the sweeps this corner holds the residual sum of squares. Rounding can push it
    // slightly below zero, which would break the square root.
    r->sse = m(2, 2) > 0 ? m(2, 2) : 0;
    r->mse = r->sse / r->errorDf;
    r->rootMse = std::sqrt(r->mse);
  };
  if (r->sumP2 < kTiny) {
    hostSweep(r->swept, 0, 3, r->pivotFlags, r->work, r->pivotTolerance[0]);
    // Only the intercept is fitted here, so one degree of freedom comes back. It has to be set
    // before residual divides by it.
    r->errorDf = N - 1;
    residual();
    tTest(r->intercept, m(2, 0), r->mse * std::fabs(m(0, 0)));
    r->slope[0] = r->slope[1] = r->slope[2] = r->slope[3] = kMissing;
    // Only the intercept can be tested: one numerator degree of freedom would be the sound
    // form, but the hypothesis here has none, so its probability stays missing.
    r->hypothesisDf = 0;
    r->hypothesisMs = r->sumA2 / N;
  } else {
    for (int32_t k = 0; k < 2; ++k) {
      hostSweep(r->swept, k, 3, r->pivotFlags, r->work, r->pivotTolerance[k]);
      // A pivot that was not accepted ends the test. Constant predictions do this, since they
      // cannot be told apart from the intercept.
      if (r->pivotFlags[k] != '1') {
        r->status = UnbiasednessStatus::kSingular;
        return UnbiasednessStatus::kSingular;
      }
    }
    residual();
    const double b0 = m(2, 0), b1 = m(2, 1);
    tTest(r->intercept, b0, r->mse * std::fabs(m(0, 0)));
    tTest(r->slope, b1, r->mse * std::fabs(m(1, 1)));
    r->hypothesisDf = 2;
    // Half the weighted sum of (b0 + (b1 - 1) * p) squared, taken from the stored sums. With
    // weight 10, sumP 50, sumP2 300, b0 = 1 and b1 = 0.9 it is 0.5 * (10 - 10 + 3) = 1.5.
    r->hypothesisMs = 0.5 * (weight * b0 * b0 + 2 * b0 * (b1 - 1) * r->sumP + (b1 - 1) * (b1 - 1) * r->sumP2);
  }
  r->denominatorDf = r->errorDf;
  r->errorMs = r->mse;
  r->f = numSafeDivide(r->hypothesisMs, r->mse);
  if (numIsMissing(r->f)) {
    r->probF = r->mse >= kTiny ? 1.0 : 0;
  } else {
    // The probability service refuses degrees of freedom it cannot use: no probability then.
    const double p = distFProb(r->f, r->hypothesisDf, r->denominatorDf);
    r->probF = p < 0 ? kMissing : p;
  }
  // Without a probability there is no ground to reject.
  if (numIsMissing(r->probF)) return UnbiasednessStatus::kNotRejected;
  // The comparison is strict: a probability equal to the level does not reject.
  r->status = r->probF < r->level ? UnbiasednessStatus::kRejected : UnbiasednessStatus::kNotRejected;
  return r->status;
}

void etabBiasEstimatesWrite(OutputSession* s, const UnbiasednessResult* r) {
  if (!active(s) || !r || !s->print[kPrBias]) return;
  char intercept[32], slope[32];
  const int32_t li = messageText(intercept, MSG773_INTERCEPT), ls = messageText(slope, MSG773_SLOPE);
  // The variable name fills the component column, so its trimmed length sets that column's width.
  const int32_t nameLength = trimmed(s->varName.text, numMinInt(s->varName.length, 32));
  EstimatesTable t;
  // Empty model texts leave out the Model value and the line below the title.
  estimatesCreate(s, t, true, nameLength, numMaxInt(li, ls), "", 0, "", 0);
  estimatesRow(t, s->varName.text, nameLength, intercept, li, r->intercept);
  estimatesRow(t, s->varName.text, nameLength, slope, ls, r->slope);
  closeAndDeliver(s, t.data, t.output);
}

void etabTestUnbiasednessWrite(OutputSession* s, const UnbiasednessResult* r) {
  if (!active(s) || !s->print[kPrBias] || !r) return;
  // The labels are fetched once per session. The width ends up at least 1, so 0 can mark them as
  // not yet loaded.
  if (s->unbiasedWidth == 0) {
    static constexpr MessageRef kLabels[2] = {{MSG773_INTERCEPT_0_SLOPE_1}, {MSG773_ERROR_1821}};
    for (int32_t i = 0; i < 2; ++i)
      s->unbiasedLabels[i].length = static_cast<int16_t>(messageText(s->unbiasedLabels[i].text, kLabels[i]));
    s->unbiasedWidth = numMaxInt(1, numMaxInt(s->unbiasedLabels[0].length, s->unbiasedLabels[1].length));
  }
  char source[32];
  int32_t df = 0;
  double ms = 0, f = 0, p = 0;
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, "TestUnbiasedness", 1, 0, &objectName, &path);
  WybObject* data = dataCreate(s, objectName, MSG773_TEST_FORECAST_UNBIASEDNESS);
  {
    WybAttrs a;
    a.str(138, "Source").msg(296, MSG773_SOURCE).buffer(285, source).i32(289, s->unbiasedWidth).i32(103, 6);
    wybCall(data, 338, a);
  }
  {
    WybAttrs a;
    a.str(138, "DF").msg(296, MSG773_DF).i32(103, 4).i32(337, 1).buffer(285, &df);
    wybCall(data, 338, a);
  }
  double* buffers[3] = {&ms, &f, &p};
  static constexpr const char* kNames[3] = {"MS", "FValue", "ProbF"};
  static constexpr MessageRef kLabels[3] = {{MSG773_MEAN_SQUARE}, {MSG773_F_VALUE}, {MSG773_PR_F}};
  for (int32_t i = 0; i < 3; ++i) {
    WybAttrs a;
    a.str(138, kNames[i]).msg(296, kLabels[i].set, kLabels[i].number).i32(103, 5);
    if (i < 2)
      a.i32(272, 11).i32(337, 1);
    else
      a.cstr(340, "PVALUE6.");
    a.buffer(285, buffers[i]);
    wybCall(data, 338, a);
  }
  wybCall(data, 298);
  WybAttrs b;
  b.object(0, nullptr).object(504, data).host(339, path).dyn("Variable", s->varName.text, s->varName.length);
  wybCall(s->manager, 422, b);
  WybObject* output = b.returned(0);
  // The first row is the hypothesis, with its mean square, F value and probability.
  std::memcpy(source, s->unbiasedLabels[0].text, sizeof source);
  df = r->hypothesisDf;
  ms = r->hypothesisMs;
  f = r->f;
  p = r->probF;
  wybCall(data, 329);
  std::memcpy(source, s->unbiasedLabels[1].text, sizeof source);
  df = r->denominatorDf;
  ms = r->errorMs;
  // The error row has no test of its own, so these two must not keep the values of the row before.
  f = p = kMissing;
  wybCall(data, 329);
  closeAndDeliver(s, data, output);
}

}  // namespace qtx
