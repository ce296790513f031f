// What the output delivery collects from a procedure: tables with their rows, fact lists,
// graphs and the nested groups that hold them. The renderers (text listing, HTML report) read
// this model only; nothing in it points back into a module's memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qtx::platform::output {

// A template dynamic or a fact value: a text or a number of one of the wire kinds.
struct Value {
  enum class Kind : uint8_t { None, Text, Int, Count, Real, Bool };
  Kind kind = Kind::None;
  std::string text;
  double number = 0;  // Int, Count, Real and Bool as a double
  bool isText() const { return kind == Kind::Text; }
  bool isNumber() const { return kind == Kind::Int || kind == Kind::Count || kind == Kind::Real || kind == Kind::Bool; }
};

struct Dynamic {
  std::string name;
  Value value;
};

// Column kinds as callers pass them.
enum ColumnKind : int32_t { kKindInt = 3, kKindCount = 4, kKindNumeric = 5, kKindChar = 6 };

// How a numeric cell is shown.
struct CellFormat {
  std::string name;      // "BEST8.", "PVALUE6.", "PERCENT8.3", a time format; empty: by option
  int width = 0;         // 0: none given
  int option = -1;       // 0..7 decimals, 84 and 99 best general form; -1: none given
};

struct Column {
  std::string name;
  std::string templateColumn;
  std::string label;
  int32_t kind = kKindNumeric;
  int32_t charLength = 0;  // character columns: bytes read from the bound buffer
  CellFormat format;
  bool isText() const { return kind == kKindChar; }
};

// One row: a number per numeric column, a text per character column (same index).
struct Row {
  std::vector<double> numbers;
  std::vector<std::string> texts;
};

struct Table {
  std::string name;
  std::string label;
  std::vector<Column> columns;
  std::vector<Row> rows;
  bool closed = false;
  int columnIndex(const std::string& name) const;  // -1 when absent (case-insensitive)
  // The values of a numeric column (missing values as they are); empty when absent.
  std::vector<double> numbers(const std::string& column) const;
  std::vector<std::string> texts(const std::string& column) const;
};

struct Fact {
  std::string label;
  Value value;
  CellFormat format;
};

struct Node;

// A table bound to its template: what the renderers show of a data object.
struct BoundTable {
  std::shared_ptr<Table> table;
  std::string templatePath;
  std::vector<Dynamic> dynamics;
  std::string extraText;
  bool hidden = false;
  const Value* dynamic(const std::string& name) const;  // first of that name, case-insensitive
};

struct FactList {
  std::string name;
  std::string templatePath;
  std::string label;
  std::string label2;
  std::vector<Fact> facts;
  std::vector<Dynamic> dynamics;
  const Value* dynamic(const std::string& name) const;
};

struct Graph {
  std::string name;
  std::string label;
  std::string templatePath;
  std::vector<Dynamic> dynamics;
  std::string svg;  // rendered when the graph was asked for
};

struct Node {
  enum class Kind : uint8_t { Group, Table, Facts, Graph, Text };
  Kind kind = Kind::Group;
  // Group
  std::string name, pathName, label;
  std::vector<std::unique_ptr<Node>> children;
  // Items
  std::shared_ptr<BoundTable> table;
  std::shared_ptr<FactList> facts;
  std::shared_ptr<Graph> graph;
  // Text: a line of its own between the items, centred when asked.
  std::string text;
  bool centred = false;
  // A group that holds one BY group's output; its label is the by-line.
  bool byGroup = false;
  bool hidden() const { return kind == Kind::Table && table && table->hidden; }
};

// All a manager received: its title and the tree of delivered items.
struct Document {
  std::string title;
  Node root;
};

// Text of a missing value ("." "._" ".I" ".M" ...), or empty when the value is not missing.
// Infinities count as missing: +inf shows as ".I", -inf as ".M".
std::string missingCode(double value);
bool isMissing(double value);

// The text of a numeric cell in its format, not padded.
std::string formatCell(double value, const CellFormat& format);
// The text of a fact or dynamic value.
std::string formatValue(const Value& value, const CellFormat& format);

bool equalsIgnoreCase(const std::string& a, const std::string& b);

}  // namespace qtx::platform::output
