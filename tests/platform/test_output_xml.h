// Well-formedness of the report and its graphs, checked by an XML parser (expat).
#pragma once

#include <expat.h>

#include <map>
#include <string>

namespace qtx::test {

// Well-formedness by an XML parser; counts the elements of each name.
struct XmlCheck {
  bool ok = false;
  std::string error;
  std::map<std::string, int> elements;
  std::string text;
};
inline XmlCheck parseXml(const std::string& doc) {
  XmlCheck r;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &r);
  XML_SetElementHandler(
      p,
      [](void* u, const XML_Char* name, const XML_Char**) {
        std::string n = name;
        size_t sep = n.rfind(' ');
        static_cast<XmlCheck*>(u)->elements[sep == std::string::npos ? n : n.substr(sep + 1)]++;
      },
      [](void*, const XML_Char*) {});
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) { static_cast<XmlCheck*>(u)->text.append(s, static_cast<size_t>(len)); });
  r.ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  if (!r.ok) r.error = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " + std::to_string(XML_GetCurrentLineNumber(p));
  XML_ParserFree(p);
  return r;
}

}  // namespace qtx::test
