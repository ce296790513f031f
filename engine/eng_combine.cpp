// Combinations: every member of a combination list fitted by its own family, the members with
// a statistic combined by the list's weights (equal, or the user's), the combined forecasts
// kept in a small model object so that the outputs read them like any family's, and the
// combination's score document.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/eng_family.h"
#include "engine/eng_output.h"
#include "engine/output/eng_cslscore.h"
#include "engine/output/eng_score.h"
#include "spec/naming.h"
#include "engine/eng_tree.h"
#include "host/util/outvar.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/normal.h"
#include "spec/selection.h"

namespace qtx {

namespace {

ModelNode* leafOf(ModelNode* node) {
  while (node && node->type == kModelList) node = node->selected;
  return node;
}

// The combined results: arrays from period 0, one WEIGHT estimate per used member.
class CombinedModel final : public ExtensionModel {
 public:
  void destroy() override { delete this; }
  int32_t reset(int32_t) override { return kExtOk; }
  int32_t setOption(int32_t, const void*) override { return kExtOk; }
  int32_t getAttribute(int32_t id, void* out) override {
    if (!out) return kExtFailed;
    switch (id) {
      case kExtAttrParameterCount: *static_cast<int32_t*>(out) = 0; return kExtOk;
      case kExtAttrFitCount: *static_cast<int32_t*>(out) = fitEnd; return kExtOk;
      case kExtAttrFitFirst: *static_cast<int32_t*>(out) = 0; return kExtOk;
      case kExtAttrFlags: *static_cast<int32_t*>(out) = flags; return kExtOk;
      default: return kExtUnknownId;
    }
  }
  int32_t declareSeries(int32_t, const char*, int32_t, int32_t*) override { return kExtFailed; }
  int32_t setSeriesValues(int32_t, const ExtArray*) override { return kExtFailed; }
  int32_t estimate(int32_t) override { return kExtOk; }
  int32_t checkEstimates() override { return kExtOk; }
  int32_t forecast() override { return kExtOk; }
  int32_t resultArray(int32_t kind, ExtArray* out) override {
    if (!out || kind < 0 || kind > 4) return kExtFailed;
    *out = {region, 0, arrays[kind].data()};
    return kExtOk;
  }
  int32_t copyResultArray(int32_t kind, ExtArray* out) override {
    if (!out || kind < 0 || kind > 4 || out->count < 0 || (out->count > 0 && !out->values)) return kExtFailed;
    for (int32_t i = 0; i < out->count; ++i) {
      int32_t at = out->start + i;
      out->values[i] = at >= 0 && at < region ? arrays[kind][static_cast<size_t>(at)] : kMissing;
    }
    return kExtOk;
  }
  int32_t addInputRow(const ExtInputRow*) override { return kExtOk; }
  int32_t statisticsRow(int32_t which, int32_t, FitStatisticsRecord* row) override {
    const int32_t from = which == kExtRegionHoldout ? fitEnd : 0;
    const int32_t n = which == kExtRegionHoldout ? holdout : fitEnd;
    if (!row || n <= 0 || from + n > static_cast<int32_t>(actual.size())) return kExtFailed;
    return fitStatisticsCompute(kMissing, actual.data() + from, arrays[0].data() + from, n, 0, row) < 0 ? kExtFailed
                                                                                                          : kExtOk;
  }
  int32_t estimatesTable(int32_t* count, const ExtEstimateRecord** rows) override {
    if (!count || !rows) return kExtFailed;
    *count = static_cast<int32_t>(estimates.size());
    *rows = estimates.empty() ? nullptr : estimates.data();
    return kExtOk;
  }
  int32_t componentArrays(int32_t, ExtComponentCollection** out) override {
    if (!out) return kExtFailed;
    *out = nullptr;
    return kExtOk;
  }
  int32_t reportError(int32_t) override { return kExtOk; }

  int32_t region = 0, fitEnd = 0, holdout = 0, flags = 0;
  std::vector<double> actual;
  std::vector<double> arrays[5];  // predicted, error, standard error, upper, lower
  std::vector<ExtEstimateRecord> estimates;
  std::vector<int32_t> memberAt;   // positions of the used members
  std::vector<double> weights;
  int32_t seMode = 0;

 private:
  ~CombinedModel() = default;
};

void setName(ExtName32* n, const char* text, int32_t length) {
  length = std::max(0, std::min(length, 32));
  std::memset(n->text, ' ', sizeof n->text);
  std::memcpy(n->text, text, static_cast<size_t>(length));
  n->length = length;
}

}  // namespace

namespace {

int32_t fitBody(EngineRunState* run, const VariableRecord* v, ModelNode* node, const ModelNode* list,
                          bool refit, int32_t depth, EngMemberFit fitMember) {
  engReleaseFit(node);
  node->fitFailed = 1;
  node->statistic = kMissing;
  const CombinationOptions* options = node->combination;
  if (!options) return 1;
  if (node->memberCount == 0 || depth > 64) return 1;
  // The members are fitted under the parent's settings.
  node->criterion = list->criterion;
  node->holdout = list->holdout;
  node->holdoutPercent = list->holdoutPercent;
  node->alpha = list->alpha;
  if (!node->used) {
    node->used = static_cast<uint8_t*>(hostPoolAlloc(run->nodePool, node->memberCount, kPoolFlagsZero));
    if (!node->used) return 2;
  }
  std::memset(node->used, 0, static_cast<size_t>(node->memberCount));
  const int32_t method = options->weightMethod;
  if (method != kWeightAverage && method != kWeightUserDef) {
    engIssue(run, 762, 216, nameTrimmed(node->name), node->name.text, selWeightMethodName(method));
    return 1;
  }
  std::vector<ExtArray> predicted, stdErrors;
  std::vector<int32_t> usedAt;
  int32_t region = -1, fitEnd = 0, holdout = 0;
  for (int32_t i = 0; i < node->memberCount; ++i) {
    ModelNode* member = node->members[i];
    if (member->type == kModelInactive) continue;  // fitted never: it forecasts nothing
    int32_t r = fitMember(run, v, member, node, refit, depth);
    if (r == 2) return 2;
    if (r != 0) continue;
    ModelNode* leaf = leafOf(member);
    if (!leaf || !leaf->fit || !leaf->fit->model || numIsNonFinite(member->statistic)) continue;
    ExtArray p{}, s{};
    if (leaf->fit->model->resultArray(kExtResultPredicted, &p) < 0 || p.start != 0 || !p.values) continue;
    if (leaf->fit->model->resultArray(kExtResultStdError, &s) < 0 || s.start != 0) s = {};
    if (region < 0 || p.count < region) region = p.count;
    fitEnd = leaf->fit->fitEnd;
    holdout = leaf->fit->holdout;
    predicted.push_back(p);
    stdErrors.push_back(s);
    usedAt.push_back(i);
    node->used[i] = 1;
  }
  if (usedAt.empty() || region <= 0) {
    int32_t nameLength = v ? (v->name.length > 32 ? 32 : v->name.length) : 1;
    engIssue(run, 762, 215, nameTrimmed(node->name), node->name.text, nameLength, v ? v->name.text : "Y");
    return 1;
  }
  // Weights by member position; user weights of the members that take part are rescaled to 1.
  const size_t used = usedAt.size();
  std::vector<double> weights(used, 1.0 / static_cast<double>(used));
  if (method == kWeightUserDef) {
    double sum = 0;
    for (size_t k = 0; k < used; ++k) {
      const int32_t at = usedAt[k];
      double w = options->weights && at < options->weightCount ? options->weights[at] : kMissing;
      if (numIsNonFinite(w) || w < 0) {
        engIssue(run, 762, 200, nameTrimmed(node->members[at]->name), node->members[at]->name.text);
        return 1;
      }
      weights[k] = w;
      sum += w;
    }
    if (!(sum > 0)) return 1;
    for (double& w : weights) w /= sum;
  }
  auto* model = new CombinedModel();
  auto* fit = static_cast<EngFittedModel*>(hostPoolAlloc(run->nodePool, sizeof(EngFittedModel), kPoolFlagsZero));
  if (!fit) {
    model->destroy();
    return 2;
  }
  fit->model = model;
  node->fit = fit;
  model->region = region;
  model->fitEnd = std::min(fitEnd, region);
  model->holdout = holdout;
  model->seMode = options->stderrMode == 1 ? 1 : 0;
  const double* actual = run->seriesUnadjusted ? run->seriesUnadjusted : run->seriesValues;
  const int32_t known = std::min(region, refit ? run->rangeFitEnd + run->rangeBack : run->rangeFitEnd);
  model->actual.assign(static_cast<size_t>(region), kMissing);
  for (int32_t i = 0; i < known; ++i) model->actual[static_cast<size_t>(i)] = actual[i];
  for (auto& a : model->arrays) a.assign(static_cast<size_t>(region), kMissing);
  const bool rescale = options->missingMode == 2;
  const double alpha = numIsNonFinite(node->alpha) ? 0.05 : node->alpha;
  const double z = distNormalQuantile(1 - alpha / 2);
  for (int32_t t = 0; t < region; ++t) {
    // A period a member has no forecast for: missing, or the other members' weights rescaled.
    double sum = 0, variance = 0, weight = 0;
    bool complete = true, seComplete = true;
    for (size_t k = 0; k < used; ++k) {
      double p = t < predicted[k].count ? predicted[k].values[t] : kMissing;
      if (numIsNonFinite(p)) {
        complete = false;
        continue;
      }
      double s = stdErrors[k].values && t < stdErrors[k].count ? stdErrors[k].values[t] : kMissing;
      sum += weights[k] * p;
      weight += weights[k];
      if (numIsNonFinite(s)) seComplete = false;
      else variance += weights[k] * weights[k] * s * s;
    }
    if ((!complete && !rescale) || !(weight > 0)) continue;
    const double p = sum / weight;
    model->arrays[kExtResultPredicted][static_cast<size_t>(t)] = p;
    const double a = model->actual[static_cast<size_t>(t)];
    if (!numIsNonFinite(a)) model->arrays[kExtResultError][static_cast<size_t>(t)] = a - p;
    if (seComplete) {
      // Member errors taken as independent (the DIAG standard errors).
      const double se = std::sqrt(variance) / weight;
      model->arrays[kExtResultStdError][static_cast<size_t>(t)] = se;
      model->arrays[kExtResultUpper][static_cast<size_t>(t)] = p + z * se;
      model->arrays[kExtResultLower][static_cast<size_t>(t)] = p - z * se;
    }
  }
  for (size_t k = 0; k < used; ++k) {
    const ModelNode* member = node->members[usedAt[k]];
    ExtEstimateRecord e{};
    for (ExtName32* n : {&e.dataSetVariable, &e.modelVariable, &e.variableType, &e.component, &e.tableComponent,
                         &e.componentModel, &e.parameter, &e.transformation})
      setName(n, "", 0);
    setName(&e.component, member->name.text, nameTrimmed(member->name));
    setName(&e.tableComponent, member->name.text, nameTrimmed(member->name));
    setName(&e.parameter, "WEIGHT", 6);
    setName(&e.variableType, "DEPENDENT", 9);
    setName(&e.modelVariable, "Y", 1);
    setName(&e.transformation, "NONE", 4);
    e.estimate = weights[k];
    e.standardError = e.tValue = e.pValue = kMissing;
    model->estimates.push_back(e);
    model->memberAt.push_back(usedAt[k]);
    model->weights.push_back(weights[k]);
  }
  // The statistic: the criterion over the hold-out, else over the fit.
  const int32_t from = holdout > 0 ? model->fitEnd : 0;
  const int32_t n = holdout > 0 ? std::min(holdout, region - model->fitEnd) : model->fitEnd;
  double statistic = kMissing;
  if (n > 0) {
    std::vector<double> work(static_cast<size_t>(n));
    if (fitStatistic(kMissing, model->actual.data() + from, model->arrays[0].data() + from, n, 0,
                     node->criterion > 0 ? node->criterion : kFitRmse, work.data(), &statistic) < 0)
      statistic = kMissing;
  }
  fit->values = known;
  fit->fitEnd = model->fitEnd;
  fit->region = region;
  fit->holdout = holdout;
  fit->statistic = node->statistic = statistic;
  node->fitFailed = numIsNonFinite(statistic) ? 1 : 0;
  if (!refit && v && n > 0) {
    FitStatisticsRecord stats{};
    if (model->statisticsRow(holdout > 0 ? kExtRegionHoldout : kExtRegionFit, 0, &stats) >= 0 &&
        engWriteSelectStatRow(run, v, holdout > 0 ? "FORECAST" : "FIT", &list->name, &node->name, &stats) == 2)
      return 2;
  }
  return node->fitFailed ? 1 : 0;
}

}  // namespace

int32_t engFitCombination(EngineRunState* run, const VariableRecord* v, ModelNode* node, const ModelNode* list,
                          bool refit, int32_t depth, EngMemberFit fitMember) {
  // A candidate that failed keeps no model.
  int32_t r = fitBody(run, v, node, list, refit, depth, fitMember);
  if (r != 0) engReleaseFit(node);
  return r;
}

int32_t engCombinationStoreScore(EngineRunState* run, VariableRecord* v, ModelNode* node,
                                 int32_t (*storeMember)(EngineRunState*, VariableRecord*, ModelNode*)) {
  std::memset(&node->scoreEntry, 0, sizeof node->scoreEntry);
  if (!node->fit || !node->fit->model || !run->scoreEntryRepo) return 0;
  auto* model = static_cast<CombinedModel*>(node->fit->model);
  const int32_t used = static_cast<int32_t>(model->memberAt.size());
  std::vector<uint8_t> names(static_cast<size_t>(used > 0 ? used : 1) * 34, ' ');
  for (int32_t k = 0; k < used; ++k) {
    ModelNode* leaf = leafOf(node->members[model->memberAt[static_cast<size_t>(k)]]);
    if (!leaf) continue;
    if (int32_t r = storeMember(run, v, leaf); r != 0) return r;
    uint16_t n = static_cast<uint16_t>(nameTrimmed(leaf->scoreEntry));
    std::memcpy(names.data() + k * 34, &n, 2);
    std::memcpy(names.data() + k * 34 + 2, leaf->scoreEntry.text, n);
  }
  // The forecasts from the earlier of the forecast origin and the fit end.
  const int32_t origin = std::min(run->rangeFitEnd, node->fit->fitEnd);
  const int32_t lead = std::max(0, model->region - origin);
  HostPool* pool = run->modelPool ? run->modelPool : run->nodePool;
  double* postValues = nullptr;
  int32_t* postCodes = nullptr;
  int32_t postLength = 0;
  if (engVariable(v)->scoreRequested == 1 && run->adjustStmtCount > 0 && lead > 0) {
    int32_t r = engCollectAdjustments(run, pool, origin, lead, v, &postValues, &postCodes, &postLength);
    if (r == 2) return 2;
    if (r != 0) postLength = 0;
  }
  CslScoreRecord record{};
  record.pool = pool;
  record.depVar = v->name.text;
  record.depVarLength = v->name.length > 32 ? 32 : v->name.length;
  record.modelName = node->name.text;
  record.modelNameLength = nameTrimmed(node->name);
  record.modelLabel = "";
  record.sourceScores = names.data();
  record.weights = model->weights.data();
  record.nSources = used;
  record.seMode = model->seMode;
  record.postValues = postValues;
  record.postCodes = postCodes;
  record.postLength = postLength;
  record.lead = lead;
  char* text = nullptr;
  int32_t length = 0;
  int32_t r = scoreWriteCsl(&record, &text, &length);
  if (r != 0) {
    hostMessageIssue(762, 808, record.depVarLength, record.depVar);
    return r == -1 ? 2 : 0;
  }
  char tag[19] = {0};
  specSignature(1, 0, 26, 3, 2, 2, 2, 0, 0, 0, tag);
  char name[33] = {0};
  int32_t nameLength = 0;
  r = engStoreScoreEntry(run, v, text, length, tag, name, &nameLength);
  if (r == 0 && nameLength > 0) nameSet(&node->scoreEntry, name, nameLength);
  return r;
}

}  // namespace qtx
