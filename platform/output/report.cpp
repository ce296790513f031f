#include "platform/output/report.h"

#include <fstream>
#include <ostream>
#include <sstream>

#include "platform/output/graphs.h"
#include "platform/output/objects.h"

namespace qtx::platform {

std::string htmlEscape(const std::string& text) { return output::xmlEscape(text); }

namespace output {

namespace {

const char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table.data{border-collapse:collapse;margin:0.5em 0 1.5em 0}"
    "table.data th,table.data td{border:1px solid #bbb;padding:2px 8px}"
    "table.data th{background:#eef2f7}"
    "td.num{text-align:right;font-variant-numeric:tabular-nums}"
    "table.facts td{padding:1px 10px 1px 0}"
    "section.group{margin-left:1em;border-left:3px solid #dde5ee;padding-left:0.8em}"
    "figure{margin:0.5em 0 1.5em 0}"
    "p.line{margin:0.3em 0 1em 0}p.centred{text-align:center}"
    "nav ul{list-style:none;padding-left:1.2em}";

struct Writer {
  Writer(std::ostream& out, bool hidden) : os(out), showHidden(hidden) {}
  std::ostream& os;
  bool showHidden;
  int counter = 0;
  std::ostringstream toc;

  std::string nextId(const char* prefix) { return std::string(prefix) + std::to_string(++counter); }

  static std::string itemLabel(const Node& n) {
    switch (n.kind) {
      case Node::Kind::Table: return n.table->table->label.empty() ? n.table->table->name : n.table->table->label;
      case Node::Kind::Facts: return n.facts->label.empty() ? n.facts->name : n.facts->label;
      case Node::Kind::Graph: return n.graph->label.empty() ? n.graph->name : n.graph->label;
      case Node::Kind::Text: return n.text;
      default: return n.label.empty() ? n.name : n.label;
    }
  }

  void table(const BoundTable& b, const std::string& id) {
    const Table& t = *b.table;
    os << "<div class=\"table\" id=\"" << id << "\"><h4>" << xmlEscape(t.label.empty() ? t.name : t.label) << "</h4>";
    if (!b.extraText.empty()) os << "<p>" << xmlEscape(b.extraText) << "</p>";
    os << "<table class=\"data\"><thead><tr>";
    for (const Column& c : t.columns) os << "<th>" << xmlEscape(c.label.empty() ? c.name : c.label) << "</th>";
    os << "</tr></thead><tbody>";
    for (const Row& r : t.rows) {
      os << "<tr>";
      for (size_t i = 0; i < t.columns.size(); ++i) {
        const Column& c = t.columns[i];
        if (c.isText()) os << "<td>" << xmlEscape(r.texts[i]) << "</td>";
        else os << "<td class=\"num\">" << xmlEscape(formatCell(r.numbers[i], c.format)) << "</td>";
      }
      os << "</tr>";
    }
    os << "</tbody></table></div>\n";
  }

  void facts(const FactList& f, const std::string& id) {
    os << "<div class=\"facts\" id=\"" << id << "\"><h4>" << xmlEscape(f.label.empty() ? f.name : f.label) << "</h4><table class=\"facts\"><tbody>";
    for (const Fact& fact : f.facts)
      os << "<tr><td>" << xmlEscape(fact.label) << "</td><td>" << xmlEscape(formatValue(fact.value, fact.format)) << "</td></tr>";
    os << "</tbody></table></div>\n";
  }

  void node(const Node& n, int depth) {
    for (const auto& child : n.children) {
      if (child->kind != Node::Kind::Group && child->hidden() && !showHidden) continue;
      // A text line belongs to the item before it: shown, not listed in the contents.
      if (child->kind == Node::Kind::Text) {
        os << "<p class=\"line" << (child->centred ? " centred" : "") << "\">" << xmlEscape(child->text) << "</p>\n";
        continue;
      }
      std::string id = nextId(child->kind == Node::Kind::Group ? "g" : "o");
      toc << "<li><a href=\"#" << id << "\">" << xmlEscape(itemLabel(*child)) << "</a>";
      switch (child->kind) {
        case Node::Kind::Group: {
          int h = std::min(depth + 2, 6);
          os << "<section class=\"group\" id=\"" << id << "\"><h" << h << ">" << xmlEscape(itemLabel(*child)) << "</h" << h << ">\n";
          toc << "<ul>";
          node(*child, depth + 1);
          toc << "</ul>";
          os << "</section>\n";
          break;
        }
        case Node::Kind::Table: table(*child->table, id); break;
        case Node::Kind::Facts: facts(*child->facts, id); break;
        case Node::Kind::Graph:
          os << "<figure class=\"graph\" id=\"" << id << "\">" << child->graph->svg << "<figcaption>" << xmlEscape(itemLabel(*child))
             << "</figcaption></figure>\n";
          break;
        case Node::Kind::Text: break;
      }
      toc << "</li>";
    }
  }
};

}  // namespace

void writeHtml(std::ostream& os, const std::string& title, const std::vector<std::shared_ptr<Document>>& docs, bool showHidden) {
  std::ostringstream body;
  Writer w{body, showHidden};
  for (const auto& doc : docs) {
    // A manager that printed into another's output, or printed nothing, has no section.
    if (doc->title.empty() && doc->root.children.empty()) continue;
    std::string id = w.nextId("p");
    body << "<section class=\"procedure\" id=\"" << id << "\"><h2>" << xmlEscape(doc->title.empty() ? "Output" : doc->title) << "</h2>\n";
    w.toc << "<li><a href=\"#" << id << "\">" << xmlEscape(doc->title.empty() ? "Output" : doc->title) << "</a><ul>";
    w.node(doc->root, 1);
    w.toc << "</ul></li>";
    body << "</section>\n";
  }
  os << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head><meta charset=\"utf-8\"/><title>" << xmlEscape(title)
     << "</title><style>" << kStyle << "</style></head>\n<body>\n<h1>" << xmlEscape(title) << "</h1>\n";
  if (!docs.empty()) os << "<nav><h2>Contents</h2><ul>" << w.toc.str() << "</ul></nav>\n";
  os << body.str() << "</body></html>\n";
}

}  // namespace output

bool writeHtmlReport(const std::string& path, const std::string& title) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  output::Delivery& d = output::Delivery::instance();
  output::writeHtml(out, title, d.documents(), d.showHidden());
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace qtx::platform
