// The unobserved components extension "qkeucm": a model made from a UCMSpec document, estimated
// by maximum likelihood and forecast with the UCM code, handing back its result arrays from
// period 0, statistics of fit, estimates, components and journal to the engine.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/extension.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/normal.h"
#include "numeric/series.h"
#include "numeric/transform.h"
#include "platform/extensions/journal.h"
#include "platform/extensions/model_extension.h"
#include "platform/extensions/registry.h"
#include "platform/extensions/spec_reader.h"
#include "platform/session/session.h"
#include "spec/arimax.h"
#include "spec/naming.h"
#include "ucm/ucm_entry.h"
#include "ucm/ucm_fit.h"
#include "ucm/ucm_model.h"
#include "ucm/ucm_params.h"

namespace qtx::platform {

// The failure detail the engine is handed: the UCM layer's status, as its number.
constexpr int32_t ucmFailureDetail(UcmFitStatus s) { return static_cast<int32_t>(s); }
constexpr int32_t ucmFailureDetail(UcmForecastStatus s) { return static_cast<int32_t>(s); }
// The estimation record's Hessian status.
constexpr int32_t ucmHessianCode(UcmHessianStatus s) { return static_cast<int32_t>(s); }
// The estimation record's optimiser outcome.
constexpr int32_t ucmOptimizerCode(UcmOptimizerStatus s) { return static_cast<int32_t>(s); }

static_assert(kExtUcmNoMemory == ucmFailureDetail(UcmFitStatus::kNoMemory) &&
                  kExtUcmNoMemory == ucmFailureDetail(UcmForecastStatus::kNoMemory) &&
                  kExtUcmNotConverged == ucmFailureDetail(UcmFitStatus::kNotConverged) &&
                  kExtUcmTooFew == ucmFailureDetail(UcmFitStatus::kTooFewObservations) &&
                  kExtUcmTooFew == ucmFailureDetail(UcmForecastStatus::kTooFewObservations) &&
                  kExtUcmFitTrapped == ucmFailureDetail(UcmFitStatus::kFitTrapped) &&
                  kExtUcmTooLarge == ucmFailureDetail(UcmFitStatus::kTooLarge) &&
                  kExtUcmTooLarge == ucmFailureDetail(UcmForecastStatus::kTooLarge) &&
                  kExtUcmInputMissing == ucmFailureDetail(UcmForecastStatus::kRegressorMissing) &&
                  kExtUcmTransformFailed == ucmFailureDetail(UcmFitStatus::kTransformFailed) &&
                  kExtUcmTransformFailed == ucmFailureDetail(UcmForecastStatus::kTransformFailed) &&
                  kExtUcmHessianSingular == ucmHessianCode(UcmHessianStatus::kNullity) &&
                  kExtUcmDiffuseUnresolved == ucmFailureDetail(UcmFitStatus::kDiffuseNotCovered),
              "the engine tells these failure details apart by the UCM layer's codes");

namespace {

constexpr int32_t kMaxInputs = 1000;
// Spline seasons of a model, and knots (or knot group positions) of one; the spline inputs take
// as many knots.
constexpr size_t kMaxSplineSeasons = 3, kMaxSplineKnots = 1000;

// ---- The specification ----------------------------------------------------------------------

// A description with room of its own; copies rebind the arrays, so that a fit works on a copy
// and the specification stays as written.
struct Spec {
  UcmComponentSettings c{};
  std::vector<UcmSeasonSpec> seasons = std::vector<UcmSeasonSpec>(kUcmMaxSeasons);
  std::vector<UcmBlockSeasonSpec> blockSeasons = std::vector<UcmBlockSeasonSpec>(kUcmMaxBlockSeasons);
  std::vector<UcmCycleSpec> cycles = std::vector<UcmCycleSpec>(kUcmMaxCycles);
  TransformChoice transform{0, 0.0, 0};
  std::string label;
  int32_t inputs = 0;
  // The Input elements: symbol, transformation, delay and differencing orders.
  struct Input {
    std::string symbol;
    TransformChoice transform{0, 0.0, 0};
    int32_t delay = 0;
    std::vector<int32_t> orders;
    // A spline regressor: degree, interior knot count, the given interior knots (none: at
    // quantiles of the data) and the knot range's limits.
    bool spline = false;
    int32_t degree = 3, knotCount = 0;
    std::vector<double> knots;
    double lower = kMissing, upper = kMissing;
    // A random coefficient (a random walk): its disturbance variance (missing: estimated) and
    // the group whose inputs share that variance (empty: a group of its own).
    bool random = false;
    double variance = kMissing;
    uint8_t fixedVariance = 0;
    std::string group;
  };
  std::vector<Input> inputList;
  // Spline seasons: length, offset, degree and knots (season positions).
  struct SplineSeason {
    int32_t length = 0, offset = 1, degree = 3;
    std::vector<int32_t> knots;
    double variance = 0;
    uint8_t fixedVariance = 1;
    // Knot groups: season positions that take one value.
    std::vector<std::vector<int32_t>> groups;
  };
  std::vector<SplineSeason> splineSeasonList;
  std::vector<UcmKnotList> knotLists;
  std::vector<std::vector<UcmKnotList>> groupLists;
  std::vector<UcmSplineSeasonTerm> splineTerms;
  // Dependent lags: per factor its terms' degrees and coefficients (missing: estimated).
  struct LagFactor {
    std::vector<int32_t> degrees;
    std::vector<double> coefficients;
  };
  std::vector<LagFactor> lagFactors;
  std::vector<UcmLagFilter> lagFilters;
  // Linear constraints on the inputs' coefficients: weights (one per Input) and values.
  std::vector<std::vector<double>> constraintWeights;
  std::vector<double> constraintValues;
  // Linear constraints on the parameters: terms (parameter and weight), type and value.
  struct ParameterConstraint {
    int32_t type = kUcmConstraintEqual;
    double value = 0;
    std::vector<UcmParameterConstraintTerm> terms;
    // Per term the random input whose variance it names (component INPUT), else empty; its
    // kind and element are known once the regressors are bound.
    std::vector<std::string> inputs;
    // Per term the degree of the dependent lag it names (0: not given), its term in the factor
    // found once the lags are read.
    std::vector<int32_t> degrees;
  };
  std::vector<ParameterConstraint> parameterConstraints;
  std::vector<UcmParameterConstraint> parameterRows;
  UcmParameterConstraints parameterRecord{};
  UcmDescription d{};

  Spec() {
    c.irregularVariance = c.levelVariance = c.slopeVariance = c.arVariance = c.arDampingFactor = kMissing;
    bind();
  }
  Spec(const Spec& o)
      : c(o.c), seasons(o.seasons), blockSeasons(o.blockSeasons), cycles(o.cycles), transform(o.transform),
        label(o.label), inputs(o.inputs), inputList(o.inputList), splineSeasonList(o.splineSeasonList),
        lagFactors(o.lagFactors), constraintWeights(o.constraintWeights), constraintValues(o.constraintValues),
        parameterConstraints(o.parameterConstraints) {
    bind();
  }
  Spec& operator=(const Spec& o) {
    c = o.c, seasons = o.seasons, blockSeasons = o.blockSeasons, cycles = o.cycles;
    transform = o.transform, label = o.label, inputs = o.inputs, inputList = o.inputList;
    splineSeasonList = o.splineSeasonList;
    lagFactors = o.lagFactors;
    constraintWeights = o.constraintWeights, constraintValues = o.constraintValues;
    parameterConstraints = o.parameterConstraints;
    bind();
    return *this;
  }
  void bind() {
    c.seasons = seasons.data();
    c.blockSeasons = blockSeasons.data();
    c.cycles = cycles.data();
    knotLists.clear(), splineTerms.clear(), groupLists.clear();
    for (SplineSeason& s : splineSeasonList) {
      knotLists.push_back({static_cast<int32_t>(s.knots.size()), s.knots.data()});
      groupLists.emplace_back();
      for (std::vector<int32_t>& g : s.groups) groupLists.back().push_back({static_cast<int32_t>(g.size()), g.data()});
    }
    for (size_t i = 0; i < splineSeasonList.size(); ++i) {
      const SplineSeason& s = splineSeasonList[i];
      std::vector<UcmKnotList>& g = groupLists[i];
      splineTerms.push_back({s.length, s.offset, s.degree, &knotLists[i], g.empty() ? nullptr : g.data(),
                             static_cast<int32_t>(g.size()), s.variance, s.fixedVariance});
    }
    c.splineSeasonCount = static_cast<int32_t>(splineTerms.size());
    c.splineSeasons = splineTerms.empty() ? nullptr : splineTerms.data();
    lagFilters.clear();
    int32_t total = 0;
    for (LagFactor& f : lagFactors) {
      lagFilters.push_back({static_cast<int32_t>(f.degrees.size()), f.degrees.data(), f.coefficients.data()});
      total += f.degrees.empty() ? 0 : *std::max_element(f.degrees.begin(), f.degrees.end());
    }
    c.depLagsNumFactors = static_cast<int32_t>(lagFilters.size());
    c.depLagsFilters = lagFilters.empty() ? nullptr : lagFilters.data();
    c.depLagsTotalDegree = total;
    parameterRows.clear();
    for (ParameterConstraint& p : parameterConstraints)
      parameterRows.push_back({static_cast<int32_t>(p.terms.size()), p.terms.data(), p.type, p.value});
    parameterRecord = UcmParameterConstraints{static_cast<int32_t>(parameterRows.size()), parameterRows.data()};
    c.parameterConstraints = parameterRows.empty() ? nullptr : &parameterRecord;
    d = UcmDescription{};
    d.transforms = &transform;
    d.components = &c;
  }
};

double number(const SpecAttributes& attr, const char* name) {
  double v = kMissing;
  std::string s = attr(name);
  if (!s.empty() && !specNumber(s, &v)) v = kMissing;
  return v;
}
// A list of numbers separated by blanks (an empty text is an empty list); false when a word is
// not a number.
bool numbers(const std::string& text, std::vector<double>* out) {
  out->clear();
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    // Read with the traps held: a word such as 1e999 overflowed inside strtod and aborted qtx.
    double v = 0;
    if (!specNumber(word, &v)) return false;
    out->push_back(v);
  }
  return true;
}

uint8_t flag(const SpecAttributes& attr, const char* name) {
  double v = number(attr, name);
  return !isMissing(v) && v != 0 ? 1 : 0;
}
int32_t backTransformCode(const std::string& keyword) {
  std::string k = specUpper(keyword);
  if (k == "INVERSE") return kBackTransformInverse;
  if (k == "MEAN") return kBackTransformMean;
  if (k == "MEDIAN") return kBackTransformMedian;
  return kBackTransformNone;
}

// The names OUTEST= gives a parameter, by its kind: a component (numbered from 1 when a model
// may have several) and a parameter. A harmonic season is named as a season.
struct ParameterName {
  int32_t kind;
  const char* component;
  bool numbered;
  const char* parameter;
};
constexpr ParameterName kParameterNames[] = {
    {kUcmParamIrregular, "IRREGULAR", false, "ERROR VARIANCE"},
    {kUcmParamLevel, "LEVEL", false, "ERROR VARIANCE"},
    {kUcmParamSlope, "SLOPE", false, "ERROR VARIANCE"},
    {kUcmParamArVariance, "AUTOREG", false, "ERROR VARIANCE"},
    {kUcmParamArCoefficient, "AUTOREG", false, "DAMPING FACTOR"},
    {kUcmParamSplineSeason, "SPLINESEASON", true, "ERROR VARIANCE"},
    {kUcmParamBlockSeason, "BLOCKSEASON", true, "ERROR VARIANCE"},
    {kUcmParamSeason, "SEASON", true, "ERROR VARIANCE"},
    {kUcmParamHarmonicSeason, "SEASON", true, "ERROR VARIANCE"},
    {kUcmParamDepLag, "DEPLAG", true, "COEFFICIENT"},
    {kUcmParamCycleVariance, "CYCLE", true, "ERROR VARIANCE"},
    {kUcmParamCycleDamping, "CYCLE", true, "DAMPING FACTOR"},
    {kUcmParamCycleFrequency, "CYCLE", true, "FREQUENCY"},
};

// The parameter a component and parameter name (as OUTEST= names them) stand for; false for
// names that are not a parameter's.
bool parameterByName(const std::string& component, const std::string& parameter, int32_t* kind, int32_t* element) {
  for (const ParameterName& p : kParameterNames) {
    if (parameter != p.parameter) continue;
    const size_t l = std::strlen(p.component);
    if (!p.numbered) {
      if (component != p.component) continue;
      *kind = p.kind, *element = 0;
      return true;
    }
    // The number: one to five digits.
    if (component.size() <= l || component.size() - l > 5 || component.compare(0, l, p.component) != 0 ||
        component.find_first_not_of("0123456789", l) != std::string::npos)
      continue;
    const int32_t i = std::atoi(component.c_str() + l) - 1;
    if (i < 0) continue;
    *kind = p.kind, *element = i;
    return true;
  }
  return false;
}

bool parameterPresent(const Spec& s, const UcmParameterConstraintTerm& t) {
  const UcmComponentSettings& c = s.c;
  switch (t.kind) {
    case kUcmParamIrregular: return c.irregularOn;
    case kUcmParamLevel: return c.levelOn;
    case kUcmParamSlope: return c.slopeOn;
    case kUcmParamArVariance: case kUcmParamArCoefficient: return c.arOn;
    case kUcmParamSeason: return t.element < c.seasonCount;
    case kUcmParamBlockSeason: return t.element < c.blockSeasonCount;
    case kUcmParamSplineSeason: {
      // A deterministic spline season has no variance to constrain.
      if (t.element >= static_cast<int32_t>(s.splineSeasonList.size())) return false;
      const Spec::SplineSeason& y = s.splineSeasonList[size_t(t.element)];
      return !(y.fixedVariance && y.variance == 0);
    }
    case kUcmParamCycleVariance: case kUcmParamCycleDamping: case kUcmParamCycleFrequency: return t.element < c.cycleCount;
    case kUcmParamDepLag: return c.depLagsOn && t.element < static_cast<int32_t>(s.lagFactors.size());
    default: return false;
  }
}

// The filter squares and sums the values a specification gives: one beyond 1e100 in size (a
// fixed variance, a weight, knot, limit or lag coefficient) would overflow there and stop the
// step for every series, so the document is refused instead. Names what is out of range.
constexpr double kLargestGiven = 1e100;
std::string specNumberText(double v);
// What is out of range, named by its component, with its value.
std::string beyondRange(const Spec& s) {
  auto beyond = [](double v) { return !isMissing(v) && !(std::fabs(v) <= kLargestGiven); };
  auto named = [](const std::string& what, double v) { return what + " (" + specNumberText(v) + ")"; };
  const UcmComponentSettings& c = s.c;
  const std::pair<double, const char*> single[] = {
      {c.irregularVariance, "the irregular's variance"}, {c.levelVariance, "the level's variance"},
      {c.slopeVariance, "the slope's variance"},         {c.arVariance, "the autoregression's variance"},
      {c.arDampingFactor, "the damping factor of the autoregression"}};
  for (const auto& [v, what] : single)
    if (beyond(v)) return named(what, v);
  for (int32_t i = 0; i < c.seasonCount; ++i)
    if (double v = s.seasons[size_t(i)].variance; beyond(v))
      return named("the variance of season " + std::to_string(i + 1), v);
  for (int32_t i = 0; i < c.blockSeasonCount; ++i)
    if (double v = s.blockSeasons[size_t(i)].variance; beyond(v))
      return named("the variance of block season " + std::to_string(i + 1), v);
  for (int32_t i = 0; i < c.cycleCount; ++i) {
    const UcmCycleSpec& y = s.cycles[size_t(i)];
    const std::string which = "cycle " + std::to_string(i + 1);
    if (beyond(y.period)) return named("the period of " + which, y.period);
    if (beyond(y.dampingFactor)) return named("the damping factor of " + which, y.dampingFactor);
    if (beyond(y.variance)) return named("the variance of " + which, y.variance);
  }
  for (const Spec::SplineSeason& y : s.splineSeasonList)
    if (beyond(y.variance)) return "a spline season's variance";
  for (const Spec::Input& input : s.inputList) {
    bool out = beyond(input.variance) || beyond(input.lower) || beyond(input.upper);
    for (double k : input.knots) out = out || beyond(k);
    if (out) return "the variance, knots or limits of input " + input.symbol;
  }
  for (const Spec::LagFactor& f : s.lagFactors)
    for (double v : f.coefficients)
      if (beyond(v)) return "a dependent lag's coefficient";
  for (size_t i = 0; i < s.constraintWeights.size(); ++i) {
    bool out = beyond(s.constraintValues[i]);
    for (double w : s.constraintWeights[i]) out = out || beyond(w);
    if (out) return "a regression constraint's weight or value";
  }
  for (const Spec::ParameterConstraint& pc : s.parameterConstraints) {
    bool out = beyond(pc.value);
    for (const UcmParameterConstraintTerm& t : pc.terms) out = out || beyond(t.weight);
    if (out) return "a parameter constraint's weight or value";
  }
  return "";
}

constexpr double kPi = kTwoPi / 2;
std::string specNumberText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// A negative variance (fixed or a start) cannot be fitted: the document is refused by its name.
bool negative(double variance, const std::string& what, std::string* why) {
  if (isMissing(variance) || variance >= 0) return false;
  *why = what + " must not be negative (it is " + specNumberText(variance) + ")";
  return true;
}

// ---- Reading a UCMSpec document: one reader per element --------------------------------------

// The bounds of a specification, which its messages name.
constexpr int32_t kMaxSpecPeriods = 10000;  // a season's length, block size and offset, a delay, a difference order
constexpr int32_t kMaxSplineDegree = 10;
constexpr int32_t kMaxLagDegree = 1000;     // a dependent lag's degree, and a constraint term's
constexpr size_t kMaxSpecItems = 100;       // knot groups of a season, terms of a lag factor, constraints, their terms
constexpr size_t kMaxLagFactors = 8;
constexpr size_t kMaxDifferenceOrders = 8;

// What the reading of a document keeps from one element to the next.
struct SpecReading {
  Spec* spec;
  bool sawTable = false, inDependent = false, inDelay = false;
};

// An element's reader: false with why when the element cannot be used.
using ElementReader = bool (*)(SpecReading& r, const std::string& name, const SpecAttributes& attr, std::string* why);

bool readTable(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  r.sawTable = true;
  double k = number(attr, "numIndependent");
  if (isMissing(k) || k < 0 || k > kMaxInputs) {
    *why = "numIndependent must be from 0 to " + std::to_string(kMaxInputs);
    return false;
  }
  r.spec->inputs = static_cast<int32_t>(k);
  // What the design tables show (with the estimates' details): 1 the spline seasons'
  // regressors, 2 the spline inputs' full bases.
  double print = number(attr, "designPrint");
  if (!isMissing(print) && !(print == 0 || print == 1 || print == 2)) {
    *why = "designPrint must be 0, 1 or 2";
    return false;
  }
  r.spec->c.designPrint = isMissing(print) ? 0 : static_cast<int32_t>(print);
  return true;
}

bool readDependent(SpecReading& r, const std::string&, const SpecAttributes&, std::string*) {
  r.inDependent = true;
  return true;
}

bool readInput(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  Spec* spec = r.spec;
  r.inDependent = r.inDelay = false;
  std::string symbol = attr("symbol");
  while (!symbol.empty() && symbol.back() == ' ') symbol.pop_back();
  if (static_cast<int32_t>(spec->inputList.size()) >= spec->inputs) {
    *why = "there are more Input elements than numIndependent says";
    return false;
  }
  if (symbol.empty() || symbol.size() > 32) {
    *why = "an Input needs a symbol of 1 to 32 characters";
    return false;
  }
  Spec::Input input;
  input.symbol = symbol;
  if (flag(attr, "Random")) {
    input.random = true;
    input.variance = number(attr, "initialVariance");
    input.fixedVariance = flag(attr, "fixedVariance");
    input.group = specUpper(attr("group"));
    if (!isMissing(input.variance) && !(input.variance >= 0)) {
      *why = "the variance of input " + symbol + " must not be negative";
      return false;
    }
    if (input.fixedVariance && isMissing(input.variance)) {
      *why = "input " + symbol + " fixes a variance it does not give";
      return false;
    }
  }
  if (flag(attr, "splineType")) {
    input.spline = true;
    double degree = number(attr, "degree"), count = number(attr, "nKnots");
    // Checked before they are made integers: a number out of the integer's range has no conversion.
    if (!isMissing(degree) && !(degree >= 0 && degree <= kMaxSplineDegree && degree == std::floor(degree))) {
      *why = "the spline degree of input " + symbol + " must be from 0 to " + std::to_string(kMaxSplineDegree);
      return false;
    }
    if (!isMissing(count) && !(count >= 0 && count <= kMaxSplineKnots && count == std::floor(count))) {
      *why = "the knot count of input " + symbol + " must be from 0 to " + std::to_string(kMaxSplineKnots);
      return false;
    }
    input.degree = isMissing(degree) ? 3 : static_cast<int32_t>(degree);
    input.knotCount = isMissing(count) ? 0 : static_cast<int32_t>(count);
    if (!numbers(attr("knots"), &input.knots) ||
        (!input.knots.empty() && static_cast<int32_t>(input.knots.size()) != input.knotCount)) {
      *why = "the knots of input " + symbol + " must be nKnots numbers";
      return false;
    }
    input.lower = number(attr, "minInput");
    input.upper = number(attr, "maxInput");
  }
  spec->inputList.push_back(input);
  return true;
}

// The transformation of the dependent series or of the last input.
bool readTransformation(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  Spec* spec = r.spec;
  if (!r.inDependent && spec->inputList.empty()) return true;
  int32_t code = specTransformCode(attr("transform"));
  if (code < 0 || code == kTransformAuto) {
    *why = "the transformation \"" + attr("transform") + "\" cannot be used with a UCM";
    return false;
  }
  double p = number(attr, "parameter");
  TransformChoice t{code, isMissing(p) ? 0.0 : p, backTransformCode(attr("option"))};
  if (r.inDependent) spec->transform = t;
  else spec->inputList.back().transform = t;
  return true;
}

bool readDelayDifference(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  Spec* spec = r.spec;
  if (r.inDependent || spec->inputList.empty()) return true;
  double delay = number(attr, "delay");
  if (!isMissing(delay) && (delay < 0 || delay > kMaxSpecPeriods)) {
    *why = "the delay of input " + spec->inputList.back().symbol + " must be from 0 to " + std::to_string(kMaxSpecPeriods);
    return false;
  }
  spec->inputList.back().delay = isMissing(delay) ? 0 : static_cast<int32_t>(delay);
  r.inDelay = true;
  return true;
}

bool readDifferenceOrder(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  if (!r.inDelay) return true;
  double order = number(attr, "value");
  auto& orders = r.spec->inputList.back().orders;
  if (isMissing(order) || order < 1 || order > kMaxSpecPeriods || orders.size() >= kMaxDifferenceOrders) {
    *why = "a difference order of input " + r.spec->inputList.back().symbol + " is out of range";
    return false;
  }
  orders.push_back(static_cast<int32_t>(order));
  return true;
}

bool readTolerance(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string*) {
  // A tolerance not given (or not positive) leaves the UCM code's own.
  UcmComponentSettings& c = r.spec->c;
  double e = number(attr, "dtolEstimate"), f = number(attr, "dtolForecast");
  c.dtolEstimate = isMissing(e) ? 0 : e;
  c.dtolForecast = isMissing(f) ? 0 : f;
  return true;
}

bool readLevel(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  UcmComponentSettings& c = r.spec->c;
  c.levelOn = 1, c.levelVariance = number(attr, "initialVariance"), c.levelFixedVariance = flag(attr, "fixedVariance");
  return !negative(c.levelVariance, "the level's variance", why);
}

bool readSlope(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  UcmComponentSettings& c = r.spec->c;
  c.slopeOn = 1, c.slopeVariance = number(attr, "initialVariance"), c.slopeFixedVariance = flag(attr, "fixedVariance");
  return !negative(c.slopeVariance, "the slope's variance", why);
}

bool readIrregular(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  UcmComponentSettings& c = r.spec->c;
  c.irregularOn = 1, c.irregularVariance = number(attr, "initialVariance");
  c.irregularFixedVariance = flag(attr, "fixedVariance");
  return !negative(c.irregularVariance, "the irregular's variance", why);
}

bool readAutoregression(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  UcmComponentSettings& c = r.spec->c;
  c.arOn = 1, c.arStationary = 1;
  c.arVariance = number(attr, "initialVariance"), c.arDampingFactor = number(attr, "dampingFactor");
  c.arFixedVariance = flag(attr, "fixedVariance"), c.arFixedDampFactor = flag(attr, "fixedDampFactor");
  if (negative(c.arVariance, "the autoregression's variance", why)) return false;
  // The component is stationary: its start-up variance divides by 1 - damping squared.
  if (!isMissing(c.arDampingFactor) && !(std::fabs(c.arDampingFactor) < 1)) {
    *why = "the dampingFactor of the autoregression must lie between -1 and 1 (it is " +
           specNumberText(c.arDampingFactor) + ")";
    return false;
  }
  return true;
}

// A season's length, from 2 to kMaxSpecPeriods.
bool seasonLength(const SpecAttributes& attr, double* length, std::string* why) {
  *length = number(attr, "length");
  if (isMissing(*length) || *length < 2 || *length > kMaxSpecPeriods) {
    *why = "a season length must be from 2 to " + std::to_string(kMaxSpecPeriods);
    return false;
  }
  return true;
}

bool readSeason(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  UcmComponentSettings& c = r.spec->c;
  double length;
  if (!seasonLength(attr, &length, why)) return false;
  if (c.seasonCount >= kUcmMaxSeasons) {
    *why = "a UCM takes at most " + std::to_string(kUcmMaxSeasons) + " seasons";
    return false;
  }
  UcmSeasonSpec& s = r.spec->seasons[static_cast<size_t>(c.seasonCount++)];
  s.length = static_cast<int32_t>(length), s.variance = number(attr, "initialVariance");
  s.trigonometric = specUpper(attr("type")) == "TRIG", s.fixedVariance = flag(attr, "fixedVariance");
  return !negative(s.variance, "the variance of season " + std::to_string(c.seasonCount), why);
}

bool readBlockSeason(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  UcmComponentSettings& c = r.spec->c;
  double length;
  if (!seasonLength(attr, &length, why)) return false;
  double size = number(attr, "blocksize"), offset = number(attr, "offset");
  // The offset is cast to an integer: out of range it is refused, never converted.
  if (c.blockSeasonCount >= kUcmMaxBlockSeasons || isMissing(size) || size < 1 || size > kMaxSpecPeriods ||
      (!isMissing(offset) && !(offset >= 0 && offset <= kMaxSpecPeriods))) {
    *why = "a block season is out of range";
    return false;
  }
  UcmBlockSeasonSpec& s = r.spec->blockSeasons[static_cast<size_t>(c.blockSeasonCount++)];
  s.length = static_cast<int32_t>(length), s.blocksize = static_cast<int32_t>(size);
  s.offset = isMissing(offset) ? 0 : static_cast<int32_t>(offset);
  s.variance = number(attr, "initialVariance"), s.trigonometric = specUpper(attr("type")) == "TRIG";
  s.fixedVariance = flag(attr, "fixedVariance");
  return !negative(s.variance, "the variance of block season " + std::to_string(c.blockSeasonCount), why);
}

bool readCycle(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  UcmComponentSettings& c = r.spec->c;
  if (c.cycleCount >= kUcmMaxCycles) {
    *why = "a UCM takes at most " + std::to_string(kUcmMaxCycles) + " cycles";
    return false;
  }
  UcmCycleSpec& s = r.spec->cycles[static_cast<size_t>(c.cycleCount++)];
  s = UcmCycleSpec{};
  s.order = 1, s.stationary = 1;
  s.period = number(attr, "period"), s.dampingFactor = number(attr, "dampingFactor");
  s.variance = number(attr, "initialVariance");
  s.fixedPeriod = flag(attr, "fixedPeriod"), s.fixedDampFactor = flag(attr, "fixedDampFactor");
  s.fixedVariance = flag(attr, "fixedVariance");
  // "period" holds the cycle's frequency in radians a period (2 pi / its length in periods).
  std::string which = "cycle " + std::to_string(c.cycleCount);
  if (!isMissing(s.period) && !(s.period > 0 && s.period <= kPi)) {
    *why = "the period of " + which + " holds a frequency in radians, which must be above 0 and at most pi (it is " +
           specNumberText(s.period) + "; a cycle of length L has the frequency 2 pi / L)";
    return false;
  }
  // Stationary: its start-up variance divides by 1 - damping squared.
  if (!isMissing(s.dampingFactor) && !(s.dampingFactor > 0 && s.dampingFactor < 1)) {
    *why = "the dampingFactor of " + which + " must lie above 0 and below 1 (it is " +
           specNumberText(s.dampingFactor) + ")";
    return false;
  }
  return !negative(s.variance, "the variance of " + which, why);
}

// knotGroups: groups of season positions separated by ';', each taking one value.
bool readKnotGroups(const std::string& groups, double length, Spec::SplineSeason* season, std::string* why) {
  size_t positionsInGroups = 0;
  for (size_t at = 0; !groups.empty() && at <= groups.size();) {
    size_t end = groups.find(';', at);
    if (end == std::string::npos) end = groups.size();
    std::vector<double> g;
    if (!numbers(groups.substr(at, end - at), &g) || g.size() < 2 || season->groups.size() >= kMaxSpecItems) {
      *why = "a knot group of a spline season needs two or more season positions";
      return false;
    }
    positionsInGroups += g.size();
    if (positionsInGroups > kMaxSplineKnots) {
      *why = "the knot groups of a spline season hold at most " + std::to_string(kMaxSplineKnots) + " positions";
      return false;
    }
    std::vector<int32_t> positions;
    for (double k : g) {
      if (k != std::floor(k) || !(k >= 1 && k <= length)) {
        *why = "the knot groups of a spline season must be whole season positions inside 1 .. length";
        return false;
      }
      positions.push_back(static_cast<int32_t>(k));
    }
    season->groups.push_back(positions);
    at = end + 1;
  }
  return true;
}

bool readSplineSeason(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  Spec* spec = r.spec;
  // Its basis is decomposed whole (cubic in the knots) and each column may be a state: the
  // seasons, their knots and group positions are bounded as the spline inputs' knots are.
  if (spec->splineSeasonList.size() >= kMaxSplineSeasons) {
    *why = "a UCM takes at most " + std::to_string(kMaxSplineSeasons) + " spline seasons";
    return false;
  }
  Spec::SplineSeason season;
  double length = number(attr, "length"), offset = number(attr, "offset"), degree = number(attr, "degree");
  std::vector<double> knots;
  // Without knots the season is one polynomial piece of its degree, which must be 1 or more.
  // Each is a count: a fraction is refused, not cut (a length of 12.7 was read as 12).
  auto whole = [](double v) { return isMissing(v) || v == std::floor(v); };
  if (isMissing(length) || length < 2 || length > kMaxSpecPeriods || !numbers(attr("knots"), &knots) ||
      (!isMissing(offset) && !(offset >= 1 && offset <= length)) ||
      (!isMissing(degree) && !(degree >= 0 && degree <= kMaxSplineDegree)) ||
      (knots.empty() && !isMissing(degree) && degree < 1) || !whole(length) || !whole(offset) || !whole(degree)) {
    *why = "a spline season needs a whole length from 2 to " + std::to_string(kMaxSpecPeriods) +
           ", a whole offset from 1 to its length and a whole degree from 0 to " + std::to_string(kMaxSplineDegree) +
           " (from 1 without knots)";
    return false;
  }
  if (knots.size() > kMaxSplineKnots) {
    *why = "a spline season takes at most " + std::to_string(kMaxSplineKnots) + " knots";
    return false;
  }
  season.length = static_cast<int32_t>(length);
  season.offset = isMissing(offset) ? 1 : static_cast<int32_t>(offset);
  season.degree = isMissing(degree) ? 3 : static_cast<int32_t>(degree);
  for (double k : knots) {
    if (k != std::floor(k) || !(k > 1 && k < length)) {
      *why = "the knots of a spline season must be whole season positions inside 2 .. length - 1";
      return false;
    }
    season.knots.push_back(static_cast<int32_t>(k));
  }
  if (!readKnotGroups(attr("knotGroups"), length, &season, why)) return false;
  // Deterministic with its variance fixed at 0, else stochastic (the variance estimated
  // from its start, or fixed).
  season.variance = number(attr, "initialVariance");
  season.fixedVariance = flag(attr, "fixedVariance");
  if ((!isMissing(season.variance) && !(season.variance >= 0)) ||
      (season.fixedVariance && isMissing(season.variance))) {
    *why = "the variance of a spline season must be given when fixed and not be negative";
    return false;
  }
  spec->splineSeasonList.push_back(season);
  return true;
}

bool readDependentLags(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string*) {
  UcmComponentSettings& c = r.spec->c;
  c.depLagsOn = 1;
  c.depLagsFixedCoefficients = flag(attr, "fixedCoefficients");
  r.inDependent = r.inDelay = false;
  return true;
}

bool readFilter(SpecReading& r, const std::string&, const SpecAttributes&, std::string* why) {
  if (!r.spec->c.depLagsOn) return true;
  if (r.spec->lagFactors.size() >= kMaxLagFactors) {
    *why = "dependent lags take at most " + std::to_string(kMaxLagFactors) + " factors";
    return false;
  }
  r.spec->lagFactors.emplace_back();
  return true;
}

bool readFilterTerm(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  Spec* spec = r.spec;
  if (!spec->c.depLagsOn || spec->lagFactors.empty()) return true;
  double degree = number(attr, "degree"), coefficient = number(attr, "coefficient");
  Spec::LagFactor& f = spec->lagFactors.back();
  if (isMissing(degree) || degree < 1 || degree > kMaxLagDegree || degree != std::floor(degree) ||
      f.degrees.size() >= kMaxSpecItems ||
      std::find(f.degrees.begin(), f.degrees.end(), static_cast<int32_t>(degree)) != f.degrees.end()) {
    *why = "a dependent lag needs a degree from 1 to " + std::to_string(kMaxLagDegree) + ", once in its factor";
    return false;
  }
  f.degrees.push_back(static_cast<int32_t>(degree));
  f.coefficients.push_back(coefficient);
  return true;
}

bool readRegressionConstraint(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  Spec* spec = r.spec;
  std::vector<double> weights;
  double value = number(attr, "value");
  if (!numbers(attr("weights"), &weights) || weights.empty() || isMissing(value) ||
      spec->constraintValues.size() >= kMaxSpecItems) {
    *why = "a regression constraint needs weights (one per input) and a value";
    return false;
  }
  spec->constraintWeights.push_back(weights);
  spec->constraintValues.push_back(value);
  return true;
}

// ParameterConstraint type="EQ|LE|GE" value: the ConstraintTerm elements that follow (a
// component and parameter as OUTEST= names them, and a weight) make its left side.
bool readParameterConstraint(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  Spec* spec = r.spec;
  std::string type = specUpper(attr("type"));
  double value = number(attr, "value");
  if (isMissing(value) || !(type.empty() || type == "EQ" || type == "LE" || type == "GE") ||
      spec->parameterConstraints.size() >= kMaxSpecItems) {
    *why = "a parameter constraint needs a value and a type EQ, LE or GE";
    return false;
  }
  Spec::ParameterConstraint pc;
  pc.type = type == "LE" ? kUcmConstraintAtMost : type == "GE" ? kUcmConstraintAtLeast : kUcmConstraintEqual;
  pc.value = value;
  spec->parameterConstraints.push_back(pc);
  return true;
}

bool readConstraintTerm(SpecReading& r, const std::string&, const SpecAttributes& attr, std::string* why) {
  Spec* spec = r.spec;
  double weight = number(attr, "weight");
  std::string component = specUpper(attr("component")), parameter = specUpper(attr("parameter"));
  if (parameter.empty()) parameter = "ERROR VARIANCE";
  UcmParameterConstraintTerm term{};
  std::string input = component == "INPUT" && parameter == "ERROR VARIANCE" ? specUpper(attr("input")) : "";
  if (!input.empty()) term.kind = -1;
  if (spec->parameterConstraints.empty() ||
      (input.empty() && !parameterByName(component, parameter, &term.kind, &term.element)) ||
      spec->parameterConstraints.back().terms.size() >= kMaxSpecItems) {
    *why = "a constraint term needs a ParameterConstraint before it and a component and parameter as OUTEST= "
           "names them (\"" + component + "\", \"" + parameter + "\")";
    return false;
  }
  // A dependent lag's term by its degree (needed when its factor has several terms).
  double degree = number(attr, "degree");
  if (!isMissing(degree) &&
      (term.kind != kUcmParamDepLag || !(degree >= 1 && degree <= kMaxLagDegree) || degree != std::floor(degree))) {
    *why = "the degree of a constraint term names a dependent lag's degree from 1 to " + std::to_string(kMaxLagDegree);
    return false;
  }
  term.weight = isMissing(weight) ? 1.0 : weight;
  spec->parameterConstraints.back().terms.push_back(term);
  spec->parameterConstraints.back().inputs.push_back(input);
  spec->parameterConstraints.back().degrees.push_back(isMissing(degree) ? 0 : static_cast<int32_t>(degree));
  return true;
}

bool refuseElement(SpecReading&, const std::string& name, const SpecAttributes&, std::string* why) {
  *why = "the element " + name + " of a UCM specification is not supported";
  return false;
}

// The elements a UCMSpec document may hold below its root; others are passed over.
constexpr struct {
  const char* name;
  ElementReader read;
} kElementReaders[] = {
    {"UCMSpecTable", readTable},
    {"Dependent", readDependent},
    {"Input", readInput},
    {"Transformation", readTransformation},
    {"DelayDifference", readDelayDifference},
    {"DifferenceOrder", readDifferenceOrder},
    {"Tolerance", readTolerance},
    {"Level", readLevel},
    {"Slope", readSlope},
    {"Irregular", readIrregular},
    {"Autoregression", readAutoregression},
    {"Season", readSeason},
    {"BlockSeason", readBlockSeason},
    {"CycleTerm", readCycle},
    {"SplineSeason", readSplineSeason},
    {"DependentLags", readDependentLags},
    {"Filter", readFilter},
    {"FilterTerm", readFilterTerm},
    {"RegressionConstraint", readRegressionConstraint},
    {"ParameterConstraint", readParameterConstraint},
    {"ConstraintTerm", readConstraintTerm},
    {"Predefined", refuseElement},
};

bool readSpec(const char* text, int64_t length, Spec* spec, std::string* error) {
  if (!text || length <= 0) {
    *error = "the model has no specification";
    return false;
  }
  SpecReading reading{spec};
  bool sawRoot = false;
  SpecElement element = [&](const std::string& name, const SpecAttributes& attr, std::string* why) {
    if (!sawRoot) {
      sawRoot = true;
      if (!specNameIs(name, "UCMSpec")) {
        *why = "the document is not a UCMSpec document";
        return false;
      }
      spec->label = attr("label");
      return true;
    }
    for (const auto& e : kElementReaders)
      if (specNameIs(name, e.name)) return e.read(reading, name, attr, why);
    return true;
  };
  std::string document;
  if (!specParse(text, length, "qkeucm", element, error, &document)) return false;
  // What is found wrong once the whole document is read names it too.
  auto refuse = [&](const std::string& why) {
    *error = specInDocument(document, why);
    return false;
  };
  if (!reading.sawTable) return refuse("the document has no UCMSpecTable");
  if (static_cast<int32_t>(spec->inputList.size()) != spec->inputs) {
    return refuse("numIndependent is " + std::to_string(spec->inputs) + " but " +
                  std::to_string(spec->inputList.size()) + " Input elements are given");
  }
  const UcmComponentSettings& c = spec->c;
  spec->bind();
  if (std::string what = beyondRange(*spec); !what.empty()) return refuse(what + " is larger than 1e100 in size");
  // A deterministic spline season's columns join the inputs' fixed columns, which the weights
  // would not cover (they were read past their end).
  bool seasonColumns = false;
  for (const Spec::SplineSeason& y : spec->splineSeasonList) seasonColumns = seasonColumns || (y.fixedVariance && y.variance == 0);
  for (const std::vector<double>& w : spec->constraintWeights) {
    bool plain = static_cast<int32_t>(w.size()) == spec->inputs;
    for (const Spec::Input& input : spec->inputList) plain = plain && !input.random && !input.spline;
    if (!plain || seasonColumns) {
      return refuse(
          "a regression constraint needs one weight per input, inputs without random coefficients or "
          "splines and no deterministic spline season");
    }
  }
  for (Spec::ParameterConstraint& pc : spec->parameterConstraints) {
    bool present = !pc.terms.empty();
    for (size_t i = 0; i < pc.terms.size(); ++i) {
      if (pc.inputs[i].empty()) {
        present = present && parameterPresent(*spec, pc.terms[i]);
        if (present && pc.terms[i].kind == kUcmParamDepLag) {
          // The term of that degree, or the factor's only term.
          const std::vector<int32_t>& degrees = spec->lagFactors[size_t(pc.terms[i].element)].degrees;
          auto at = std::find(degrees.begin(), degrees.end(), pc.degrees[i]);
          if (pc.degrees[i] == 0 && degrees.size() == 1) at = degrees.begin();
          if (at == degrees.end())
            return refuse(
                "a parameter constraint names a dependent lag by a degree its factor does not have (give the "
                "degree when the factor has several terms)");
          pc.terms[i].lag = static_cast<int32_t>(at - degrees.begin());
        }
        continue;
      }
      bool random = false;
      for (const Spec::Input& input : spec->inputList) random = random || (input.random && specUpper(input.symbol) == pc.inputs[i]);
      present = present && random;
    }
    if (!present) return refuse("a parameter constraint needs terms naming parameters of the model's components");
  }
  if (c.depLagsOn) {
    bool emptyFactor = spec->lagFactors.empty(), missingFixed = false;
    for (const Spec::LagFactor& f : spec->lagFactors) {
      emptyFactor = emptyFactor || f.degrees.empty();
      for (double v : f.coefficients) missingFixed = missingFixed || (c.depLagsFixedCoefficients && isMissing(v));
    }
    if (emptyFactor || missingFixed)
      return refuse("the dependent lags need factors with terms, and coefficients when they are fixed");
  }
  if (!c.irregularOn && !c.levelOn && !c.slopeOn && !c.arOn && c.seasonCount == 0 && c.blockSeasonCount == 0 &&
      c.cycleCount == 0 && c.splineSeasonCount == 0) {
    return refuse("the specification has no component");
  }
  return true;
}

// ---- The model ------------------------------------------------------------------------------

// The names of an input's coefficient row.
constexpr const char* kInputComponent = "INPUT";
constexpr const char* kInputParameter = "COEFFICIENT";
// A cycle's period row, beside its frequency's.
constexpr const char* kPeriodParameter = "PERIOD";

// Component and parameter names of an estimate by its kind.
void parameterNames(int32_t kind, int32_t element, std::string* component, std::string* parameter) {
  for (const ParameterName& p : kParameterNames)
    if (p.kind == kind) {
      *component = p.numbered ? p.component + std::to_string(element + 1) : p.component;
      *parameter = p.parameter;
      return;
    }
  *component = "OTHER", *parameter = "PARAMETER";
}

// Writes an estimate back into a description by component and parameter name; false when no
// part of the description answers to them.
bool setByName(Spec* s, const std::string& component, const std::string& parameter, double v) {
  UcmComponentSettings& c = s->c;
  int32_t kind = -1, i = 0;
  // The period row shows the frequency's row again (2 pi / frequency): it sets the frequency
  // only when no frequency row did.
  if (parameter == kPeriodParameter) {
    if (!parameterByName(component, "FREQUENCY", &kind, &i) || i >= c.cycleCount || !(v > 0)) return false;
    UcmCycleSpec& y = s->cycles[size_t(i)];
    if (!y.fixedFrequency) y.frequency = kTwoPi / v, y.fixedFrequency = 1;
    return true;
  }
  if (!parameterByName(component, parameter, &kind, &i)) return false;
  switch (kind) {
    case kUcmParamIrregular: return c.irregularOn && (c.irregularVariance = v, c.irregularFixedVariance = 1, true);
    case kUcmParamLevel: return c.levelOn && (c.levelVariance = v, c.levelFixedVariance = 1, true);
    case kUcmParamSlope: return c.slopeOn && (c.slopeVariance = v, c.slopeFixedVariance = 1, true);
    case kUcmParamArVariance: return c.arOn && (c.arVariance = v, c.arFixedVariance = 1, true);
    case kUcmParamArCoefficient: return c.arOn && (c.arDampingFactor = v, c.arFixedDampFactor = 1, true);
    case kUcmParamBlockSeason:
      if (i >= c.blockSeasonCount) return false;
      return s->blockSeasons[size_t(i)].variance = v, s->blockSeasons[size_t(i)].fixedVariance = 1, true;
    case kUcmParamSeason:
      if (i >= c.seasonCount) return false;
      return s->seasons[size_t(i)].variance = v, s->seasons[size_t(i)].fixedVariance = 1, true;
    case kUcmParamSplineSeason: {
      if (i >= static_cast<int32_t>(s->splineSeasonList.size())) return false;
      Spec::SplineSeason& y = s->splineSeasonList[size_t(i)];
      y.variance = v, y.fixedVariance = 1;
      s->bind();
      return true;
    }
    case kUcmParamCycleVariance: case kUcmParamCycleDamping: case kUcmParamCycleFrequency: {
      if (i >= c.cycleCount) return false;
      UcmCycleSpec& y = s->cycles[size_t(i)];
      if (kind == kUcmParamCycleVariance) return y.variance = v, y.fixedVariance = 1, true;
      if (kind == kUcmParamCycleDamping) return y.dampingFactor = v, y.fixedDampFactor = 1, true;
      return y.frequency = v, y.fixedFrequency = 1, true;
    }
    default: return false;
  }
}

// True when every value the model needs is given (nothing left to estimate).
bool allGiven(const Spec& s) {
  const UcmComponentSettings& c = s.c;
  if (c.irregularOn && isMissing(c.irregularVariance)) return false;
  if (c.levelOn && isMissing(c.levelVariance)) return false;
  if (c.slopeOn && isMissing(c.slopeVariance)) return false;
  if (c.arOn && (isMissing(c.arVariance) || isMissing(c.arDampingFactor))) return false;
  for (int32_t i = 0; i < c.seasonCount; ++i)
    if (isMissing(s.seasons[size_t(i)].variance)) return false;
  for (int32_t i = 0; i < c.blockSeasonCount; ++i)
    if (isMissing(s.blockSeasons[size_t(i)].variance)) return false;
  for (int32_t i = 0; i < c.cycleCount; ++i) {
    const UcmCycleSpec& y = s.cycles[size_t(i)];
    if (isMissing(y.variance) || isMissing(y.dampingFactor) || isMissing(y.frequency)) return false;
  }
  for (const Spec::SplineSeason& y : s.splineSeasonList)
    if (isMissing(y.variance)) return false;
  for (const Spec::Input& input : s.inputList)
    if (input.random && isMissing(input.variance)) return false;
  return true;
}

class UcmModel final : public InputModelBase<UcmModel, 1> {
 public:
  static constexpr const char* kFamily = "UCM";

  UcmModel(const Spec& spec, const ExtCreateRecord* record) : spec_(spec) {
    if (record) runJournal_ = record->journal;
    if (record) seasonality_ = record->seasonality;
    description_.minObsTrend = spec_.c.slopeOn ? 1 : 0;
    description_.eventDummies = 0;
    description_.transform = spec_.transform.code;
    inputNeed_.inputs = spec_.inputs;
  }

  ~UcmModel() { ucmOptimizerRelease(&optimizer_); }

  ExtStatus reset(int32_t) override {
    resetRegion();
    inputs_.clear();
    matrixPrint_ = 0;
    unidentifiedTold_ = 0;
    return ExtStatus::kOk;
  }

  // The UCM options beyond the common ones (ModelBase::setOption).
  ExtStatus modelOption(int32_t id, const void* value) {
    int32_t v = 0;
    switch (id) {
      case kExtOptSelectionValue:
      case kExtOptCriterion:
        std::memcpy(&v, value, 4);
        if (selCriterionName(v)) criterion_ = v;
        break;
      case kExtOptInputPeriods:
        std::memcpy(&v, value, 4);
        inputPeriods_ = std::max(v, 0);
        break;
      case kExtOptUcmMatrixPrint: std::memcpy(&matrixPrint_, value, 4); break;
      case kExtOptUcmUnidentifiedTold: std::memcpy(&unidentifiedTold_, value, 4); break;
      // The engine's context that a UCM does not use (the calendar is kept by setCommonOption).
      case kExtOptMinObsTrend: break;
      default: return ExtStatus::kUnknownId;
    }
    return ExtStatus::kOk;
  }

  // The attributes beyond the common ones (ModelBase::getAttribute).
  ExtStatus modelAttribute(int32_t id, void* out) {
    switch (id) {
      case kExtAttrParameterCount: return put32(out, fitted_ ? fit_.parameterCount : 0);
      case kExtAttrDescription: return putPointer(out, &description_);
      case kExtAttrFitCount: return put32(out, fitEnd_ - fitFirst_);
      case kExtAttrFitFirst: return put32(out, fitFirst_);
      case kExtAttrLabel: {
        auto* t = static_cast<ExtText*>(out);
        t->length = static_cast<int32_t>(std::min<size_t>(spec_.label.size(), 256));
        t->text = spec_.label.c_str();
        return ExtStatus::kOk;
      }
      case kExtAttrUcmInputSummary: return putPointer(out, &inputSummary_);
      case kExtAttrUcmInputNeed: return putPointer(out, &inputNeed_);
      case kExtAttrResults: return putPointer(out, nullptr);
      case kExtAttrUcmResultView:
        if (!forecasted_) return ExtStatus::kFailed;
        return putPointer(out, &view_);
      case kExtAttrUcmEstimationFlags: return putPointer(out, &estimation_);
      case kExtAttrUcmCheckFlags: return putPointer(out, &check_);
      case kExtAttrUcmInputValues: return putPointer(out, &inputValues_);
      case kExtAttrUcmModelFlags: return put32(out, flags());
      case kExtAttrUcmApplies: return put32(out, 1);
      case kExtAttrUcmScoreStorage:
        if (!forecasted_) return ExtStatus::kFailed;
        return putPointer(out, &score_);
      case kExtAttrUcmLabelTemplate: {
        auto* t = static_cast<ExtWideText*>(out);
        t->length = 0;
        t->text = nullptr;
        return ExtStatus::kOk;
      }
      default: return ExtStatus::kUnknownId;
    }
  }

  ExtStatus estimate(int32_t mode) override;
  ExtStatus checkEstimates() override;
  ExtStatus forecast() override;

  // Index 0 the dependent series, 1 on the regressors of the last fit (kinds 2 and 6: the name).
  ExtStatus variableInfo(int32_t index, int32_t kind, void* out) override {
    if (!out || (kind != 2 && kind != 6) || index < 0 || index > static_cast<int32_t>(regressorNames_.size()))
      return ExtStatus::kFailed;
    const std::string& name = index == 0 ? seriesName_ : regressorNames_[static_cast<size_t>(index - 1)];
    auto* t = static_cast<ExtText*>(out);
    t->length = static_cast<int32_t>(name.size());
    t->text = name.c_str();
    return ExtStatus::kOk;
  }

  ExtStatus statisticsRow(int32_t region, int32_t, FitStatisticsRecord* row) override {
    return seriesStatisticsRow(region, firstPredicted_, fit_.parameterCount, row);
  }

  ExtStatus estimatesTable(int32_t* count, const ExtEstimateRecord** rows) override {
    return extEstimatesTable(estimates_, count, rows);
  }

  void addComponents(RecordComponents* c) const;

  ExtStatus reportError(ExtStatus status) override {
    extReportModelError(journal_, "UCM", modelName_, seriesName_, lastError_, status);
    return ExtStatus::kOk;
  }

  std::vector<ExtComponentRecord> components_;
  std::vector<const void*> componentInfo_;  // per component: its information record, or null
  // The inputs' effects with their names and the information records of their components.
  std::vector<std::vector<double>> inputEffects_, inputEffectErrors_;
  std::vector<ExtText> inputNames_;
  std::vector<std::string> inputLabels_;  // the texts inputNames_ point to
  std::vector<std::array<const ExtText*, 2>> inputInfo_;
  void addInputEffects(int32_t total, int32_t o, const UcmForecastResult& f);

 private:
  friend ModelBase;
  int32_t flags() const {
    int32_t f = 0;
    if (spec_.c.seasonCount > 0 || spec_.c.blockSeasonCount > 0) f |= kExtFlagSeasonal;
    if (spec_.transform.code == kTransformLog) f |= kExtFlagLog;
    if (spec_.c.slopeOn) f |= kExtFlagTrend;
    return f;
  }
  void clearResults() {
    if (pool_) hostPoolDestroy(pool_);
    pool_ = nullptr;
    fit_ = UcmFitResult{};
    clearForecasts();
    componentSeries_.clear();
    estimates_.clear(), components_.clear();
    fitFirst_ = firstPredicted_ = 0;
    estimation_ = ExtUcmEstimationFlags{};
    check_ = ExtUcmCheckFlags{};
    view_ = ExtUcmResultView{};
  }
  ExtStatus fromRows(Spec* work);
  ExtStatus refuseGiven(const Spec& s, const std::vector<double>& periods);
  ExtStatus gatherInputs(int32_t periods);
  ExtStatus bindRegressors(Spec* work);
  void buildEstimates();
  void addGivenRows();

  Spec spec_;   // as written
  Spec working_;  // with the estimates
  ExtUcmDescription description_{};
  ExtUcmInputSummary inputSummary_{};
  int32_t seasonality_ = 0;
  ExtUcmInputNeed inputNeed_{};
  ExtUcmInputValues inputValues_{};
  ExtUcmEstimationFlags estimation_{};
  ExtUcmCheckFlags check_{};
  ExtUcmResultView view_{};
  int32_t viewCounts_[2] = {0, 0};
  HostJournal* runJournal_ = nullptr;
  OptimizerSession optimizer_{};
  HostPool* pool_ = nullptr;
  UcmFitResult fit_{};
  int32_t matrixPrint_ = 0;  // the engine asks for the Hessian tables
  int32_t unidentifiedTold_ = 0;  // the series' earlier fit of the model named them already
  int32_t criterion_ = kCriterionRmse;
  // Inputs (declared, bound and provided in InputModelBase's inputs_): the regressor columns of
  // the last fit (period 0 on) with what the description needs of them.
  int32_t inputPeriods_ = 0;
  std::vector<std::vector<double>> columns_;
  std::vector<const double*> columnPointers_;
  std::vector<std::string> regressorNames_;
  std::vector<int32_t> regressorInput_;  // the Input element of each regressor
  std::vector<TransformChoice> transforms_;
  std::vector<UcmInputDelay> delays_;
  // Per regressor: its expansion (spline regressors), with the knot arrays it points to.
  std::vector<UcmRegressorSlot> slots_;
  std::vector<std::vector<double>> slotKnots_;
  std::vector<int32_t> groupSizes_;  // the groups of plain random regressors, in slot order
  std::vector<double> constraintWeights_;
  UcmRegressionConstraints constraints_{};
  std::vector<std::vector<int32_t>> orders_;
  int32_t fitFirst_ = 0, firstPredicted_ = 0;
  std::vector<std::array<std::vector<double>, 2>> componentSeries_;  // per component: values, standard errors
  std::vector<ExtEstimateRecord> estimates_;
  std::vector<std::string> unidentified_;  // the inputs whose coefficients the sample does not identify
  ExtUcmScoreStorage score_{};
  std::vector<ExtUcmSeasonState> seasonStates_;
  std::vector<ExtUcmBlockSeasonState> blockStates_;
  std::vector<ExtUcmCycleState> cycleStates_;
  std::vector<double> finalState_;
  std::array<std::vector<double>, 10> leadState_;  // the forecast state's arrays, in its order
  ExtUcmForecastState forecastState_{};
  void keepForecastState(const UcmForecastState& f, int32_t start);
  void buildScore();
};

// The values of input-estimates rows written into the description; kInputRowsUnusable when a
// row names no part of the model or a value the model needs stays missing.
// The description with the input-estimates rows written in, checked as the reader checks a
// document: a value no model can take (a negative variance, a damping factor or frequency out
// of its range) refuses the rows by name (detail kExtUcmInputRowsRefused), never reaching the
// filter. periods: per cycle the PERIOD row that gave its frequency, else missing.
ExtStatus UcmModel::refuseGiven(const Spec& s, const std::vector<double>& periods) {
  const UcmComponentSettings& c = s.c;
  std::string why;
  auto refuse = [&](const std::string& what) { return failDetail(kExtUcmInputRowsRefused, what); };
  auto negativeGiven = [&](double v, const std::string& what) { return negative(v, what + " from INEST=", &why); };
  if (std::string what = beyondRange(s); !what.empty()) return refuse(what + " from INEST= is larger than 1e100 in size");
  if ((c.irregularOn && negativeGiven(c.irregularVariance, "the irregular's variance")) ||
      (c.levelOn && negativeGiven(c.levelVariance, "the level's variance")) ||
      (c.slopeOn && negativeGiven(c.slopeVariance, "the slope's variance")) ||
      (c.arOn && negativeGiven(c.arVariance, "the autoregression's variance")))
    return refuse(why);
  if (c.arOn && !isMissing(c.arDampingFactor) && !(std::fabs(c.arDampingFactor) < 1))
    return refuse("the damping factor of the autoregression from INEST= must lie between -1 and 1 (it is " +
                  specNumberText(c.arDampingFactor) + ")");
  for (int32_t i = 0; i < c.seasonCount; ++i)
    if (negativeGiven(s.seasons[size_t(i)].variance, "the variance of season " + std::to_string(i + 1))) return refuse(why);
  for (int32_t i = 0; i < c.blockSeasonCount; ++i)
    if (negativeGiven(s.blockSeasons[size_t(i)].variance, "the variance of block season " + std::to_string(i + 1)))
      return refuse(why);
  for (size_t i = 0; i < s.splineSeasonList.size(); ++i)
    if (negativeGiven(s.splineSeasonList[i].variance, "the variance of spline season " + std::to_string(i + 1)))
      return refuse(why);
  for (const Spec::Input& input : s.inputList)
    if (input.random && negativeGiven(input.variance, "the variance of input " + input.symbol)) return refuse(why);
  for (int32_t i = 0; i < c.cycleCount; ++i) {
    const UcmCycleSpec& y = s.cycles[size_t(i)];
    const std::string which = "cycle " + std::to_string(i + 1);
    const double period = size_t(i) < periods.size() ? periods[size_t(i)] : kMissing;
    if (!isMissing(period) && !(period >= 2))
      return refuse("the period of " + which + " from INEST= must be at least 2 (it is " + specNumberText(period) +
                    "): a shorter one has a frequency above pi");
    if (!isMissing(y.frequency) && !(y.frequency > 0 && y.frequency <= kPi))
      return refuse("the frequency of " + which + " from INEST= must be above 0 and at most pi (it is " +
                    specNumberText(y.frequency) + "; a cycle of length L has the frequency 2 pi / L)");
    if (!isMissing(y.dampingFactor) && !(y.dampingFactor > 0 && y.dampingFactor < 1))
      return refuse("the damping factor of " + which + " from INEST= must lie above 0 and below 1 (it is " +
                    specNumberText(y.dampingFactor) + ")");
    if (negativeGiven(y.variance, "the variance of " + which)) return refuse(why);
  }
  // Every variance 0: nothing disturbs the states, the filter has no likelihood to take and
  // forecasts a start value with no limits.
  std::vector<double> variances;
  if (c.irregularOn) variances.push_back(c.irregularVariance);
  if (c.levelOn) variances.push_back(c.levelVariance);
  if (c.slopeOn) variances.push_back(c.slopeVariance);
  if (c.arOn) variances.push_back(c.arVariance);
  for (int32_t i = 0; i < c.seasonCount; ++i) variances.push_back(s.seasons[size_t(i)].variance);
  for (int32_t i = 0; i < c.blockSeasonCount; ++i) variances.push_back(s.blockSeasons[size_t(i)].variance);
  for (const auto& spline : s.splineSeasonList) variances.push_back(spline.variance);
  for (const Spec::Input& input : s.inputList)
    if (input.random) variances.push_back(input.variance);
  for (int32_t i = 0; i < c.cycleCount; ++i) variances.push_back(s.cycles[size_t(i)].variance);
  bool allZero = !variances.empty();
  for (double v : variances) allZero = allZero && !isMissing(v) && v == 0;
  if (allZero)
    return refuse("every variance from INEST= is 0 (" + std::to_string(variances.size()) +
                  " of them): a model that nothing disturbs has no likelihood and no forecast limits");
  return ExtStatus::kOk;
}

ExtStatus UcmModel::fromRows(Spec* work) {
  if (rows_.empty()) return ExtStatus::kInputRowsUnusable;
  // Lag coefficients given, by factor and term: they are taken only when every term has its
  // row (the coefficients are held fixed together).
  std::vector<std::vector<uint8_t>> lagGiven;
  for (const Spec::LagFactor& f : work->lagFactors) lagGiven.emplace_back(f.degrees.size(), 0);
  std::vector<uint8_t> cycleRows(size_t(std::max(work->c.cycleCount, 0)), 0);  // variances given by rows
  std::vector<double> periodRows(cycleRows.size(), kMissing);  // periods given by rows
  std::vector<uint8_t> frequencyRows(cycleRows.size(), 0);
  bool arRow = false;  // the autoregression's variance given by a row
  for (const ExtInputRow& r : rows_) {
    std::string component = specUpper(name32(r.component, r.componentLength));
    std::string parameter = specUpper(name32(r.parameter, r.parameterLength));
    // A lag coefficient, by its factor's number and its term's degree in _LAG_ (0 names the
    // term of a factor that has only one).
    if (component.compare(0, 6, "DEPLAG") == 0 && parameter == "COEFFICIENT" && work->c.depLagsOn) {
      const int32_t factor = std::atoi(component.c_str() + 6) - 1;
      if (factor < 0 || factor >= static_cast<int32_t>(work->lagFactors.size()) || isMissing(r.estimate))
        return ExtStatus::kInputRowsUnusable;
      Spec::LagFactor& f = work->lagFactors[static_cast<size_t>(factor)];
      auto at = std::find(f.degrees.begin(), f.degrees.end(), r.lag);
      if (at == f.degrees.end() && r.lag == 0 && f.degrees.size() == 1) at = f.degrees.begin();
      if (at == f.degrees.end()) return ExtStatus::kInputRowsUnusable;
      const size_t term = static_cast<size_t>(at - f.degrees.begin());
      f.coefficients[term] = r.estimate;
      lagGiven[static_cast<size_t>(factor)][term] = 1;
      continue;
    }
    // The inputs' coefficients are estimated with the state from the data, rows or not.
    if (component == kInputComponent && parameter == kInputParameter) continue;
    // A random coefficient's variance, by the input's name; a group's, written under its first
    // input, is every member's.
    if (component == kInputComponent && parameter == "ERROR VARIANCE") {
      const std::string name = specUpper(name32(r.dataSetVariable, r.dataSetVariableLength));
      const Spec::Input* named = nullptr;
      for (const Spec::Input& input : work->inputList)
        if (input.random && specUpper(input.symbol) == name) named = &input;
      if (!named || isMissing(r.estimate)) return ExtStatus::kInputRowsUnusable;
      const std::string group = named->group;
      for (Spec::Input& input : work->inputList)
        if (input.random && (&input == named || (!group.empty() && input.group == group)))
          input.variance = r.estimate, input.fixedVariance = 1;
      continue;
    }
    // A period that is not positive gives no frequency: refused below like one too short.
    const bool period = parameter == kPeriodParameter && component.compare(0, 5, "CYCLE") == 0;
    const int32_t j = component.compare(0, 5, "CYCLE") == 0 ? std::atoi(component.c_str() + 5) - 1 : -1;
    if (period && !isMissing(r.estimate) && !(r.estimate > 0) && j >= 0 && j < work->c.cycleCount) {
      if (isMissing(periodRows[size_t(j)])) periodRows[size_t(j)] = r.estimate;
      continue;
    }
    if (isMissing(r.estimate) || !setByName(work, component, parameter, r.estimate))
      return ExtStatus::kInputRowsUnusable;
    if (j >= 0 && j < work->c.cycleCount && parameter == "ERROR VARIANCE") cycleRows[size_t(j)] = 1;
    if (period && j >= 0 && j < work->c.cycleCount && isMissing(periodRows[size_t(j)])) periodRows[size_t(j)] = r.estimate;
    if (j >= 0 && j < work->c.cycleCount && parameter == "FREQUENCY") frequencyRows[size_t(j)] = 1;
    if (component == "AUTOREG" && parameter == "ERROR VARIANCE") arRow = true;
  }
  // A period row counts only where it gave the frequency: no frequency row, none fixed.
  for (size_t k = 0; k < periodRows.size(); ++k)
    if (frequencyRows[k] || spec_.cycles[k].fixedFrequency) periodRows[k] = kMissing;
  // The values are checked as a document's are, before any is converted (the message shows the
  // row's value).
  if (ExtStatus s = refuseGiven(*work, periodRows); s != ExtStatus::kOk) return s;
  // The variance row of a stationary component (an order-1 cycle, the autoregression) is the
  // component's own variance, as the fit writes it; the description holds its disturbance's.
  for (int32_t k = 0; k < work->c.cycleCount; ++k) {
    UcmCycleSpec& y = work->cycles[size_t(k)];
    if (cycleRows[size_t(k)] && y.stationary && y.order <= 1 && !isMissing(y.dampingFactor))
      y.variance *= 1 - y.dampingFactor * y.dampingFactor;
  }
  UcmComponentSettings& c = work->c;
  if (arRow && c.arStationary && !isMissing(c.arDampingFactor)) c.arVariance *= 1 - c.arDampingFactor * c.arDampingFactor;
  if (work->c.depLagsOn && !work->c.depLagsFixedCoefficients) {
    for (const std::vector<uint8_t>& given : lagGiven)
      if (std::find(given.begin(), given.end(), 0) != given.end()) return ExtStatus::kInputRowsUnusable;
    work->c.depLagsFixedCoefficients = 1;
  }
  return allGiven(*work) ? ExtStatus::kOk : ExtStatus::kInputRowsUnusable;
}

// Asks the data provider for each input the specification names and takes what it bound:
// one regressor column per bound series (an event group binds several to one name), its
// values from period 0 over the given periods.
ExtStatus UcmModel::gatherInputs(int32_t periods) {
  columns_.clear(), columnPointers_.clear(), regressorNames_.clear(), regressorInput_.clear();
  for (size_t i = 0; i < spec_.inputList.size(); ++i) {
    const std::string& symbol = spec_.inputList[i].symbol;
    std::vector<int32_t> found;
    if (!inputs_.find(this, symbol, &found)) {
      lastError_ = "the data provider failed for input " + symbol;
      return ExtStatus::kFailed;
    }
    if (found.empty())
      return failDetail(ucmFailureDetail(UcmFitStatus::kRegressorMissing), "input " + symbol + " has no values");
    if (columns_.size() + found.size() > static_cast<size_t>(kMaxInputs))
      return failDetail(ucmFailureDetail(UcmFitStatus::kRegressorMissing),
                        "input " + symbol + " gives too many regressors");
    for (int32_t h : found) {
      const ExtInputSeries::Series& series = inputs_.series(h);
      std::vector<double> x(static_cast<size_t>(periods), kMissing);
      const size_t usable = std::min(series.values.size(), static_cast<size_t>(periods));
      std::copy(series.values.begin(), series.values.begin() + static_cast<std::ptrdiff_t>(usable), x.begin());
      columns_.push_back(std::move(x));
      // A group's members are named by their own series; a single series keeps the input's name.
      regressorNames_.push_back(inputs_.regressorName(symbol, series, found.size()));
      regressorInput_.push_back(static_cast<int32_t>(i));
    }
  }
  for (const auto& c : columns_) columnPointers_.push_back(c.data());
  const int32_t k = static_cast<int32_t>(columns_.size());
  inputSummary_.inputs = k;
  inputValues_.periods = k > 0 ? periods : 0;
  inputValues_.inputs = k;
  inputValues_.values = k > 0 ? columnPointers_.data() : nullptr;
  return ExtStatus::kOk;
}

// The regressor columns as fixed regressors of the description, each with its input's
// transformation, delay and differencing.
ExtStatus UcmModel::bindRegressors(Spec* work) {
  const int32_t k = static_cast<int32_t>(columns_.size());
  work->c.regressorCount = work->c.fixedEffectCount = k;
  work->c.groupCount = 0, work->c.groupSizes = nullptr;
  if (k == 0) return ExtStatus::kOk;
  transforms_.assign(1, work->transform);
  delays_.clear(), orders_.clear();
  for (int32_t i = 0; i < k; ++i) {
    const Spec::Input& input = work->inputList[static_cast<size_t>(regressorInput_[static_cast<size_t>(i)])];
    transforms_.push_back(input.transform);
    orders_.push_back(input.orders);
  }
  for (int32_t i = 0; i < k; ++i) {
    const Spec::Input& input = work->inputList[static_cast<size_t>(regressorInput_[static_cast<size_t>(i)])];
    auto& o = orders_[static_cast<size_t>(i)];
    delays_.push_back({input.delay, static_cast<int32_t>(o.size()), o.empty() ? nullptr : o.data()});
  }
  work->d.transforms = transforms_.data();
  work->d.delays = delays_.data();
  slots_.assign(static_cast<size_t>(k), UcmRegressorSlot{});
  slotKnots_.assign(static_cast<size_t>(k), {});
  bool expanded = false;
  groupSizes_.clear();
  // The plain random regressors in groups: the columns of one input (an event group gives
  // several) and of inputs naming one group share its variance; a group's columns must stand
  // together among the random ones.
  std::string lastKey;
  std::vector<std::string> closed;
  // Per input the slot its random variance is known by: a spline's own, a group's first.
  std::vector<int32_t> randomSlot(work->inputList.size(), -1);
  int32_t groupFirst = -1;
  for (int32_t i = 0; i < k; ++i) {
    const int32_t at = regressorInput_[static_cast<size_t>(i)];
    const Spec::Input& input = work->inputList[static_cast<size_t>(at)];
    UcmRegressorSlot& slot = slots_[static_cast<size_t>(i)];
    slot.variance = slot.lower = slot.upper = kMissing;
    if (input.random) {
      expanded = true;
      slot.random = 1;
      slot.variance = input.variance;
      slot.fixedVariance = input.fixedVariance;
    }
    if (input.random) randomSlot[static_cast<size_t>(at)] = input.spline ? i : groupFirst;
    if (input.random && !input.spline) {
      const std::string key = input.group.empty() ? "#" + std::to_string(at) : input.group;
      if (!groupSizes_.empty() && key == lastKey) {
        ++groupSizes_.back();
      } else {
        groupFirst = randomSlot[static_cast<size_t>(at)] = i;
        if (std::find(closed.begin(), closed.end(), key) != closed.end()) {
          return failDetail(ucmFailureDetail(UcmFitStatus::kUnsupportedComponent),
                            "the inputs of random group " + input.group + " do not stand together");
        }
        if (!lastKey.empty()) closed.push_back(lastKey);
        groupSizes_.push_back(1);
        lastKey = key;
      }
    }
    if (!input.spline) continue;
    expanded = true;
    auto& knots = slotKnots_[static_cast<size_t>(i)];
    knots.assign(static_cast<size_t>(2 * input.degree + input.knotCount), 0.0);
    std::copy(input.knots.begin(), input.knots.end(), knots.begin() + input.degree);
    slot.spline = 1;
    slot.quantileKnots = input.knots.empty();
    slot.degree = input.degree;
    slot.interiorKnots = input.knotCount;
    slot.knots = knots.data();
    slot.lower = input.lower;
    slot.upper = input.upper;
  }
  work->c.regressorSlots = expanded ? slots_.data() : nullptr;
  work->c.groupCount = static_cast<int32_t>(groupSizes_.size());
  work->c.groupSizes = groupSizes_.empty() ? nullptr : groupSizes_.data();
  // Constraint terms on a random input's variance name its group (by the group's first slot) or
  // its random spline (by its slot).
  for (Spec::ParameterConstraint& pc : work->parameterConstraints)
    for (size_t t = 0; t < pc.terms.size(); ++t) {
      if (pc.inputs[t].empty()) continue;
      for (size_t at = 0; at < work->inputList.size(); ++at) {
        const Spec::Input& input = work->inputList[at];
        if (!input.random || specUpper(input.symbol) != pc.inputs[t]) continue;
        pc.terms[t].kind = input.spline ? kUcmParamRandomSpline : kUcmParamRandomGroup;
        pc.terms[t].element = randomSlot[at];
      }
      if (pc.terms[t].element < 0 || pc.terms[t].kind < 0)
        return failDetail(ucmFailureDetail(UcmFitStatus::kUnsupportedComponent),
                          "a parameter constraint names input " + pc.inputs[t] + ", which gives no random coefficient");
    }
  // Constraints: one weight per input, which must give one column.
  work->c.regressionConstraints = nullptr;
  if (!work->constraintValues.empty()) {
    if (k != static_cast<int32_t>(work->inputList.size()))
      return failDetail(ucmFailureDetail(UcmFitStatus::kUnsupportedComponent),
                        "a regression constraint names an input that gives several columns");
    constraintWeights_.clear();
    for (const std::vector<double>& w : work->constraintWeights) constraintWeights_.insert(constraintWeights_.end(), w.begin(), w.end());
    constraints_ = UcmRegressionConstraints{static_cast<int32_t>(work->constraintValues.size()), constraintWeights_.data(),
                                            work->constraintValues.data()};
    work->c.regressionConstraints = &constraints_;
  }
  return ExtStatus::kOk;
}

ExtStatus UcmModel::estimate(int32_t mode) {
  startFit();
  if (ExtStatus s = fitSpan(ucmFailureDetail(UcmFitStatus::kTooFewObservations)); s != ExtStatus::kOk) return s;
  const int32_t n = static_cast<int32_t>(y_.size()), m = fitEnd_;
  if (!spec_.inputList.empty()) {
    if (ExtStatus s = gatherInputs(std::max({m + horizon_, n, inputPeriods_})); s != ExtStatus::kOk) return s;
  }

  working_ = spec_;
  bool fixedByRows = false;
  if (mode == kExtForecastOnly || mode == kExtUpdate) {
    if (ExtStatus s = fromRows(&working_); s != ExtStatus::kOk) {
      if (s == ExtStatus::kModelFailed) {
        // Into the run's journal, where a refused specification's message goes.
        journalAdd(runJournal_ ? runJournal_ : journal_, kJournalError, "ERROR: The input estimates of the UCM " + modelName_ + " for the series " +
                                                seriesName_ + " cannot be used: " + lastError_ + ".");
        return s;
      }
      lastError_ = "the input-estimates rows do not describe the model";
      return s;
    }
    if (mode == kExtUpdate) {
      // Start from the rows' values but estimate them again.
      Spec start = working_;
      working_ = spec_;
      working_.c.irregularVariance = start.c.irregularVariance, working_.c.levelVariance = start.c.levelVariance;
      working_.c.slopeVariance = start.c.slopeVariance, working_.c.arVariance = start.c.arVariance;
      working_.c.arDampingFactor = start.c.arDampingFactor;
      for (size_t i = 0; i < working_.seasons.size(); ++i) working_.seasons[i].variance = start.seasons[i].variance;
      for (size_t i = 0; i < working_.blockSeasons.size(); ++i) working_.blockSeasons[i].variance = start.blockSeasons[i].variance;
      for (size_t i = 0; i < working_.cycles.size(); ++i) {
        working_.cycles[i].variance = start.cycles[i].variance;
        working_.cycles[i].dampingFactor = start.cycles[i].dampingFactor;
        working_.cycles[i].frequency = start.cycles[i].frequency;
      }
    } else {
      fixedByRows = true;
    }
  }

  if (ExtStatus s = bindRegressors(&working_); s != ExtStatus::kOk) return s;
  // The design is printed with the estimates' details, like the Hessian.
  working_.c.designPrint = matrixPrint_ > 0 ? spec_.c.designPrint : 0;
  pool_ = hostPoolCreate(nullptr, 4096, 0);
  if (!pool_) return failDetail(ucmFailureDetail(UcmFitStatus::kNoMemory), "out of memory");
  UcmSeriesData series{m, y_.data(), 0, 0, columnPointers_.empty() ? nullptr : columnPointers_.data(), 0};
  if (fixedByRows) {
    // Forecast only: the values as they are; nothing to estimate.
    fit_.parameterCount = 0;
  } else {
    UcmFitOptions options;
    options.matrixPrint = matrixPrint_;
    // An outlying last value is left out of the estimation, and the forecast's filter takes it in
    // at the variances the values before it give: variances fitted to it chase it (a doubled
    // last month turned into a slope carried through every lead).
    const int32_t outlier = numOutlyingLast(y_.data(), m, seasonality_);
    const double lastValue = outlier >= 0 ? y_[static_cast<size_t>(outlier)] : kMissing;
    if (outlier >= 0) y_[static_cast<size_t>(outlier)] = kMissing;
    const UcmFitStatus s = ucmEstimate(pool_, &series, &working_.d, &options, &optimizer_, &fit_);
    if (outlier >= 0) y_[static_cast<size_t>(outlier)] = lastValue;
    const int32_t detail = ucmFailureDetail(s);
    if (s == UcmFitStatus::kNoMemory) return failDetail(detail, "out of memory");
    if (s == UcmFitStatus::kBridgeFailed) return failDetail(detail, "the optimiser could not be loaded");
    if (s == UcmFitStatus::kFitTrapped)
      return failDetail(detail, std::string("a floating-point ") + fit_.trap + " ended its fit");
    if (s == UcmFitStatus::kTooLarge) return failDetail(detail, "its filter would pass a model's budget");
    if (s == UcmFitStatus::kRecordNotWritten || s == UcmFitStatus::kSpillNoRoom)
      return failDetail(detail, "its filter's state records could not be kept in a utility file");
    if (s != UcmFitStatus::kDone)
      return failDetail(detail, "the model could not be estimated (status " + std::to_string(detail) + ")");
    ucmWorkRelease(&working_.d);
    estimation_.status = ucmOptimizerCode(fit_.optimizerStatus);
    estimation_.hessianStatus = ucmHessianCode(fit_.hessianStatus);
    estimation_.iterations = fit_.passes;
    estimation_.logLik = fit_.logLik;
  }
  fitted_ = true;
  buildEstimates();
  if (fixedByRows) addGivenRows();
  return ExtStatus::kOk;
}

// A forecast from given rows estimates nothing: its estimates are the rows it took, without
// standard errors, as the other families write theirs. The inputs' coefficients come from the
// state, not from rows, and have none to show.
void UcmModel::addGivenRows() {
  const std::string transform = specTransformName(spec_.transform.code);
  for (const ExtInputRow& row : rows_) {
    const std::string component = specUpper(name32(row.component, row.componentLength));
    const std::string parameter = specUpper(name32(row.parameter, row.parameterLength));
    if (component == kInputComponent && parameter == kInputParameter) continue;
    const bool input = component == kInputComponent;
    const std::string variable = input ? name32(row.dataSetVariable, row.dataSetVariableLength) : seriesName_;
    ExtEstimateRecord r{};
    putName(&r.dataSetVariable, variable);
    putName(&r.modelVariable, specUpper(variable));
    putName(&r.variableType, input ? "INPUT" : "DEPENDENT");
    putName(&r.component, component);
    putName(&r.tableComponent, component);
    putName(&r.componentModel, "");
    putName(&r.parameter, parameter);
    putName(&r.transformation, transform);
    r.factor = row.factor;
    r.lag = row.lag;
    r.shift = row.shift;
    r.estimate = row.estimate == 0 ? 0.0 : row.estimate;  // a -0 read comes back as 0
    r.standardError = r.tValue = r.pValue = kMissing;
    estimates_.push_back(r);
  }
}

ExtStatus UcmModel::checkEstimates() {
  if (!fitted_)
    return failDetail(ucmFailureDetail(UcmFitStatus::kTooFewObservations), "the model was not estimated");
  if (fit_.optimizerStatus == UcmOptimizerStatus::kFailed) {
    detail_ = ucmFailureDetail(UcmFitStatus::kNotConverged);
    lastError_ = "the optimisation did not converge";
    return ExtStatus::kCheckDetail;
  }
  // A singular information matrix leaves standard errors missing, and a sample too short for
  // the diffuse part leaves the start-up unresolved: warnings (attributes 102 and 103 say
  // which; the engine tells them), not failures.
  bool warned = false;
  if (fit_.hessianStatus == UcmHessianStatus::kNullity) warned = true;
  if (fit_.unresolved > 0) {
    check_.diffuseStatus = ucmFailureDetail(UcmFitStatus::kDiffuseNotCovered);
    warned = true;
  }
  // A coefficient the sample cannot tell apart from the rest has no estimate: said by name, once
  // for the series (the selection's fit and the refit find the same).
  check_.unidentified = static_cast<int32_t>(unidentified_.size());
  for (size_t i = 0; !unidentifiedTold_ && i < unidentified_.size(); ++i)
    journalAdd(runJournal_ ? runJournal_ : journal_, kJournalWarning,
               "WARNING: The coefficient of the input " + unidentified_[i] + " in the UCM " + modelName_ +
                   " is not identified by the series " + seriesName_ +
                   ": over the sample the input is zero, or constant like the level. Its estimate is missing, and so "
                   "is every forecast that leans on it.");
  warned = warned || !unidentified_.empty();
  return warned ? ExtStatus::kWarnings : ExtStatus::kOk;
}

void UcmModel::buildEstimates() {
  estimates_.clear();
  unidentified_.clear();
  const std::string transform = specTransformName(spec_.transform.code);
  // One row: the estimate with its standard error, and its normal test.
  auto add = [&](const std::string& variable, const char* type, const std::string& component,
                 const std::string& parameter, double estimate, double standardError) {
    ExtEstimateRecord r{};
    putName(&r.dataSetVariable, variable);
    putName(&r.modelVariable, specUpper(variable));
    putName(&r.variableType, type);
    putName(&r.component, component);
    putName(&r.tableComponent, component);
    putName(&r.componentModel, "");
    putName(&r.parameter, parameter);
    putName(&r.transformation, transform);
    r.estimate = estimate;
    r.standardError = standardError;
    if (!isMissing(r.standardError) && r.standardError > 0 && !isMissing(r.estimate)) {
      r.tValue = r.estimate / r.standardError;
      r.pValue = 2 * distNormalCdf(-std::fabs(r.tValue));
    } else {
      r.tValue = r.pValue = kMissing;
    }
    estimates_.push_back(r);
  };
  for (int32_t i = 0; fit_.kinds && i < fit_.parameterCount; ++i) {
    const int32_t kind = fit_.kinds[i], element = fit_.elements[i];
    if ((kind == kUcmParamRandomGroup || kind == kUcmParamRandomSpline) && element >= 0 &&
        element < static_cast<int32_t>(regressorNames_.size())) {
      // A random coefficient's variance, under its (first) regressor's name.
      add(regressorNames_[static_cast<size_t>(element)], "INPUT", kInputComponent, "ERROR VARIANCE",
          fit_.estimates[i], fit_.standardErrors ? fit_.standardErrors[i] : kMissing);
      continue;
    }
    std::string component, parameter;
    parameterNames(fit_.kinds[i], fit_.elements[i], &component, &parameter);
    add(seriesName_, "DEPENDENT", component, parameter, fit_.estimates[i],
        fit_.standardErrors ? fit_.standardErrors[i] : kMissing);
    // A lag factor's coefficients are told apart by their degrees.
    if (kind == kUcmParamDepLag && fit_.terms && element >= 0 && element < static_cast<int32_t>(spec_.lagFactors.size())) {
      const std::vector<int32_t>& degrees = spec_.lagFactors[static_cast<size_t>(element)].degrees;
      const int32_t term = fit_.terms[i];
      if (term >= 0 && term < static_cast<int32_t>(degrees.size())) estimates_.back().lag = degrees[static_cast<size_t>(term)];
    }
    // An estimated frequency is shown as a period too, its standard error by the delta method.
    if (kind == kUcmParamCycleFrequency && element >= 0 && element < fit_.cycleCount && fit_.cyclePeriods)
      add(seriesName_, "DEPENDENT", component, kPeriodParameter, fit_.cyclePeriods[element],
          fit_.cyclePeriodStdErrs ? fit_.cyclePeriodStdErrs[element] : kMissing);
  }
  // The regression coefficients, one row per input regressor (a spline input, expanded into
  // several columns, has no single coefficient to show).
  // Random coefficients move with time and have no single value either.
  const UcmFinalStateTests& tests = fit_.tests;
  std::vector<size_t> fixedNames;
  for (size_t i = 0; i < regressorNames_.size(); ++i)
    if (!spec_.inputList[static_cast<size_t>(regressorInput_[i])].random) fixedNames.push_back(i);
  if (!tests.regressors || tests.regressorCount != static_cast<int32_t>(fixedNames.size())) return;
  for (int32_t i = 0; i < tests.regressorCount; ++i) {
    const UcmStateTest& b = tests.regressors[i];
    const std::string& name = regressorNames_[fixedNames[static_cast<size_t>(i)]];
    add(name, "INPUT", kInputComponent, kInputParameter, b.value,
        !isMissing(b.variance) && b.variance >= 0 ? std::sqrt(b.variance) : kMissing);
    // Missing where the sample left part of the model unresolved: not identified.
    if (isMissing(b.value) && fit_.unresolved > 0) unidentified_.push_back(name);
  }
}

ExtStatus UcmModel::forecast() {
  if (!fitted_)
    return failDetail(ucmFailureDetail(UcmFitStatus::kTooFewObservations), "the model was not estimated");
  const int32_t m = fitEnd_;
  const int32_t total = m + horizon_;
  UcmSeriesData series{m, y_.data(), 0, 0, nullptr, 0};
  // With regressors the series reaches over the forecasts, the dependent values missing after
  // the fit, so that the regressors' future rows are there.
  std::vector<double> yFuture;
  if (!columns_.empty()) {
    yFuture.assign(static_cast<size_t>(std::max(total, inputValues_.periods)), kMissing);
    std::copy(y_.begin(), y_.begin() + std::min<std::ptrdiff_t>(m, static_cast<std::ptrdiff_t>(y_.size())), yFuture.begin());
    series = UcmSeriesData{std::min(total, inputValues_.periods), yFuture.data(), 0, 0, columnPointers_.data(), 0};
  }
  // The model's span ends at the last value; the forecasts reach from there to the region's end.
  int32_t last = m;
  while (last > 0 && isMissing(y_[static_cast<size_t>(last - 1)])) --last;
  UcmForecastResult f{};
  const UcmForecastStatus s = ucmForecastDescription(pool_, &series, horizon_ + (m - last), &working_.d, alpha_, &f);
  const int32_t detail = ucmFailureDetail(s);
  if (s == UcmForecastStatus::kNoMemory) return failDetail(detail, "out of memory");
  if (s == UcmForecastStatus::kTooLarge) return failDetail(detail, "its filter would pass a model's budget");
  if (s == UcmForecastStatus::kRecordNotWritten || s == UcmForecastStatus::kSpillNoRoom)
    return failDetail(detail, "its filter's state records could not be kept in a utility file");
  if (s == UcmForecastStatus::kTransformFailed || s == UcmForecastStatus::kBackTransformFailed)
    return failDetail(ucmFailureDetail(UcmForecastStatus::kTransformFailed), "the forecasts cannot be transformed");
  if (s != UcmForecastStatus::kDone)
    return failDetail(ucmFailureDetail(UcmForecastStatus::kTooFewObservations),
                      "the forecast failed (status " + std::to_string(detail) + ")");
  // What leans on a part the sample left unresolved is missing: the engine names that cause.
  if (f.unresolved > 0) check_.diffuseStatus = ucmFailureDetail(UcmFitStatus::kDiffuseNotCovered);
  const int32_t o = working_.d.spanStart;  // the model's first period
  const size_t t = static_cast<size_t>(total);
  predicted_.assign(t, kMissing), stdError_ = upper_ = lower_ = error_ = predicted_;
  const int32_t len = std::min(f.n + f.lead, total - o);
  for (int32_t i = 0; i < len; ++i) {
    size_t u = static_cast<size_t>(o + i);
    predicted_[u] = f.predicted[i], stdError_[u] = f.stdErr[i], lower_[u] = f.lower[i], upper_[u] = f.upper[i];
  }
  // The first one-step prediction after the diffuse start-up.
  firstPredicted_ = o;
  while (firstPredicted_ < m && isMissing(predicted_[static_cast<size_t>(firstPredicted_)])) ++firstPredicted_;
  fitFirst_ = o;
  viewCounts_[0] = m - o;
  viewCounts_[1] = horizon_;
  view_.offset = o;
  view_.startup = firstPredicted_ - o - 1;
  view_.counts = viewCounts_;
  finishForecast(firstPredicted_, fit_.parameterCount, criterion_);

  // Components, each smoothed over the fit and forecast over the lead, in the order of their
  // kinds: level, slope, irregular, autoregression, each season, block season and cycle.
  components_.clear();
  componentSeries_.clear();
  // (kind with its flags, values, standard errors)
  struct Present {
    int32_t kind;
    const double* value;
    const double* stdErr;
  };
  std::vector<Present> present;
  auto note = [&](int32_t kind, const UcmComponentSeries& c) {
    if (c.value) present.push_back({kind | kExtUcmComponentSmoothed, c.value, c.stdErr});
  };
  std::vector<const UcmComponentSeries*> all = {&f.level, &f.slope, &f.irregular, &f.autoreg};
  for (int32_t j = 0; j < f.seasonCount; ++j) all.push_back(&f.seasons[j]);
  for (int32_t j = 0; j < f.blockSeasonCount; ++j) all.push_back(&f.blockSeasons[j]);
  for (int32_t j = 0; j < f.cycleCount; ++j) all.push_back(&f.cycles[j]);
  note(kExtUcmComponentLevel, f.level);
  note(kExtUcmComponentSlope, f.slope);
  note(kExtUcmComponentIrregular, f.irregular);
  note(kExtUcmComponentAutoreg, f.autoreg);
  // Seasons with a list of harmonics (after the others) are trigonometric.
  for (int32_t j = 0; j < f.seasonCount; ++j)
    note(kExtUcmComponentSeason | (j >= working_.c.seasonCount || working_.seasons[size_t(j)].trigonometric
                                       ? kExtUcmComponentTrigonometric
                                       : 0),
         f.seasons[j]);
  for (int32_t j = 0; j < f.blockSeasonCount; ++j)
    note(kExtUcmComponentBlockSeason |
             (working_.blockSeasons[size_t(j)].trigonometric ? kExtUcmComponentTrigonometric : 0),
         f.blockSeasons[j]);
  for (int32_t j = 0; j < f.cycleCount; ++j) note(kExtUcmComponentCycle, f.cycles[j]);
  for (int32_t j = 0; j < f.splineSeasonCount; ++j) note(kExtUcmComponentSplineSeason, f.splineSeasons[j]);
  for (int32_t j = 0; j < kUcmAggregateCount; ++j) note(kExtUcmComponentTrend + j, f.aggregates[j]);
  // Then the smoothed innovation (over the fit only) and the components' disturbances.
  note(kExtUcmComponentInnovation, f.innovation);
  note(kExtUcmComponentDisturbance + kExtUcmComponentLevel, f.levelDisturbance);
  note(kExtUcmComponentDisturbance + kExtUcmComponentSlope, f.slopeDisturbance);
  note(kExtUcmComponentDisturbance + kExtUcmComponentAutoreg, f.autoregDisturbance);
  for (int32_t j = 0; f.seasonDisturbances && j < f.seasonCount; ++j)
    note(kExtUcmComponentDisturbance + kExtUcmComponentSeason, f.seasonDisturbances[j]);
  for (int32_t j = 0; f.blockSeasonDisturbances && j < f.blockSeasonCount; ++j)
    note(kExtUcmComponentDisturbance + kExtUcmComponentBlockSeason, f.blockSeasonDisturbances[j]);
  for (int32_t j = 0; f.cycleDisturbances && j < f.cycleCount; ++j)
    note(kExtUcmComponentDisturbance + kExtUcmComponentCycle, f.cycleDisturbances[j]);
  // Then the one-step (filtered) series of the components proper, for the data set's rows.
  const size_t smoothedCount = present.size();
  for (size_t k = 0; k < smoothedCount; ++k) {
    const int32_t kind = present[k].kind & 0xFFFFFF;
    if (kind < kExtUcmComponentLevel || kind > kExtUcmComponentCycle) continue;
    for (const UcmComponentSeries* c : all)
      if (c->value == present[k].value && c->filtered)
        present.push_back({(present[k].kind & ~kExtUcmComponentSmoothed) | kExtUcmComponentFiltered, c->filtered,
                           c->filteredStdErr});
  }
  // The series are copied onto the group's periods first: the records point into them.
  componentSeries_.resize(present.size());
  std::vector<int32_t> counts(present.size());
  for (size_t k = 0; k < present.size(); ++k) {
    std::array<std::vector<double>, 2>& copy = componentSeries_[k];
    copy[0].assign(t, kMissing), copy[1].assign(t, kMissing);
    const bool innovation = (present[k].kind & 0xFFFFFF) == kExtUcmComponentInnovation;
    counts[k] = innovation ? std::min(f.n, total - o) : total - o;
    for (int32_t i = 0; i < std::min(len, counts[k]); ++i) {
      copy[0][size_t(o + i)] = present[k].value[i];
      copy[1][size_t(o + i)] = present[k].stdErr[i];
    }
  }
  // Indexes within a kind, the smoothed and the filtered series counted apart.
  int32_t index[2][kExtUcmComponentDisturbance + kExtUcmComponentCycle + 1] = {{0}};
  for (size_t k = 0; k < present.size(); ++k) {
    const int32_t kind = present[k].kind, base = kind & 0xFFFFFF;
    components_.push_back({kind, index[(kind & kExtUcmComponentFiltered) ? 1 : 0][base]++, counts[k], o,
                           componentSeries_[k][0].data() + o, componentSeries_[k][1].data() + o, nullptr, nullptr});
  }
  componentInfo_.assign(components_.size(), nullptr);
  addInputEffects(total, o, f);
  keepForecastState(f.state, o + f.n);
  buildScore();
  return ExtStatus::kOk;
}

// The state the forecasts come from, copied out of the forecast's pool.
void UcmModel::keepForecastState(const UcmForecastState& f, int32_t start) {
  forecastState_ = ExtUcmForecastState{};
  for (std::vector<double>& v : leadState_) v.clear();
  if (f.periods < 1) return;
  const int64_t mm = int64_t(f.m) * f.m, tq = f.varying ? f.periods * mm : mm;
  const double* from[10] = {f.a, f.P, f.b, f.G, f.C, f.z, f.x, f.offset, f.T, f.Q};
  const int64_t count[10] = {f.m, mm, f.k, int64_t(f.k) * f.k, int64_t(f.m) * f.k, int64_t(f.periods) * f.m,
                             int64_t(f.periods) * f.k, f.periods, tq, tq};
  for (size_t i = 0; i < 10; ++i) leadState_[i].assign(from[i], from[i] + count[i]);
  ExtUcmForecastState& e = forecastState_;
  e.m = f.m, e.k = f.k, e.periods = f.periods, e.varying = f.varying, e.start = start, e.h = f.h;
  e.a = leadState_[0].data(), e.P = leadState_[1].data(), e.b = leadState_[2].data(), e.G = leadState_[3].data();
  e.C = leadState_[4].data(), e.z = leadState_[5].data(), e.x = leadState_[6].data(), e.offset = leadState_[7].data();
  e.T = leadState_[8].data(), e.Q = leadState_[9].data();
}

// The score storage: the fitted values of every component with how the specification gave
// them (noest: fixed; set: given and fixed; init_parm: given as a start value).
void UcmModel::buildScore() {
  score_ = ExtUcmScoreStorage{};
  ExtUcmModelState& st = score_.info.state;
  const UcmComponentSettings& w = working_.c;
  const UcmComponentSettings& g = spec_.c;
  auto given = [](double v) { return !isMissing(v); };
  auto flags3 = [&](double written, uint8_t fixed, uint8_t* noest, uint8_t* set, uint8_t* init) {
    *noest = fixed ? 1 : 0;
    *set = given(written) && fixed ? 1 : 0;
    *init = given(written) && !fixed ? 1 : 0;
  };
  st.profile = 1;
  st.irregPresent = w.irregularOn;
  if (w.irregularOn) {
    st.irregular.variance = w.irregularVariance;
    flags3(g.irregularVariance, g.irregularFixedVariance, &st.irregular.noest, &st.irregular.set, &st.irregular.initParm);
  }
  auto variance = [&](ExtUcmVarianceState& out, uint8_t on, double value, double written, uint8_t fixed) {
    out.present = on;
    if (!on) return;
    out.variance = value;
    flags3(written, fixed, &out.noest, &out.set, &out.initParm);
  };
  variance(st.level, w.levelOn, w.levelVariance, g.levelVariance, g.levelFixedVariance);
  variance(st.slope, w.slopeOn, w.slopeVariance, g.slopeVariance, g.slopeFixedVariance);
  st.autoreg.present = w.arOn;
  if (w.arOn) {
    st.autoreg.rho = w.arDampingFactor, st.autoreg.variance = w.arVariance, st.autoreg.stationary = 1;
    uint8_t init = 0;
    flags3(g.arDampingFactor, g.arFixedDampFactor, &st.autoreg.noestRho, &st.autoreg.setRho, &init);
    flags3(g.arVariance, g.arFixedVariance, &st.autoreg.noestVariance, &st.autoreg.setVariance, &st.autoreg.initParm);
    st.autoreg.initParm |= init;
  }
  seasonStates_.clear(), blockStates_.clear(), cycleStates_.clear();
  for (int32_t i = 0; i < w.seasonCount; ++i) {
    const UcmSeasonSpec& a = working_.seasons[size_t(i)];
    const UcmSeasonSpec& b = spec_.seasons[size_t(i)];
    ExtUcmSeasonState e{};
    e.slength = a.length, e.variance = a.variance, e.type = a.trigonometric ? 1 : 0, e.sindex = i;
    flags3(b.variance, b.fixedVariance, &e.noest, &e.set, &e.initParm);
    seasonStates_.push_back(e);
  }
  for (int32_t i = 0; i < w.blockSeasonCount; ++i) {
    const UcmBlockSeasonSpec& a = working_.blockSeasons[size_t(i)];
    const UcmBlockSeasonSpec& b = spec_.blockSeasons[size_t(i)];
    ExtUcmBlockSeasonState e{};
    e.slength = a.length, e.blocksize = a.blocksize, e.offset = a.offset, e.variance = a.variance;
    e.type = a.trigonometric ? 1 : 0;
    flags3(b.variance, b.fixedVariance, &e.noest, &e.set, &e.initParm);
    blockStates_.push_back(e);
  }
  for (int32_t i = 0; i < w.cycleCount; ++i) {
    const UcmCycleSpec& a = working_.cycles[size_t(i)];
    const UcmCycleSpec& b = spec_.cycles[size_t(i)];
    ExtUcmCycleState e{};
    e.order = a.order > 0 ? a.order : 1, e.lambda = a.frequency, e.rho = a.dampingFactor, e.variance = a.variance;
    e.stationary = a.stationary;
    uint8_t i1 = 0, i2 = 0, i3 = 0;
    flags3(b.dampingFactor, b.fixedDampFactor, &e.noestRho, &e.setRho, &i1);
    flags3(b.frequency, b.fixedFrequency, &e.noestPeriod, &e.setPeriod, &i2);
    flags3(b.variance, b.fixedVariance, &e.noestVariance, &e.setVariance, &i3);
    e.initParm = i1 | i2 | i3;
    cycleStates_.push_back(e);
  }
  st.nseason = static_cast<int32_t>(seasonStates_.size());
  st.seasons = seasonStates_.data();
  st.nbseason = static_cast<int32_t>(blockStates_.size());
  st.blockSeasons = blockStates_.data();
  st.ncycle = static_cast<int32_t>(cycleStates_.size());
  st.cycles = cycleStates_.data();
  // The final state: level and slope at the end of the fit with their variances.
  finalState_.clear();
  if (fit_.model) {
    if (w.levelOn) finalState_.insert(finalState_.end(), {fit_.tests.level.value, fit_.tests.level.variance});
    if (w.slopeOn) finalState_.insert(finalState_.end(), {fit_.tests.slope.value, fit_.tests.slope.variance});
    score_.info.m = fit_.model->m;
    score_.info.d = fit_.model->d;
  }
  score_.info.checkEst = fit_.hessianStatus == UcmHessianStatus::kNullity ? 1 : 0;
  score_.info.invalidPrior = fit_.unresolved > 0 ? 1 : 0;
  score_.info.lastTimeIndex = fitEnd_ - 1;
  score_.info.stateInfoL = static_cast<int32_t>(finalState_.size());
  score_.info.finalStateInfo = finalState_.data();
  score_.trnscode = spec_.transform.code;
  score_.trnsparm = spec_.transform.parameter;
  score_.trnsopt = spec_.transform.option;
  score_.forecast = forecastState_.periods > 0 ? &forecastState_ : nullptr;
}

// Each input's effect on the series, its coefficient times its values as the model takes them
// (transformed, differenced and delayed), as a component named by the input, on the model's
// scale: a fixed coefficient's from the fit's estimate; a spline input's (its basis times its
// coefficients) and a random coefficient's (which moves in time) as the forecast smoothed them,
// a random coefficient also as a series of its own. The fixed inputs are left out when the fit
// gave no coefficients.
void UcmModel::addInputEffects(int32_t total, int32_t o, const UcmForecastResult& f) {
  inputEffects_.clear(), inputEffectErrors_.clear(), inputNames_.clear(), inputInfo_.clear();
  const UcmFinalStateTests& tests = fit_.tests;
  struct Effect {
    int32_t regressor;
    int32_t kind;
  };
  std::vector<Effect> which;
  std::vector<int32_t> columnOf;  // per entry: its column among a spline's coefficients (from 1), else 0
  auto addSeries = [&](const UcmComponentSeries& c, int32_t regressor, int32_t kind, int32_t column) {
    std::vector<double> value(static_cast<size_t>(total), kMissing), error(value);
    for (int32_t t = 0; t < std::min(f.n + f.lead, total - o); ++t) {
      value[static_cast<size_t>(o + t)] = c.value[t] == 0.0 ? 0.0 : c.value[t];  // no negative zero
      error[static_cast<size_t>(o + t)] = c.stdErr[t];
    }
    inputEffects_.push_back(std::move(value));
    inputEffectErrors_.push_back(std::move(error));
    which.push_back({regressor, kind});
    columnOf.push_back(column);
  };
  // An input's coefficients over time: a fixed one's constant, a random one's moving; a spline's
  // one per kept basis column, named by the input and the column.
  auto coefficients = [&](int32_t i) {
    const int32_t count = i < f.slotCount && f.coefficientCounts ? f.coefficientCounts[i] : 0;
    for (int32_t k = 0; k < count; ++k)
      if (f.coefficients[i][k].value) addSeries(f.coefficients[i][k], i, kExtUcmComponentCoefficient, count > 1 ? k + 1 : 0);
  };
  // A fixed input's effect: its coefficient from the fit times its values.
  auto effectOfFixed = [&](int32_t i, int32_t at, const Spec::Input& input) {
    if (!tests.regressors || at >= tests.regressorCount) return;
    const double b = tests.regressors[at].value;
    if (isMissing(b)) return;
    const int32_t n = static_cast<int32_t>(columns_[static_cast<size_t>(i)].size());
    std::vector<double> x(static_cast<size_t>(std::max(n, 1)), kMissing);
    UcmSeriesData series{n, nullptr, 0, 0, columnPointers_.data(), 0};
    if (n < 1 || ucmRegressorColumn(&series, &working_.d, i, x.data(), nullptr) != UcmDataStatus::kDone) return;
    const int32_t delay = std::max(input.delay, 0);
    std::vector<double> effect(static_cast<size_t>(total), kMissing), error(static_cast<size_t>(total), kMissing);
    // A fixed coefficient's effect has the error of the coefficient times the input's size.
    const double v = tests.regressors[at].variance;
    const double se = !isMissing(v) && v >= 0 ? std::sqrt(v) : kMissing;
    for (int32_t t = std::max(o, delay); t < total && t - delay < n; ++t) {
      const double xt = x[static_cast<size_t>(t - delay)];
      if (isMissing(xt)) continue;
      // A negative coefficient times a zero input is a negative zero: the effect is plain 0.
      effect[static_cast<size_t>(t)] = xt == 0.0 ? 0.0 : b * xt;
      if (!isMissing(se)) error[static_cast<size_t>(t)] = se * std::fabs(xt);
    }
    inputEffects_.push_back(std::move(effect));
    inputEffectErrors_.push_back(std::move(error));
    which.push_back({i, kExtUcmComponentInput});
    columnOf.push_back(0);
  };
  // The fixed design's columns: a plain fixed input one, a fixed spline input its basis less
  // the last column.
  int32_t column = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(columns_.size()); ++i) {
    const Spec::Input& input = spec_.inputList[static_cast<size_t>(regressorInput_[static_cast<size_t>(i)])];
    const UcmRegressorSlot* slot = static_cast<size_t>(i) < slots_.size() ? &slots_[static_cast<size_t>(i)] : nullptr;
    const bool spline = slot && slot->spline, random = slot && slot->random;
    const int32_t fixedColumns = random ? 0 : spline ? slot->degree + slot->interiorKnots : 1;
    const int32_t at = column;
    column += fixedColumns;
    if (spline || random) {
      // The forecast's series start with the model's first period.
      const UcmComponentSeries* e = i < f.slotCount && f.effects ? &f.effects[i] : nullptr;
      if (e && e->value) addSeries(*e, i, kExtUcmComponentInput, 0);
      coefficients(i);
      continue;
    }
    effectOfFixed(i, at, input);
    coefficients(i);
  }
  // The names and the information records point into these vectors: filled before they are used.
  inputNames_.reserve(which.size());
  inputInfo_.reserve(which.size());
  inputLabels_.clear();
  inputLabels_.reserve(which.size());
  for (size_t k = 0; k < which.size(); ++k) {
    std::string name = regressorNames_[static_cast<size_t>(which[k].regressor)];
    if (columnOf[k] > 0) name += "_" + std::to_string(columnOf[k]);
    inputLabels_.push_back(std::move(name));
    inputNames_.push_back({static_cast<int32_t>(inputLabels_.back().size()), 0, inputLabels_.back().data()});
    inputInfo_.push_back({nullptr, nullptr});
  }
  int32_t index[2] = {0, 0};
  for (size_t k = 0; k < which.size(); ++k) {
    inputInfo_[k][1] = &inputNames_[k];
    const int32_t kind = which[k].kind;
    components_.push_back({kind | kExtUcmComponentSmoothed, index[kind == kExtUcmComponentInput ? 0 : 1]++, total - o, o,
                           inputEffects_[k].data() + o, inputEffectErrors_[k].data() + o, nullptr, nullptr});
    componentInfo_.push_back(inputInfo_[k].data());
  }
}

void UcmModel::addComponents(RecordComponents* c) const {
  for (size_t i = 0; i < components_.size(); ++i) c->add(components_[i], i < componentInfo_.size() ? componentInfo_[i] : nullptr);
}

using UcmFactory = SpecModelFactory<UcmModel, Spec, readSpec>;

}  // namespace

QTX_EXTENSION(u"qkeucm", createModelExtension<UcmFactory>);

}  // namespace qtx::platform
