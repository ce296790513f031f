// The numeric attributes of every document the readers take (model specifications, selection
// and combination lists), one table for all: each reader passes every attribute of an element
// through specNumberRefused before it reads the element, so a value the table bounds never
// reaches a model, and a new attribute is one row here (the test walk enumerates the rows).
#pragma once

#include <cstdint>
#include <string>

namespace qtx {

enum class SpecNumberCheck : int32_t {
  // Any finite number is read; the reader's own checks and the fit's floating-point recovery
  // (which ends one model's fit with a message naming it) take care of the rest.
  kFree = 0,
  kRange = 1,  // a number within [low, high]
  kWhole = 2,  // a whole number within [low, high]
};

struct SpecNumberRule {
  const char* document;   // the root element: ESMSpec, IDMSpec, ARIMAXSpec, UCMSpec, ModelSelection, ...
  const char* element;
  const char* attribute;
  SpecNumberCheck check;
  double low;
  double high;
};

// strtod with the floating-point traps held: a text such as "1e309" overflows while it is read,
// and a document must never stop the step. True when the whole text is a number; finite tells
// whether it is a finite double.
bool specHeldNumber(const std::string& s, double* out, bool* finite);

// The rows of the table and their count.
const SpecNumberRule* specNumberRules(int32_t* count);

// The rule of an attribute; null for an attribute the table does not hold (not a number).
const SpecNumberRule* specNumberRule(const char* document, const char* element, int32_t elementLength,
                                     const char* attribute, int32_t attributeLength);

// Why the text of an attribute cannot be taken ("" when it can): a number the rule bounds that
// lies outside its bounds, told with the element, the attribute and the value. Texts that are
// no number ("." and the like) are left to the reader, which knows what they mean.
std::string specNumberRefused(const SpecNumberRule& rule, const char* text, int32_t length);

}  // namespace qtx
