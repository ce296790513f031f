// The HTML report of a run: one self-contained file with a table of contents by group, the
// tables, the fact lists and the graphs as inline SVG. Nothing is fetched from elsewhere.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/output/document.h"

namespace qtx::platform {

// Writes the report of everything the output delivery kept; false when the file cannot be
// written.
bool writeHtmlReport(const std::string& path, const std::string& title);

// Escapes text for HTML and SVG.
std::string htmlEscape(const std::string& text);

namespace output {

// The report written as the run goes: the delivery hands it each BY group's output once the
// group ends and then lets go of it, so memory holds one group at a time however many groups a
// run has. The body and the contents go to two scratch files beside the report (unlinked at
// once: nothing is left behind); finish() writes the report itself, the contents first.
class ReportStream {
 public:
  ReportStream(std::string path, std::string title);
  ~ReportStream();
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;
  // False when the scratch files could not be made (the folder cannot be written).
  bool ok() const { return body_ && contents_ && !failed_; }
  // Writes top-level items of a document under its section (opened when another document's
  // output came in between). A titled document with no items still gets its section once.
  void write(const Document& doc, const std::vector<std::unique_ptr<Node>>& items, bool showHidden);
  // Writes the report; false when anything could not be written.
  bool finish();

 private:
  void append(std::FILE* f, const std::string& text);
  std::string path_, title_;
  std::FILE* body_ = nullptr;
  std::FILE* contents_ = nullptr;
  bool failed_ = false, finished_ = false;
  int counter_ = 0;
  const Document* open_ = nullptr;  // the document whose section is open
  std::unordered_set<const Document*> sectioned_;
};

// The report of the given documents.
void writeHtml(std::ostream& os, const std::string& title, const std::vector<std::shared_ptr<Document>>& docs, bool showHidden = false);
}  // namespace output

}  // namespace qtx::platform
