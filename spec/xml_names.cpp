/*
 * Checks a model document's element and attribute names against a fixed table per document kind
 * and collects those outside it. specUnknownNames runs one parse over a Pass, the state both
 * callbacks share: onStart picks the table by the root, checks the names and pushes the element,
 * and onEnd pops it. The stack of open elements supplies the parent of a finding, and lineOf
 * follows the parse through the raw text to supply its line. The tables are flat, so a known name
 * in the wrong place is not reported.
 */
#include "spec/xml_names.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "spec/xml.h"

namespace qtx {
namespace {

// One element a reader knows and its attributes, those the writers write and those the format
// defines that the reader passes over on purpose (version, systemLabel, ExtendedDescription).
struct KnownElement {
  const char* element;
  std::vector<const char*> attributes;
};

// Both list roots share this table, so an element meant for one of them is not reported in the
// other. An empty attribute list, as for Diagnostics, means that whatever attribute stands there
// is reported.
const std::vector<KnownElement>& listNames() {
  static const std::vector<KnownElement> names = {
      {"ModelSelection", {"version", "name", "label", "systemLabel"}},
      {"ModelCombination", {"version", "name", "label", "systemLabel"}},
      {"ExtendedDescription", {"source", "type"}},
      {"Criterion", {"name"}},
      {"Holdout", {"absolute", "percent"}},
      {"Choose", {"spec"}},
      {"WeightMethod", {"name"}},
      {"UserWeights", {"n"}},
      {"WeightValue", {"index", "value"}},
      {"AICCOpts", {"lambda", "select", "value"}},
      {"NLPOpts", {"hessType"}},
      {"LADOpts", {"objType", "errType"}},
      {"EncompassTest", {"name", "alpha"}},
      {"MissingMode", {"name"}},
      {"STDERRMode", {"name", "tau"}},
      {"MissPct", {"value"}},
      {"HorizonMissPct", {"value"}},
      {"Diagnostics", {}},
      {"SeasonalityTest", {"filterModels", "sigLevel"}},
      {"LogTest", {"filterModels"}},
      {"IntermittentTest", {"filterModels", "intervalThreshold", "idmBase"}},
      {"DifferenceEvents", {"action"}},
      {"SigLevel", {"alpha"}},
      {"ModelSpec", {"file", "label", "validate"}},
      {"Input", {"model", "data"}},
      {"Event", {"model", "event", "nodiff"}},
      {"External", {}},
      {"Dataset", {"predict", "stderr", "lower", "upper", "error"}},
      {"Userfunc", {"signature"}},
  };
  return names;
}

// The smoothing elements, which an intermittent demand specification holds as well.
const std::vector<KnownElement>& esmNames() {
  // The root takes only version here. A name or label put on ESMSpec is therefore reported, since
  // those belong to ESMSpecTable.
  static const std::vector<KnownElement> names = {
      {"ESMSpec", {"version"}},
      {"ExtendedDescription", {"source", "type"}},
      {"ESMSpecTable",
       {"component", "modelCode", "selectionCode", "noEstimate", "stability", "variance", "name", "label",
        "systemLabel"}},
      {"ESMParameter", {"component", "lower", "upper", "noEstimate", "parameter"}},
      {"ESMTransform", {"code", "parameter", "option"}},
      {"ESMForecastBounds", {"code", "lower", "upper"}},
  };
  return names;
}

const std::vector<KnownElement>& idmNames() {
  // Built once, on the first call, by the lambda. The smoothing entries are appended rather than
  // repeated, so a change to esmNames reaches this table too, and ExtendedDescription comes in
  // with them.
  static const std::vector<KnownElement> names = [] {
    std::vector<KnownElement> n = {
        {"IDMSpec", {"version", "name", "label", "systemLabel"}},
        {"IDMSpecTable", {"modelCode", "selectionCode", "noEstimate", "specified", "base", "bounds", "name", "label"}},
    };
    n.insert(n.end(), esmNames().begin(), esmNames().end());
    return n;
  }();
  return names;
}

// An ARIMA model with inputs, as the ARIMA extension reads it and the diagnosis writes it.
const std::vector<KnownElement>& arimaxNames() {
  // The same element name can carry other attributes in another kind of document: Filter has
  // numPolynomials and type here, but index and df in ucmNames. That is why the kinds cannot share
  // one table.
  static const std::vector<KnownElement> names = {
      {"ARIMAXSpec", {"version", "name", "label", "systemLabel"}},
      {"ExtendedDescription", {"source", "type"}},
      {"ARIMAXTable", {"constValue", "parmSet", "noIntercept", "errorVariance", "mu"}},
      {"EstimationOptions",
       {"method", "noest", "converge", "delta", "gridval", "maxiter", "nols", "nostable", "singular"}},
      {"DependentInfo", {"symbol"}},
      {"Transformation", {"transform", "parameter", "option"}},
      {"DelayDifference", {"delay", "numFactors"}},
      {"DifferenceOrder", {"index", "value"}},
      {"Filter", {"numPolynomials", "type"}},
      {"Polynomial", {"index", "type", "numCoefficients"}},
      {"Coefficient", {"index", "degree", "coefficient"}},
      {"TransferFunction", {"number"}},
      {"TFSpec", {"index", "symbol", "type", "numeratorPolyConstant"}},
      {"Predefined", {"type"}},  // known, and refused by the reader with its reason
  };
  return names;
}

// An unobserved components model: what the diagnosis writes and what the UCM extension reads
// besides (spline seasons, random and spline inputs, constraints).
const std::vector<KnownElement>& ucmNames() {
  // Spelling must be kept exactly, as the comparison minds case: the Input attribute is Random,
  // and a document that writes random gets it reported.
  static const std::vector<KnownElement> names = {
      {"UCMSpec", {"version", "name", "label", "systemLabel"}},
      {"ExtendedDescription", {"source", "type"}},
      {"UCMSpecTable", {"numIndependent", "designPrint"}},
      {"Tolerance", {"dtolEstimate", "dtolForecast"}},
      {"Dependent", {"symbol"}},
      {"Transformation", {"transform", "parameter", "option"}},
      {"Trend", {}},
      {"Level", {"initialVariance", "fixedVariance"}},
      {"Slope", {"initialVariance", "fixedVariance"}},
      {"Irregular", {"initialVariance", "fixedVariance"}},
      {"Autoregression", {"initialVariance", "dampingFactor", "fixedDampFactor", "fixedVariance"}},
      {"DependentLags", {"numFactors", "fixedCoefficients"}},
      {"Filter", {"index", "df"}},
      {"FilterTerm", {"index", "coefficient", "degree"}},
      {"Season", {"length", "type", "initialVariance", "fixedVariance"}},
      {"BlockSeason", {"length", "type", "blocksize", "offset", "initialVariance", "fixedVariance"}},
      {"Cycle", {"nCycles"}},
      {"CycleTerm",
       {"index", "period", "dampingFactor", "initialVariance", "fixedPeriod", "fixedDampFactor", "fixedVariance"}},
      {"SplineSeason", {"length", "offset", "degree", "knots", "knotGroups", "initialVariance", "fixedVariance"}},
      {"Input",
       {"symbol", "type", "Random", "initialVariance", "fixedVariance", "group", "splineType", "degree", "nKnots",
        "knots", "minInput", "maxInput"}},
      {"DelayDifference", {"type", "delay", "numFactors"}},
      {"DifferenceOrder", {"index", "value"}},
      {"RegressionConstraint", {"weights", "value"}},
      {"ParameterConstraint", {"type", "value"}},
      {"ConstraintTerm", {"weight", "component", "parameter", "input", "degree"}},
      {"Predefined", {"type"}},  // known, and refused by the reader with its reason
  };
  return names;
}

// An external model's document holds nothing but its root and description: where its
// forecasts come from is the list member's External element. A Userfunc or Dataset put here
// instead would be passed over.
const std::vector<KnownElement>& externalNames() {
  static const std::vector<KnownElement> names = {
      {"EXTSpec", {"version", "name", "label", "systemLabel"}},
      {"ExtendedDescription", {"source", "type"}},
  };
  return names;
}

// Gives the entry of the element, or null for an unknown name. The pointer leads into a static
// table, so it stays valid after the call.
const KnownElement* findElement(const std::vector<KnownElement>* table, const std::string& name) {
  for (const KnownElement& e : *table)
    if (xmlNameIs(name.data(), static_cast<int32_t>(name.size()), e.element)) return &e;
  return nullptr;
}

// State of one parse. xml must stay the first member: the parser hands the callbacks a pointer to
// it, and they cast that pointer back to the whole Pass.
struct Pass {
  XmlParseContext xml;
  const char* text;
  int64_t length;
  int64_t at = 0;    // where the search for the next start tag begins
  int64_t line = 1;  // the line of at
  // Null until the root has been recognised; onStart stops the parse if it stays null, so later
  // elements can rely on it.
  const std::vector<KnownElement>* table = nullptr;
  bool sawRoot = false;
  std::string root;
  std::vector<std::string> open;
  // Findings already made, as element, attribute and parent. The line is left out of the key, so a
  // repeat further down counts as the same finding.
  std::set<std::tuple<std::string, std::string, std::string>> told;
  std::vector<XmlUnknownName> found;
};

// The line of the next start tag of the element: the parser reports starts in document order.
int64_t lineOf(Pass* p, const std::string& name) {
  const std::string tag = "<" + name;
  // The bound keeps the whole tag inside the text, so the memcmp below never reads past its end.
  for (int64_t i = p->at; i + static_cast<int64_t>(tag.size()) <= p->length; ++i) {
    if (p->text[i] == '\n') ++p->line;
    if (std::memcmp(p->text + i, tag.data(), tag.size()) != 0) continue;
    const int64_t after = i + static_cast<int64_t>(tag.size());
    // The name must end here, or a longer one would match: a search for Filter has to pass over
    // FilterTerm, where the next character is T. The end of the text counts as an end of the name.
    const char c = after < p->length ? p->text[after] : '>';
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>') continue;
    // The next search starts behind this tag, so a second element of the same name finds its own
    // tag and not this one again.
    p->at = after;
    return p->line;
  }
  return 0;
}

// Records a finding once. With lowr on three ESMParameter elements under one parent, the first is
// kept with its line and the other two are dropped; under a different parent it is recorded again.
void note(Pass* p, const std::string& element, const std::string& attribute, int64_t line) {
  const std::string parent = p->open.empty() ? std::string() : p->open.back();
  if (!p->told.insert({element, attribute, parent}).second) return;
  p->found.push_back({element, attribute, parent, line});
}

int32_t onStart(XmlParseContext* context, void*, void*, void*, void*, const char* name, int32_t nameLength, void*,
                void*, void*, int32_t count, XmlAttribute** attributes) {
  auto* p = reinterpret_cast<Pass*>(context);
  // A negative length would turn into a huge size_t, so it is taken as 0. Trailing blanks are cut
  // next because the root tests below compare exactly.
  std::string n(name, static_cast<size_t>(std::max(nameLength, 0)));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (!p->sawRoot) {
    p->sawRoot = true;
    p->root = n;
    if (n == "ModelSelection" || n == "ModelCombination") p->table = &listNames();
    else if (n == "ESMSpec") p->table = &esmNames();
    else if (n == "IDMSpec") p->table = &idmNames();
    else if (n == "ARIMAXSpec") p->table = &arimaxNames();
    else if (n == "UCMSpec") p->table = &ucmNames();
    else if (n == "EXTSpec") p->table = &externalNames();
    // The stop makes the parse status nonzero, and specUnknownNames then returns an empty list.
    if (!p->table) return kXmlStop;  // a document of another kind is not checked
  }
  // Called for known elements too, to keep the search in step with the parser. Otherwise a bad
  // attribute on the second Input would be given the line of the first.
  const int64_t line = lineOf(p, n);
  if (const KnownElement* e = findElement(p->table, n)) {
    for (int32_t i = 0; i < count && attributes; ++i) {
      const XmlAttribute* a = attributes[i];
      std::string an(a->name, static_cast<size_t>(std::max(a->nameLength, 0)));
      while (!an.empty() && an.back() == ' ') an.pop_back();
      const bool known = std::any_of(e->attributes.begin(), e->attributes.end(), [&](const char* k) {
        return xmlNameIs(a->name, a->nameLength, k);
      });
      if (!known) note(p, n, an, line);
    }
  } else {
    // An unknown element is one finding with an empty attribute; its own attributes are not looked
    // at, as there is no entry to hold them against.
    note(p, n, std::string(), line);
  }
  // Pushed only after the checks, so that note sees the enclosing element as parent. Unknown
  // elements are pushed as well: onEnd pops for each end tag, and their children name them as
  // parent.
  p->open.push_back(n);
  return 0;
}

int32_t onEnd(XmlParseContext* context, const char*, int32_t) {
  auto* p = reinterpret_cast<Pass*>(context);
  if (!p->open.empty()) p->open.pop_back();
  return 0;
}

}  // namespace

std::vector<XmlUnknownName> specUnknownNames(const char* text, int64_t length, std::string* root) {
  // The braces matter: the text callback is passed as null below, and xmlParse then leaves that
  // slot of the context as it finds it.
  Pass p{};
  p.text = text;
  p.length = text ? length : 0;
  int32_t status = 0;
  // The fault of a text that is not well-formed goes nowhere: the document's reader tells it.
  char fault[8];
  if (xmlParse(&p.xml, text, length, &onStart, nullptr, &onEnd, &status, fault, sizeof fault) < 0) return {};
  // Nonzero after a stop at the root or a text that is not well-formed. Findings made before the
  // fault are dropped, and root is written only after a complete parse.
  if (status != 0) return {};
  if (root) *root = p.root;
  return std::move(p.found);
}

std::string xmlUnknownNameText(const XmlUnknownName& name) {
  std::string what = name.attribute.empty() ? "the element " + name.element
                                            : "the attribute " + name.attribute + " of the element " + name.element;
  if (!name.parent.empty()) what += " in " + name.parent;
  if (name.line > 0) what += " at line " + std::to_string(name.line);
  return what;
}

}  // namespace qtx
