// The HTML report of a run: one self-contained file with a table of contents by group, the
// tables, the fact lists and the graphs as inline SVG. Nothing is fetched from elsewhere.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/output/document.h"

namespace qtx::platform {

// Writes the report of everything the output delivery collected; false when the file cannot
// be written.
bool writeHtmlReport(const std::string& path, const std::string& title);

// Escapes text for HTML and SVG.
std::string htmlEscape(const std::string& text);

namespace output {
// The report of the given documents.
void writeHtml(std::ostream& os, const std::string& title, const std::vector<std::shared_ptr<Document>>& docs, bool showHidden = false);
}  // namespace output

}  // namespace qtx::platform
