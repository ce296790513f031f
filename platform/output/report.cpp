#include "platform/output/report.h"

#include <fstream>

namespace qtx::platform {

std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool writeHtmlReport(const std::string& path, const std::string& title) {
  std::ofstream out(path);
  if (!out) return false;
  out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" << htmlEscape(title)
      << "</title></head>\n<body>\n<h1>" << htmlEscape(title) << "</h1>\n</body></html>\n";
  return static_cast<bool>(out);
}

}  // namespace qtx::platform
