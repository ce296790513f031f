// The element and attribute names the readers of the model documents know, and a pass that
// finds the others in a document: a name misspelled in a hand-edited document is otherwise
// passed over without a word (a bound the user set is lost and the run goes on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtx {

// A name of a document its reader does not know: an element (attribute empty) or an attribute
// of a known element, with the element it stands in and its line (0 when not found).
struct XmlUnknownName {
  std::string element;
  std::string attribute;
  std::string parent;  // the enclosing element ("" for the root)
  int64_t line;
};

// The unknown names of a selection or combination list, or of a smoothing, intermittent
// demand, ARIMA, unobserved components or external model specification, each name once per
// document (by element, attribute and parent), in document
// order. Documents of other kinds, and text that is not well-formed (its reader says so), give
// none. Names of later versions of the format are reported too: the reader keeps passing them
// over, and the user learns that they were.
// root gets the document's root element.
std::vector<XmlUnknownName> specUnknownNames(const char* text, int64_t length, std::string* root = nullptr);

// The name as the warnings tell it: "the attribute lowr of the element ESMParameter in
// ESMSpecTable at line 4".
std::string xmlUnknownNameText(const XmlUnknownName& name);

}  // namespace qtx
