// The graph templates: each graph name the procedures render is drawn as one self-contained
// SVG from the data objects handed to it. The diagnostic templates compute their statistics
// from the column that the "Series" dynamic names.
#pragma once

#include <string>
#include <vector>

#include "platform/output/document.h"

namespace qtx::platform::output {

// The SVG of a graph; data holds the graph data objects in list order, facts the Variable
// fact list when one came with them (may be null).
std::string renderGraphSvg(const Graph& graph, const std::vector<const BoundTable*>& data, const FactList* facts);

// Escapes text for HTML and SVG: the five markup characters become entities, control codes
// and broken UTF-8 become U+FFFD.
std::string xmlEscape(const std::string& text);

}  // namespace qtx::platform::output
