/*
 * Decides whether the text of a numeric attribute may be taken, from one constant table of rows. A
 * reader finds the row with specNumberRule, by root element, element and attribute, and hands it
 * with the text to specNumberRefused, which answers with an empty string or with the sentence to
 * show. The text is converted by specHeldNumber, which keeps the caller's floating-point
 * environment unchanged. Nothing is stored between calls.
 */
#include "spec/number_attributes.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "spec/xml.h"

namespace qtx {
namespace {

// Short names that keep each row of the table on one line. In a kFree row the two bounds are not
// looked at, so their 0, 0 does not mean that the value must be zero. Such a row still has an
// effect: specNumberRule finds it, which marks the attribute as a numeric one.
constexpr SpecNumberCheck kFree = SpecNumberCheck::kFree;
constexpr SpecNumberCheck kRange = SpecNumberCheck::kRange;
constexpr SpecNumberCheck kWhole = SpecNumberCheck::kWhole;

// A Box-Cox parameter beyond these bounds makes every value of a series 1/lambda or 0 on the
// transformed scale: no model can be fitted there.
constexpr double kBoxCoxLow = -5, kBoxCoxHigh = 5;

// A demand's size is its departure from the base, and the fit squares the sizes: a base beyond
// this bound overflows them for any series.
constexpr double kMaxBase = 1e150;

// A forecast held at a bound enters the fit statistics squared, as a base does: a bound beyond
// this one would forecast every lead at it and overflow them.
constexpr double kMaxBound = 1e150;

// document, element, attribute, check, low, high
constexpr SpecNumberRule kRules[] = {
    // Smoothing models.
    {"ESMSpec", "ESMSpecTable", "noEstimate", kFree, 0, 0},
    {"ESMSpec", "ESMSpecTable", "stability", kFree, 0, 0},
    {"ESMSpec", "ESMSpecTable", "variance", kFree, 0, 0},
    {"ESMSpec", "ESMParameter", "lower", kRange, 0, 1},
    {"ESMSpec", "ESMParameter", "upper", kRange, 0, 1},
    {"ESMSpec", "ESMParameter", "parameter", kFree, 0, 0},
    {"ESMSpec", "ESMParameter", "noEstimate", kFree, 0, 0},
    {"ESMSpec", "ESMTransform", "parameter", kRange, kBoxCoxLow, kBoxCoxHigh},
    {"ESMSpec", "ESMForecastBounds", "lower", kRange, -kMaxBound, kMaxBound},
    {"ESMSpec", "ESMForecastBounds", "upper", kRange, -kMaxBound, kMaxBound},
    // Intermittent demand models: their own table, and a smoothing table per component.
    {"IDMSpec", "IDMSpecTable", "noEstimate", kFree, 0, 0},
    {"IDMSpec", "IDMSpecTable", "base", kRange, -kMaxBase, kMaxBase},
    {"IDMSpec", "ESMSpecTable", "noEstimate", kFree, 0, 0},
    {"IDMSpec", "ESMSpecTable", "stability", kFree, 0, 0},
    {"IDMSpec", "ESMSpecTable", "variance", kFree, 0, 0},
    {"IDMSpec", "ESMParameter", "lower", kRange, 0, 1},
    {"IDMSpec", "ESMParameter", "upper", kRange, 0, 1},
    {"IDMSpec", "ESMParameter", "parameter", kFree, 0, 0},
    {"IDMSpec", "ESMParameter", "noEstimate", kFree, 0, 0},
    {"IDMSpec", "ESMTransform", "parameter", kRange, kBoxCoxLow, kBoxCoxHigh},
    {"IDMSpec", "ESMForecastBounds", "lower", kRange, -kMaxBound, kMaxBound},
    {"IDMSpec", "ESMForecastBounds", "upper", kRange, -kMaxBound, kMaxBound},
    // ARIMA models.
    {"ARIMAXSpec", "ARIMAXTable", "mu", kFree, 0, 0},
    {"ARIMAXSpec", "ARIMAXTable", "constValue", kFree, 0, 0},
    {"ARIMAXSpec", "ARIMAXTable", "errorVariance", kFree, 0, 0},
    {"ARIMAXSpec", "ARIMAXTable", "noIntercept", kWhole, 0, 1},
    {"ARIMAXSpec", "EstimationOptions", "noest", kWhole, 0, 1},
    {"ARIMAXSpec", "EstimationOptions", "nols", kWhole, 0, 1},
    {"ARIMAXSpec", "EstimationOptions", "nostable", kWhole, 0, 1},
    {"ARIMAXSpec", "EstimationOptions", "maxiter", kWhole, 0, 10000},
    {"ARIMAXSpec", "EstimationOptions", "converge", kFree, 0, 0},
    {"ARIMAXSpec", "EstimationOptions", "delta", kFree, 0, 0},
    {"ARIMAXSpec", "EstimationOptions", "gridval", kFree, 0, 0},
    {"ARIMAXSpec", "EstimationOptions", "singular", kFree, 0, 0},
    {"ARIMAXSpec", "TransferFunction", "number", kFree, 0, 0},
    {"ARIMAXSpec", "TFSpec", "numeratorPolyConstant", kFree, 0, 0},
    {"ARIMAXSpec", "Transformation", "parameter", kRange, kBoxCoxLow, kBoxCoxHigh},
    {"ARIMAXSpec", "DelayDifference", "delay", kFree, 0, 0},
    {"ARIMAXSpec", "DifferenceOrder", "value", kFree, 0, 0},
    {"ARIMAXSpec", "Coefficient", "degree", kFree, 0, 0},
    {"ARIMAXSpec", "Coefficient", "coefficient", kFree, 0, 0},
    // Unobserved components models.
    {"UCMSpec", "UCMSpecTable", "numIndependent", kFree, 0, 0},
    {"UCMSpec", "UCMSpecTable", "designPrint", kFree, 0, 0},
    {"UCMSpec", "Input", "Random", kFree, 0, 0},
    {"UCMSpec", "Input", "initialVariance", kFree, 0, 0},
    {"UCMSpec", "Input", "fixedVariance", kFree, 0, 0},
    {"UCMSpec", "Input", "splineType", kFree, 0, 0},
    {"UCMSpec", "Input", "degree", kFree, 0, 0},
    {"UCMSpec", "Input", "nKnots", kFree, 0, 0},
    {"UCMSpec", "Input", "minInput", kFree, 0, 0},
    {"UCMSpec", "Input", "maxInput", kFree, 0, 0},
    {"UCMSpec", "Input", "knots", kFree, 0, 0},  // a list of numbers, as the next three
    {"UCMSpec", "Transformation", "parameter", kRange, kBoxCoxLow, kBoxCoxHigh},
    {"UCMSpec", "DelayDifference", "delay", kFree, 0, 0},
    {"UCMSpec", "DifferenceOrder", "value", kFree, 0, 0},
    {"UCMSpec", "Tolerance", "dtolEstimate", kFree, 0, 0},
    {"UCMSpec", "Tolerance", "dtolForecast", kFree, 0, 0},
    {"UCMSpec", "Level", "initialVariance", kFree, 0, 0},
    {"UCMSpec", "Level", "fixedVariance", kFree, 0, 0},
    {"UCMSpec", "Slope", "initialVariance", kFree, 0, 0},
    {"UCMSpec", "Slope", "fixedVariance", kFree, 0, 0},
    {"UCMSpec", "Irregular", "initialVariance", kFree, 0, 0},
    {"UCMSpec", "Irregular", "fixedVariance", kFree, 0, 0},
    {"UCMSpec", "Autoregression", "initialVariance", kFree, 0, 0},
    {"UCMSpec", "Autoregression", "dampingFactor", kFree, 0, 0},
    {"UCMSpec", "Autoregression", "fixedVariance", kFree, 0, 0},
    {"UCMSpec", "Autoregression", "fixedDampFactor", kFree, 0, 0},
    {"UCMSpec", "Season", "length", kFree, 0, 0},
    {"UCMSpec", "Season", "initialVariance", kFree, 0, 0},
    {"UCMSpec", "Season", "fixedVariance", kFree, 0, 0},
    {"UCMSpec", "BlockSeason", "length", kFree, 0, 0},
    {"UCMSpec", "BlockSeason", "blocksize", kFree, 0, 0},
    {"UCMSpec", "BlockSeason", "offset", kFree, 0, 0},
    {"UCMSpec", "BlockSeason", "initialVariance", kFree, 0, 0},
    {"UCMSpec", "BlockSeason", "fixedVariance", kFree, 0, 0},
    {"UCMSpec", "CycleTerm", "period", kFree, 0, 0},
    {"UCMSpec", "CycleTerm", "dampingFactor", kFree, 0, 0},
    {"UCMSpec", "CycleTerm", "initialVariance", kFree, 0, 0},
    {"UCMSpec", "CycleTerm", "fixedPeriod", kFree, 0, 0},
    {"UCMSpec", "CycleTerm", "fixedDampFactor", kFree, 0, 0},
    {"UCMSpec", "CycleTerm", "fixedVariance", kFree, 0, 0},
    {"UCMSpec", "SplineSeason", "length", kFree, 0, 0},
    {"UCMSpec", "SplineSeason", "offset", kFree, 0, 0},
    {"UCMSpec", "SplineSeason", "degree", kFree, 0, 0},
    {"UCMSpec", "SplineSeason", "knots", kFree, 0, 0},
    {"UCMSpec", "SplineSeason", "knotGroups", kFree, 0, 0},
    {"UCMSpec", "SplineSeason", "initialVariance", kFree, 0, 0},
    {"UCMSpec", "SplineSeason", "fixedVariance", kFree, 0, 0},
    {"UCMSpec", "DependentLags", "fixedCoefficients", kFree, 0, 0},
    {"UCMSpec", "FilterTerm", "degree", kFree, 0, 0},
    {"UCMSpec", "FilterTerm", "coefficient", kFree, 0, 0},
    {"UCMSpec", "RegressionConstraint", "weights", kFree, 0, 0},
    {"UCMSpec", "RegressionConstraint", "value", kFree, 0, 0},
    {"UCMSpec", "ParameterConstraint", "value", kFree, 0, 0},
    {"UCMSpec", "ConstraintTerm", "weight", kFree, 0, 0},
    {"UCMSpec", "ConstraintTerm", "degree", kFree, 0, 0},
    // Selection lists.
    {"ModelSelection", "Holdout", "absolute", kFree, 0, 0},
    {"ModelSelection", "Holdout", "percent", kFree, 0, 0},
    {"ModelSelection", "SeasonalityTest", "sigLevel", kFree, 0, 0},
    {"ModelSelection", "IntermittentTest", "intervalThreshold", kFree, 0, 0},
    {"ModelSelection", "IntermittentTest", "idmBase", kFree, 0, 0},
    {"ModelSelection", "SigLevel", "alpha", kFree, 0, 0},
    {"ModelSelection", "Event", "nodiff", kFree, 0, 0},
    // Combinations.
    {"ModelCombination", "SeasonalityTest", "sigLevel", kFree, 0, 0},
    {"ModelCombination", "IntermittentTest", "intervalThreshold", kFree, 0, 0},
    {"ModelCombination", "IntermittentTest", "idmBase", kFree, 0, 0},
    {"ModelCombination", "SigLevel", "alpha", kFree, 0, 0},
    {"ModelCombination", "Event", "nodiff", kFree, 0, 0},
    {"ModelCombination", "EncompassTest", "alpha", kFree, 0, 0},
    {"ModelCombination", "MissPct", "value", kFree, 0, 0},
    {"ModelCombination", "HorizonMissPct", "value", kFree, 0, 0},
    {"ModelCombination", "STDERRMode", "tau", kFree, 0, 0},
    {"ModelCombination", "UserWeights", "n", kFree, 0, 0},
    {"ModelCombination", "WeightValue", "index", kFree, 0, 0},
    {"ModelCombination", "WeightValue", "value", kFree, 0, 0},
    {"ModelCombination", "AICCOpts", "lambda", kFree, 0, 0},
    {"ModelCombination", "AICCOpts", "value", kFree, 0, 0},
    // External models (EXTSpec) hold no number.
};

// Turns the arguments round for xmlNameIs, so that the table's terminated literal comes first and
// the document's name, given with its length, follows.
bool nameIs(const char* literal, const char* name, int32_t length) { return xmlNameIs(name, length, literal); }

// A finite number making up the whole text (blanks around it allowed), read with the traps held.
bool finiteNumber(std::string s, double* out) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // Trailing blanks are cut above because specHeldNumber wants the conversion to reach the end of
  // the text; leading ones are skipped by strtod itself. A text of blanks alone is empty by now
  // and counts as no number. The flag starts as false and is set when the conversion succeeds.
  bool finite = false;
  return specHeldNumber(s, out, &finite) && finite;
}

// Writes a bound for the message with up to 15 significant digits and no trailing zeros: 1 is
// shown as "1" and 1e150 as "1e+150". Sign, digits, point and exponent stay well below the 40
// bytes of the buffer.
std::string shown(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}

}  // namespace

// Infinity counts as a number here: strtod turns "1e309" into it, so the result is true with
// finite set to false. Callers that need a usable value must test both, as finiteNumber does.
bool specHeldNumber(const std::string& s, double* out, bool* finite) {
  if (s.empty()) return false;
  fenv_t env;
  // Saves the environment, clears the exception flags and turns the traps off. fesetenv then puts
  // the saved state back and so discards the flags the conversion raised; feupdateenv would raise
  // them again with the traps on, and an overflowing text would stop the step after all.
  feholdexcept(&env);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  fesetenv(&env);
  // Refuses a text without any digits to convert, and one with something left over: "12abc" stops
  // at the "a" and "12 " at the blank. The two outputs are written after this test, so on false
  // they keep what the caller had in them.
  if (!end || end == s.c_str() || *end != '\0') return false;
  *finite = std::isfinite(v);
  *out = v;
  return true;
}

// The rows are constants of the program: the caller must not free them, and the pointer stays
// valid. The count is written without a test, so it must not be null.
const SpecNumberRule* specNumberRules(int32_t* count) {
  *count = static_cast<int32_t>(std::size(kRules));
  return kRules;
}

// The document name must be terminated, while element and attribute come with their lengths and
// may point into the middle of a text. The returned row belongs to the table.
const SpecNumberRule* specNumberRule(const char* document, const char* element, int32_t elementLength,
                                     const char* attribute, int32_t attributeLength) {
  if (!document || !element || !attribute) return nullptr;
  // All three names have to agree, since the same attribute name can have different rules:
  // "parameter" is held to -5 to 5 in ESMTransform but is free in ESMParameter, and ESMParameter
  // itself has rows under both ESMSpec and IDMSpec. The rows are tried in order, so with two rows
  // for the same three names the second would have no effect.
  for (const SpecNumberRule& r : kRules)
    if (std::string_view(r.document) == document && nameIs(r.element, element, elementLength) &&
        nameIs(r.attribute, attribute, attributeLength))
      return &r;
  return nullptr;
}

std::string specNumberRefused(const SpecNumberRule& rule, const char* text, int32_t length) {
  // An empty result means that there is no objection, not that the value was tested. The kFree
  // rows leave here before any conversion, which matters for attributes such as "knots" that hold
  // a list of numbers and could not be read as one. A missing or empty text and one longer than
  // 400 characters are passed on in the same way.
  if (rule.check == SpecNumberCheck::kFree || !text || length <= 0 || length > 400) return {};
  double v;
  // For ".", strtod converts nothing, so the text is no number and raises no objection here.
  if (!finiteNumber(std::string(text, static_cast<size_t>(length)), &v)) return {};
  const bool whole = rule.check == SpecNumberCheck::kWhole;
  // Both bounds belong to the range. For "maxiter", a whole number from 0 to 10000, "10000" is
  // accepted and "2.5" is refused, because its floor is 2. The value counts and not the spelling,
  // so "1e2" is accepted as 100.
  if (v >= rule.low && v <= rule.high && (!whole || v == std::floor(v))) return {};
  // The value is quoted as the document spells it, so that it can be found there. An ESMParameter
  // with upper="1.5" gives: the attribute upper of element ESMParameter must be from 0 to 1 (it is
  // 1.5).
  return std::string("the attribute ") + rule.attribute + " of element " + rule.element + " must be " +
         (whole ? "a whole number " : "") + "from " + shown(rule.low) + " to " + shown(rule.high) + " (it is " +
         std::string(text, static_cast<size_t>(length)) + ")";
}

}  // namespace qtx
