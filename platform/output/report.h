// The HTML report of a run: what the output delivery collected, rendered at the end.
#pragma once

#include <string>

namespace qtx::platform {

// Writes the report; false when the file cannot be written.
bool writeHtmlReport(const std::string& path, const std::string& title);

// Escapes text for HTML and SVG.
std::string htmlEscape(const std::string& text);

}  // namespace qtx::platform
