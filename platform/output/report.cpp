#include "platform/output/report.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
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
    // A group off the screen is laid out only when it is scrolled to (or found, or printed):
    // a report of thousands of BY groups opens as fast as one of a few.
    "section.group{content-visibility:auto;contain-intrinsic-size:auto 600px;"
    "margin-left:1em;border-left:3px solid #dde5ee;padding-left:0.8em}"
    "figure{margin:0.5em 0 1.5em 0}"
    "p.line{margin:0.3em 0 1em 0}p.centred{text-align:center}"
    "nav ul{list-style:none;padding-left:1.2em}nav summary{cursor:pointer}";

// Writes items into the body and their entries into the contents. A group's entry folds its
// own entries (a run of thousands of BY groups lists one line a group until one is opened).
struct Writer {
  Writer(std::ostream& body, std::ostream& contents, int& counter, bool hidden)
      : os(body), toc(&contents), counter_(counter), showHidden(hidden) {}
  std::ostream& os;
  std::ostream* toc;
  int& counter_;
  bool showHidden;

  std::string nextId(const char* prefix) { return std::string(prefix) + std::to_string(++counter_); }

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

  void items(const std::vector<std::unique_ptr<Node>>& list, int depth) {
    for (const auto& child : list) {
      if (child->kind != Node::Kind::Group && child->hidden() && !showHidden) continue;
      // A text line belongs to the item before it: shown, not listed in the contents.
      if (child->kind == Node::Kind::Text) {
        os << "<p class=\"line" << (child->centred ? " centred" : "") << "\">" << xmlEscape(child->text) << "</p>\n";
        continue;
      }
      std::string id = nextId(child->kind == Node::Kind::Group ? "g" : "o");
      const std::string link = "<a href=\"#" + id + "\">" + xmlEscape(itemLabel(*child)) + "</a>";
      switch (child->kind) {
        case Node::Kind::Group: {
          int h = std::min(depth + 2, 6);
          os << "<section class=\"group\" id=\"" << id << "\"><h" << h << ">" << xmlEscape(itemLabel(*child)) << "</h" << h << ">\n";
          std::ostringstream inner;
          std::ostream* outer = toc;
          toc = &inner;
          items(child->children, depth + 1);
          toc = outer;
          const std::string entries = inner.str();
          if (entries.empty()) *toc << "<li>" << link << "</li>";
          // Folded at a step's top level (a BY group, or a group of a step without BY groups);
          // inside one, opening it shows all of it.
          else *toc << "<li><details" << (depth > 1 ? " open=\"open\"" : "") << "><summary>" << link << "</summary><ul>" << entries << "</ul></details></li>";
          os << "</section>\n";
          continue;
        }
        case Node::Kind::Table: table(*child->table, id); break;
        case Node::Kind::Facts: facts(*child->facts, id); break;
        case Node::Kind::Graph:
          os << "<figure class=\"graph\" id=\"" << id << "\">" << child->graph->svg << "<figcaption>" << xmlEscape(itemLabel(*child))
             << "</figcaption></figure>\n";
          break;
        case Node::Kind::Text: break;
      }
      *toc << "<li>" << link << "</li>";
    }
  }

  // A procedure's section; its entry in the contents stays open, unlike the groups'.
  void openSection(const Document& doc) {
    const std::string id = nextId("p"), title = xmlEscape(doc.title.empty() ? "Output" : doc.title);
    os << "<section class=\"procedure\" id=\"" << id << "\"><h2>" << title << "</h2>\n";
    *toc << "<li><details open=\"open\"><summary><a href=\"#" << id << "\">" << title << "</a></summary><ul>";
  }
  void closeSection() {
    os << "</section>\n";
    *toc << "</ul></details></li>";
  }
};

void writeHead(std::ostream& os, const std::string& title) {
  os << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head><meta charset=\"utf-8\"/><title>" << xmlEscape(title)
     << "</title><style>" << kStyle << "</style></head>\n<body>\n<h1>" << xmlEscape(title) << "</h1>\n";
}

const char kNavOpen[] = "<nav><h2>Contents</h2><ul>";
const char kNavClose[] = "</ul></nav>\n";
const char kTail[] = "</body></html>\n";

// A scratch file beside the report, unlinked at once: it lives while it is open.
std::FILE* scratchFile(const std::string& path, const char* kind) {
  const std::string name = path + ".qtx-" + kind + "-" + std::to_string(::getpid());
  std::FILE* f = std::fopen(name.c_str(), "w+b");
  if (f) std::remove(name.c_str());
  return f;
}

bool copyFile(std::FILE* from, std::ostream& to) {
  if (std::fflush(from) != 0 || std::fseek(from, 0, SEEK_SET) != 0) return false;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, from)) > 0;) to.write(buffer, static_cast<std::streamsize>(n));
  return !std::ferror(from) && static_cast<bool>(to);
}

}  // namespace

ReportStream::ReportStream(std::string path, std::string title) : path_(std::move(path)), title_(std::move(title)) {
  // A folder of that name would only be found at the end, after the whole run.
  std::error_code ec;
  if (std::filesystem::is_directory(path_, ec)) return;
  body_ = scratchFile(path_, "body");
  contents_ = scratchFile(path_, "contents");
}

ReportStream::~ReportStream() {
  if (body_) std::fclose(body_);
  if (contents_) std::fclose(contents_);
}

void ReportStream::append(std::FILE* f, const std::string& text) {
  if (!f || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) failed_ = true;
}

void ReportStream::write(const Document& doc, const std::vector<std::unique_ptr<Node>>& items, bool showHidden) {
  if (finished_) return;
  // A manager that printed into another's output, or printed nothing, has no section.
  const bool known = sectioned_.count(&doc) > 0;
  if (items.empty() && (known || doc.title.empty())) return;
  std::ostringstream body, contents;
  Writer w{body, contents, counter_, showHidden};
  if (open_ != &doc) {
    if (open_) w.closeSection();
    w.openSection(doc);
    open_ = &doc;
    sectioned_.insert(&doc);
  }
  w.items(items, 1);
  append(body_, body.str());
  append(contents_, contents.str());
}

bool ReportStream::finish() {
  if (finished_) return false;
  finished_ = true;
  if (open_) {
    std::ostringstream body, contents;
    Writer w{body, contents, counter_, false};
    w.closeSection();
    append(body_, body.str());
    append(contents_, contents.str());
    open_ = nullptr;
  }
  if (!ok()) return false;
  std::ofstream out(path_, std::ios::binary);
  if (!out) return false;
  writeHead(out, title_);
  if (!sectioned_.empty()) {
    out << kNavOpen;
    if (!copyFile(contents_, out)) return false;
    out << kNavClose;
  }
  if (!copyFile(body_, out)) return false;
  out << kTail;
  out.flush();
  return static_cast<bool>(out);
}

void writeHtml(std::ostream& os, const std::string& title, const std::vector<std::shared_ptr<Document>>& docs, bool showHidden) {
  std::ostringstream body, contents;
  int counter = 0;
  Writer w{body, contents, counter, showHidden};
  bool any = false;
  for (const auto& doc : docs) {
    // A manager that printed into another's output, or printed nothing, has no section.
    if (doc->title.empty() && doc->root.children.empty()) continue;
    w.openSection(*doc);
    w.items(doc->root.children, 1);
    w.closeSection();
    any = true;
  }
  writeHead(os, title);
  if (any) os << kNavOpen << contents.str() << kNavClose;
  os << body.str() << kTail;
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
