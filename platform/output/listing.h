// The text listing: titles, group headings, aligned tables and fact lists, written as the
// procedure delivers them.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/output/document.h"

namespace qtx::platform::output {

void writeListingTitle(std::ostream& os, const std::string& title);
// The by-line of a BY group, centred between dashes.
void writeListingByLine(std::ostream& os, const std::string& text);
void writeListingGroup(std::ostream& os, const Node& group, int depth);
// A table, fact list or text line (graphs and groups write nothing).
void writeListingItem(std::ostream& os, const Node& item);
// A whole document, hidden objects left out unless showHidden.
void writeListing(std::ostream& os, const Document& doc, bool showHidden = false);

}  // namespace qtx::platform::output
