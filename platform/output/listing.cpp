/*
 * Writes output as plain fixed-width text, laid out for lines of 80 characters. writeListing walks
 * a document's tree of nodes, turns groups into headings and hands the leaves to writeListingItem,
 * which picks a writer by the node's kind. The heading and item writers can also be called one at
 * a time, while a document is still growing. Labels and text cells pass through oneLine before
 * they are measured or written, so that a value cannot break a row.
 */
#include "platform/output/listing.h"

#include <algorithm>
#include <ostream>

namespace qtx::platform::output {

namespace {

// Characters shown, counting a UTF-8 sequence as one.
size_t shownLength(const std::string& s) {
  // Bytes of the form 10xxxxxx continue a sequence and are not counted, so a letter stored in two
  // bytes adds 1.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void pad(std::ostream& os, const std::string& s, size_t width, bool right) {
  size_t n = shownLength(s);
  // The test keeps the unsigned subtraction from wrapping: a text longer than width is written
  // whole, without fill.
  std::string fill(width > n ? width - n : 0, ' ');
  if (right) os << fill << s;
  else os << s << fill;
}

// Texts shown in the listing keep their characters but never a line break or control code.
std::string oneLine(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

void writeTable(std::ostream& os, const BoundTable& bound) {
  const Table& t = *bound.table;
  os << "\n" << oneLine(t.label.empty() ? t.name : t.label) << "\n";
  if (!bound.extraText.empty()) os << oneLine(bound.extraText) << "\n";
  os << "\n";
  const size_t n = t.columns.size();
  // All cells are formatted before the grid is written, because a column's width is the largest of
  // its heading, its cells and, for numbers, its format width.
  std::vector<std::vector<std::string>> cells(t.rows.size(), std::vector<std::string>(n));
  std::vector<size_t> widths(n);
  std::vector<std::string> heads(n);
  for (size_t c = 0; c < n; ++c) {
    const Column& col = t.columns[c];
    heads[c] = oneLine(col.label.empty() ? col.name : col.label);
    widths[c] = std::max<size_t>(shownLength(heads[c]), col.isText() ? 0 : static_cast<size_t>(std::max(col.format.width, 0)));
    for (size_t r = 0; r < t.rows.size(); ++r) {
      cells[r][c] = col.isText() ? oneLine(t.rows[r].texts[c]) : formatCell(t.rows[r].numbers[c], col.format);
      widths[c] = std::max(widths[c], shownLength(cells[r][c]));
    }
  }
  for (size_t c = 0; c < n; ++c) {
    if (c) os << "  ";
    pad(os, heads[c], widths[c], !t.columns[c].isText());
  }
  os << "\n";
  for (size_t c = 0; c < n; ++c) os << (c ? "  " : "") << std::string(widths[c], '-');
  os << "\n";
  for (size_t r = 0; r < t.rows.size(); ++r) {
    for (size_t c = 0; c < n; ++c) {
      if (c) os << "  ";
      pad(os, cells[r][c], widths[c], !t.columns[c].isText());
    }
    os << "\n";
  }
}

void writeFacts(std::ostream& os, const FactList& f) {
  os << "\n" << oneLine(f.label.empty() ? f.name : f.label) << "\n\n";
  size_t w = 0;
  for (const Fact& fact : f.facts) w = std::max(w, shownLength(oneLine(fact.label)));
  for (const Fact& fact : f.facts) {
    pad(os, oneLine(fact.label), w, false);
    os << "  " << oneLine(formatValue(fact.value, fact.format)) << "\n";
  }
}

void writeNode(std::ostream& os, const Node& node, int depth, bool showHidden) {
  for (const auto& child : node.children) {
    // A BY group gets a by-line in place of a heading and does not add a level, so the groups
    // inside it are still underlined as at the depth outside.
    if (child->kind == Node::Kind::Group && child->byGroup) {
      writeListingByLine(os, child->label);
      writeNode(os, *child, depth, showHidden);
    } else if (child->kind == Node::Kind::Group) {
      writeListingGroup(os, *child, depth);
      writeNode(os, *child, depth + 1, showHidden);
    } else if (showHidden || !child->hidden()) {
      writeListingItem(os, *child);
    }
  }
}

void writeText(std::ostream& os, const Node& item) {
  const std::string t = oneLine(item.text);
  const size_t n = shownLength(t);
  // A centred text of 20 characters gets (80 - 20) / 2 = 30 blanks; from 80 on it starts at the
  // margin.
  os << "\n" << std::string(item.centred && n < 80 ? (80 - n) / 2 : 0, ' ') << t << "\n";
}

}  // namespace

void writeListingTitle(std::ostream& os, const std::string& title) {
  std::string t = oneLine(title);
  size_t n = shownLength(t);
  os << std::string(n < 80 ? (80 - n) / 2 : 0, ' ') << t << "\n";
}

void writeListingByLine(std::ostream& os, const std::string& text) {
  std::string t = oneLine(text);
  size_t n = shownLength(t) + 2;
  // n counts the blanks on both sides of the text. A text of 18 characters gives n = 20 and 30
  // dashes a side; from n = 76 on, two dashes a side remain and the line may pass 80.
  size_t side = n < 76 ? (80 - n) / 2 : 2;
  os << "\n" << std::string(side, '-') << ' ' << t << ' ' << std::string(side, '-') << "\n";
}

void writeListingGroup(std::ostream& os, const Node& group, int depth) {
  std::string t = oneLine(group.label.empty() ? group.name : group.label);
  os << "\n" << t << "\n" << std::string(shownLength(t), depth == 0 ? '=' : '-') << "\n";
}

void writeListingItem(std::ostream& os, const Node& item) {
  if (item.kind == Node::Kind::Table && item.table) writeTable(os, *item.table);
  else if (item.kind == Node::Kind::Facts && item.facts) writeFacts(os, *item.facts);
  else if (item.kind == Node::Kind::Text) writeText(os, item);
}

void writeListing(std::ostream& os, const Document& doc, bool showHidden) {
  if (!doc.title.empty()) writeListingTitle(os, doc.title);
  writeNode(os, doc.root, 0, showHidden);
}

}  // namespace qtx::platform::output
