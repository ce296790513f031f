// Output-object classes of the host's output delivery: class records with method tables
// that the modules' dispatcher walks by method number, and the objects behind them (class
// loader, manager, data objects, fact lists, groups, bound output objects, graph data).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "host/wyb.h"
#include "platform/output/document.h"

namespace qtx::platform {

class OutputClass {
 public:
  explicit OutputClass(OutputClass* parent = nullptr, int32_t mask = 31);
  OutputClass(const OutputClass&) = delete;
  OutputClass& operator=(const OutputClass&) = delete;
  void addMethod(int32_t number, WybMethodFn fn, int32_t methodContext = 0, void* entryContext = nullptr);
  void setClassOperation(WybClassOperationFn fn, void* context);
  WybClassRecord* record() { return &record_; }

 private:
  WybClassRecord record_{};
  std::vector<WybMethodEntry*> table_;
  std::vector<std::unique_ptr<WybMethodEntry>> entries_;
  std::vector<std::unique_ptr<WybMethodDescriptor>> descriptors_;
  void* classOperation_[1] = {nullptr};
};

// The class of the loader object that starts every output session.
OutputClass& outputLoaderClass();

namespace output {

class ReportStream;

// Method numbers.
enum Method : int32_t {
  kObjectCreate = 147, kTitleSet = 439, kGroupOpen = 300, kColumnDefine = 338, kColumnsEnd = 298,
  kTemplateBind = 422, kRowAdd = 329, kObjectClose = 299, kDeliver = 428, kGraphRender = 2826,
  kFactAdd = 164, kDynamicSet = 316, kTextAdd = 358, kMatrix = 388,
};

// Attribute ids.
enum AttributeId : uint16_t {
  kAttrOutput = 0, kAttrKind = 103, kAttrName = 138, kAttrLibrary = 143, kAttrReturned = 144, kAttrClass = 146,
  kAttrMinusOne = 148, kAttrSecondLabel = 267, kAttrFormatOption = 270, kAttrWidth = 272, kAttrBuffer = 285,
  kAttrGroupFlag286 = 286, kAttrValue = 287, kAttrPathName = 288, kAttrCharLength = 289, kAttrLabel = 296,
  kAttrDynamicName = 311, kAttrRows = 333, kAttrSummary = 336, kAttrNumericFlag = 337, kAttrTemplate = 339,
  kAttrFormat = 340, kAttrExtraText = 378, kAttrDomain = 383, kAttrGroupFlag435 = 435, kAttrGroupFlag436 = 436,
  kAttrTitleFlag = 440, kAttrDataObject = 504, kAttrTitle = 577, kAttrHandBack = 784, kAttrGraphics = 1334,
  kAttrTitleOn = 2558, kAttrHidden = 2640, kAttrDataList = 2829,
  // Text lines and matrices.
  kAttrAlign = 273, kAttrTextFlag = 371, kAttrMatrix = 389, kAttrMatrixRows = 390, kAttrMatrixColumns = 391,
  kAttrDecimals = 393, kAttrCornerTitle = 394, kAttrColumnLabels = 399, kAttrColumnLabelWidth = 400,
  kAttrRowLabels = 409, kAttrRowLabelWidth = 410,
};

// The benign status: the call did nothing harmful and the caller goes on.
inline constexpr HostStatus kStatusOutputIgnored = static_cast<HostStatus>(0x8001f835u);

// Character columns read at most this many bytes from their bound buffer: no caller binds a
// text field longer than 256 characters, and the host cannot see the buffer's own size.
inline constexpr int32_t kMaxCharLength = 256;

// A host string object (attribute value type 66): owned by the delivery, never freed by callers.
struct HostString {
  uint32_t magic;
  std::string text;
};
HostString* makeHostString(std::string text);
// The text of a host string handed in by a caller; empty for null or a foreign pointer.
const std::string* hostStringText(const void* object);

// The session-wide delivery: where listings go, whether graphics are on, and what the HTML
// report will show.
class Delivery {
 public:
  static Delivery& instance();
  // Listing stream; null: the current session's listing, or nothing without a session.
  void setListing(std::ostream* out) { listing_ = out; }
  std::ostream* listing();
  void setGraphics(bool on) { graphics_ = on; }
  bool graphics() const { return graphics_; }
  // Hidden (internal) objects are shown too when set, or when the session's DEBUG option
  // holds the word OUTPUT (for debugging).
  void setShowHidden(bool on) { showHidden_ = on; }
  bool showHidden() const;
  // Documents are kept whole (for writeHtml at the end) only when set and no report is
  // streamed; otherwise each BY group's output is let go once the group ends.
  void setKeepDocuments(bool on) { keep_ = on; }
  bool keepDocuments() const { return keep_; }
  const std::vector<std::shared_ptr<Document>>& documents() const { return documents_; }
  void addDocument(std::shared_ptr<Document> doc) { if (keep_ && !report_) documents_.push_back(std::move(doc)); }
  // The report written as the run goes (null: none); the caller owns it and finishes it.
  void setReport(ReportStream* report) { report_ = report; }
  ReportStream* report() const { return report_; }
  // Hands every manager's output so far to the report (or lets it go) unless documents are
  // kept: at the end of a step and before the report is finished.
  void flushAll();
  // Every method call on an output object, one line each, is written here when set: the
  // object, the method, the attribute records (id:type=value), the status, the objects handed
  // back and, for a row, the values taken from the bound buffers.
  void setRecorder(std::ostream* out) { recorder_ = out; }
  std::ostream* recorder() const { return recorder_; }
  // The BY group whose output comes now ("city=Abilene"; empty: none). The output that
  // follows at a document's top level goes under a heading of it.
  // A new BY group's by-line; the objects that the groups before it finished with are freed.
  void setByLine(std::string text);
  const std::string& byLine() const { return byLine_; }
  uint64_t byGeneration() const { return byGeneration_; }
  // Forgets documents, host strings and objects (a new run or a test).
  void reset();
  std::vector<std::unique_ptr<HostString>>& strings() { return strings_; }
  std::vector<std::unique_ptr<WybObject, void (*)(WybObject*)>>& objects() { return objects_; }

 private:
  std::ostream* listing_ = nullptr;
  std::ostream* recorder_ = nullptr;
  bool graphics_ = false;
  bool showHidden_ = false;
  bool keep_ = true;
  ReportStream* report_ = nullptr;
  std::string byLine_;
  uint64_t byGeneration_ = 0;
  std::vector<std::shared_ptr<Document>> documents_;
  std::vector<std::unique_ptr<HostString>> strings_;
  std::vector<std::unique_ptr<WybObject, void (*)(WybObject*)>> objects_;
};

// Creates a class loader the way the service slot does (for host code and tests).
WybObject* createLoader();

}  // namespace output
}  // namespace qtx::platform
