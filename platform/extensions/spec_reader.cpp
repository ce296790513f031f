/*
 * Parses a model specification document and fills an exponential smoothing record from its
 * elements. specParse obtains the XML parser from the extension registry and runs the whole text
 * through it in one call; for each start tag onElement first checks the attributes' numbers, then
 * passes the element to the caller's callback. esmSpecElement can serve in such a callback,
 * writing one element at a time into the record. The first refusal stops the parse, and its reason
 * comes back with the document's name in front when one is known.
 */
#include "platform/extensions/spec_reader.h"

#include <fenv.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/xmlparser.h"
#include "numeric/basics.h"
#include "numeric/transform.h"
#include "platform/extensions/registry.h"
#include "spec/naming.h"
#include "spec/number_attributes.h"
#include "spec/xml.h"

namespace qtx::platform {
namespace {

// 1,048,576 bytes; a text of exactly this length is still accepted.
constexpr int64_t kMaxSpecBytes = 1 << 20;

struct Reader {
  // Must stay the first member: the parser hands back only the address of this context, and
  // onElement casts it to the enclosing Reader.
  XmlParseContext head;
  const SpecElement* element;
  std::string error;
  std::string document;  // the root element's name attribute, which the errors cite
  std::string root;      // the root element, which the table of numbers is keyed by
  bool sawRoot = false;
};

int32_t onElement(XmlParseContext* context, void*, void*, void*, void*, const char* name, int32_t nameLength, void*,
                  void*, void*, int32_t count, XmlAttribute** attributes) {
  auto* r = reinterpret_cast<Reader*>(context);
  // Looks attributes up by name in the parser's array, which is valid only during this call, so a
  // callback must not keep attr. An absent attribute and an empty one both give "".
  SpecAttributes attr = [&](const char* key) -> std::string {
    for (int32_t i = 0; i < count; ++i)
      if (xmlNameIs(attributes[i]->name, attributes[i]->nameLength, key))
        return std::string(attributes[i]->value, static_cast<size_t>(std::max(attributes[i]->valueLength, 0)));
    return {};
  };
  std::string n(name, static_cast<size_t>(std::max(nameLength, 0)));
  // A flag of its own, not a test for an empty name, because a root without a name attribute must
  // not let the next element be taken for the root.
  if (!r->sawRoot) {
    r->sawRoot = true;
    r->root = n;
    while (!r->root.empty() && r->root.back() == ' ') r->root.pop_back();
    r->document = attr("name");
    while (!r->document.empty() && r->document.back() == ' ') r->document.pop_back();
  }
  // A smoothing document carries its name on its table, not on its root.
  if (r->document.empty() && xmlNameIs(name, nameLength, "ESMSpecTable")) {
    r->document = attr("name");
    while (!r->document.empty() && r->document.back() == ' ') r->document.pop_back();
  }
  // A number beyond the range of a double refuses the document, whichever attribute holds it.
  for (int32_t i = 0; i < count; ++i) {
    const XmlAttribute* a = attributes[i];
    double v;
    // Starts as true so that a text which is no number at all passes here; whether an attribute
    // must be numeric is for the element callback to decide.
    bool range = true;
    std::string value(a->value, static_cast<size_t>(std::max(a->valueLength, 0)));
    if (value.size() < 400 && specHeldNumber(value, &v, &range) && !range) {
      r->error = "the attribute " + std::string(a->name, static_cast<size_t>(std::max(a->nameLength, 0))) +
                 " of element " + n + " holds a number out of range (" + value + ")";
      return kXmlStop;
    }
    // A number the table bounds is refused here, whichever reader takes the document.
    if (const SpecNumberRule* rule = specNumberRule(r->root.c_str(), name, nameLength, a->name, a->nameLength)) {
      // An empty reason means the number is accepted. This runs before the element callback, so a
      // refused number never reaches the caller's record.
      std::string why = specNumberRefused(*rule, a->value, a->valueLength);
      if (!why.empty()) {
        r->error = std::move(why);
        return kXmlStop;
      }
    }
  }
  if (!(*r->element)(n, attr, &r->error)) {
    // The error must not stay empty: specParse recognizes a refusal by it, and would otherwise
    // report the stop as XML that is not well-formed.
    if (r->error.empty()) r->error = "element " + n + " cannot be used";
    return kXmlStop;
  }
  return 0;
}

}  // namespace

bool specNameIs(const std::string& name, const char* literal) {
  return xmlNameIs(name.data(), static_cast<int32_t>(name.size()), literal);
}

std::string specUpper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 may have as plain char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool specNumber(const std::string& s, double* out) {
  double v;
  // Starts as false, unlike in onElement, so a number is taken only when it is positively reported
  // as within range. On failure the caller's output is left untouched.
  bool range = false;
  if (!specHeldNumber(s, &v, &range) || !range) return false;
  *out = v;
  return true;
}

int32_t specEsmModelCode(const std::string& keyword) {
  // The comparison is case-sensitive, so callers pass the keyword through specUpper first.
  for (int32_t code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 50})
    if (keyword == esmModelKeyword(code)) return code;
  return -1;
}

int32_t specTransformCode(const std::string& keyword) {
  // Expects an upper-cased keyword, as specUpper gives it. LOGISTIC and LOGIT are two spellings of
  // one transform.
  if (keyword == "NONE" || keyword.empty()) return kTransformNone;
  if (keyword == "LOG") return kTransformLog;
  if (keyword == "SQRT") return kTransformSqrt;
  if (keyword == "LOGISTIC" || keyword == "LOGIT") return kTransformLogit;
  if (keyword == "BOXCOX") return kTransformBoxCox;
  if (keyword == "AUTO") return kTransformAuto;
  return -1;
}

std::string specInDocument(const std::string& document, const std::string& why) {
  return document.empty() ? why : "in " + document + ", " + why;
}

bool specParse(const char* text, int64_t length, const char* who, const SpecElement& element, std::string* error,
               std::string* document) {
  if (length > kMaxSpecBytes) {
    *error = "the specification is longer than 1 MB";
    return false;
  }
  ExtensionFactory f = findExtension(u"qkexml");
  auto* factory = f ? reinterpret_cast<XmlParserFactory*>(f(nullptr)) : nullptr;
  if (!factory) {
    *error = "no XML parser";
    return false;
  }
  Reader reader{};
  reader.head.elementCallback = &onElement;
  reader.element = &element;
  XmlParserParams params{};
  params.context = &reader.head;
  // Giving the parser this buffer makes it write its fault here instead of logging a warning, so
  // the fault appears once, in the message built below. A longer fault is cut to 255 characters.
  char fault[256] = "";
  params.fault = fault;
  params.faultCapacity = sizeof fault;
  // Released also when the parse throws (out of memory, a step stop in a callback).
  struct Held {
    XmlParserFactory* factory;
    XmlParser* parser = nullptr;
    // The parser goes before the factory that made it. The factory is held before createParser is
    // called, so it is released even if that call throws.
    ~Held() {
      if (parser) parser->release(parser);
      factory->release(factory);
    }
  } held{factory};
  held.parser = factory->createParser(factory, &params, nullptr, who);
  const int32_t status = held.parser ? held.parser->parse(held.parser, text, length, 1) : -1;
  // Tested before the status, since a refusal by the callback also gives a nonzero status. For a
  // document named SALES, the reason "unknown modelCode" would read "in SALES, unknown modelCode".
  if (!reader.error.empty()) {
    *error = specInDocument(reader.document, reader.error);
    return false;
  }
  if (status != 0) {
    // The parser's fault and where, in the one message that names the document.
    *error = fault[0] ? std::string("the specification is not well-formed XML (") + fault + ")"
                      : std::string("the specification is not well-formed XML");
    return false;
  }
  // Set only on success; after a failure the name is found only inside the error text.
  if (document) *document = reader.document;
  return true;
}

// The record must already hold its defaults, because most absent attributes leave their field as
// it was. Fields are written as they are read, so after a false return the record may be partly
// changed and should not be used.
bool esmSpecElement(EsmSpecRecord* spec, const std::string& name, const SpecAttributes& attr, bool* sawTable,
                    std::string* error) {
  auto fail = [&](std::string why) {
    *error = std::move(why);
    return false;
  };
  // An absent value keeps the default; "." (the writers' missing value) makes it missing.
  auto numberAttr = [&](const char* key, double* out) -> bool {
    // Three cases: "" leaves the field alone, "." stores the missing value, and other text must be
    // a number, so "0.3" is stored and "abc" is refused.
    std::string v = attr(key);
    if (v.empty()) return true;
    if (v == ".") {
      *out = kMissing;
      return true;
    }
    return specNumber(v, out);
  };
  if (specNameIs(name, "ESMSpecTable")) {
    *sawTable = true;
    std::string model = specUpper(attr("modelCode"));
    // Unlike most attributes, an absent modelCode does not keep the record's value but selects
    // kEsmBest.
    int32_t code = model.empty() ? kEsmBest : specEsmModelCode(model);
    if (code < 0) return fail("unknown modelCode \"" + model + "\"");
    spec->modelCode = code;
    std::string criterion = specUpper(attr("selectionCode"));
    if (!criterion.empty()) {
      int32_t c = selCriterionCode(criterion.c_str(), static_cast<int32_t>(criterion.size()));
      if (c <= 0) return fail("unknown selectionCode \"" + criterion + "\"");
      spec->selectionCode = c;
    }
    std::string label = attr("label");
    // A longer label is cut to the field's width, and the stored length is that of the cut text.
    size_t l = std::min<size_t>(label.size(), kSpecLabelWidth);
    std::memcpy(spec->label.text, label.data(), l);
    spec->label.length = static_cast<uint16_t>(l);
    std::string nm = attr("name");
    // At most 32 bytes are copied. After a shorter name the rest of the field keeps its earlier
    // content, and no terminator is written.
    std::memcpy(spec->name.text, nm.data(), std::min<size_t>(nm.size(), 32));
    double v;
    if (!attr("noEstimate").empty()) {
      if (!specNumber(attr("noEstimate"), &v)) return fail("noEstimate is not a number");
      // Any nonzero number switches the flag on, so 2 counts the same as 1.
      spec->noEstimate = v != 0;
    }
    if (!attr("stability").empty()) {
      if (!specNumber(attr("stability"), &v)) return fail("stability is not a number");
      spec->stability = v != 0;
    }
    if (!numberAttr("variance", &spec->variance)) return fail("variance is not a number");
    return true;
  }
  if (specNameIs(name, "ESMParameter")) {
    std::string component = specUpper(attr("component"));
    // The chosen component points straight into the record, so the attributes below are stored
    // before their bounds are checked.
    EsmWeightSpec* w = component == "LEVEL"     ? &spec->level
                       : component == "TREND"   ? &spec->trend
                       : component == "SEASON"  ? &spec->season
                       : component == "DAMPING" ? &spec->damping
                                                : nullptr;
    if (!w) return fail("unknown ESMParameter component \"" + component + "\"");
    if (!numberAttr("lower", &w->lower) || !numberAttr("upper", &w->upper) || !numberAttr("parameter", &w->parameter))
      return fail("ESMParameter " + component + ": a bound or parameter is not a number");
    // A missing bound ("."): no weight can lie within it (compared, it would trap).
    if (numIsNonFinite(w->lower) || numIsNonFinite(w->upper))
      return fail("ESMParameter " + component + ": a bound is missing (\".\")");
    // Checks the values now in the record, whether given or default: 0.2 to 0.8 passes, while 0.5
    // to 0.5 and 0.5 to 1.2 are refused.
    if (!(w->lower >= 0 && w->upper <= 1 && w->lower < w->upper))
      return fail("ESMParameter " + component + ": bounds outside 0 to 1 or not increasing");
    // The check below also reads the table's noEstimate, so the ESMSpecTable element has to come
    // before its parameters. With bounds 0.1 to 0.8, a held weight of 0.9 is refused, while the
    // same weight is accepted if it is to be estimated.
    double v;
    if (!attr("noEstimate").empty() && specNumber(attr("noEstimate"), &v)) w->noEstimate = v != 0;
    // A weight held as given must lie within its bounds: the model would otherwise be refused
    // when fitted, and the series forecast by another without a word of this weight.
    if ((w->noEstimate || spec->noEstimate) && !numIsNonFinite(w->parameter) &&
        (w->parameter < w->lower || w->parameter > w->upper))
      return fail("ESMParameter " + component + ": the weight " + attr("parameter") + ", held as given, lies outside its bounds " +
                  attr("lower") + " to " + attr("upper"));
    return true;
  }
  if (specNameIs(name, "ESMTransform")) {
    std::string code = specUpper(attr("code"));
    int32_t t = specTransformCode(code);
    if (t < 0) return fail("unknown ESMTransform code \"" + code + "\"");
    spec->transform = t;
    if (!numberAttr("parameter", &spec->transformParameter)) return fail("ESMTransform parameter is not a number");
    std::string option = specUpper(attr("option"));
    // Any option other than MEDIAN, an absent one included, gives the mean.
    spec->transformOption = option == "MEDIAN" ? kBackTransformMedian : kBackTransformMean;
    return true;
  }
  if (specNameIs(name, "ESMForecastBounds")) {
    if (!numberAttr("lower", &spec->boundsLower) || !numberAttr("upper", &spec->boundsUpper))
      return fail("ESMForecastBounds: a bound is not a number");
    // Compared only when both bounds are present, since either may be missing; equal bounds pass.
    if (!numIsNonFinite(spec->boundsLower) && !numIsNonFinite(spec->boundsUpper) && spec->boundsLower > spec->boundsUpper)
      return fail("ESMForecastBounds: the lower bound " + attr("lower") + " lies above the upper bound " + attr("upper"));
    // The element's presence alone switches the bounds on, even when it gives neither bound.
    spec->boundsOn = 1;
    return true;
  }
  return true;  // descriptions and elements of later versions are not needed
}

}  // namespace qtx::platform
