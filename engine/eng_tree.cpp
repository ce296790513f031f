// The model tree of a series: its selection list found (the input-estimates rows, the run's
// list in the model repository, the default repository, the built-in smoothing model), read
// from a catalog or a folder of XML documents, built into ModelNodes with nested lists shared
// and cycles refused, and the run's selection settings merged in.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/eng_state.h"
#include "engine/eng_tree.h"
#include "host/util/file_text.h"
#include "host/util/outvar.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "host/catalog.h"
#include "host/module.h"
#include "spec/document_text.h"
#include "spec/naming.h"
#include "spec/selection.h"
#include "spec/xml.h"
#include "spec/xml_names.h"
#include "message_refs.h"

namespace qtx {

namespace {

constexpr char kEsmBuiltin[] =
    "<ESMSpec version=\"1.0\">"
    "<ESMSpecTable component=\"NONE\" modelCode=\"BEST\" selectionCode=\"RMSE\" noEstimate=\"0\" stability=\"1\" "
    "name=\"ESMSPEC\" label=\"ESMBEST\">"
    "<ESMParameter component=\"LEVEL\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>"
    "<ESMParameter component=\"TREND\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>"
    "<ESMParameter component=\"SEASON\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>"
    "<ESMParameter component=\"DAMPING\" lower=\"0.001\" upper=\"0.999\" noEstimate=\"0\"/>"
    "<ESMTransform code=\"NONE\" parameter=\"0.0\" option=\"MEAN\"/>"
    "</ESMSpecTable>"
    "</ESMSpec>";

bool sameName(const Name32& a, const char* b) {
  return strEqualNoCase(a.text, a.length > 32 ? 32 : a.length, b, static_cast<int32_t>(std::strlen(b)));
}

int32_t trimmed(const Name32& n) {
  int32_t length = n.length > 32 ? 32 : n.length;
  return static_cast<int32_t>(strTrimLength(n.text, length));
}

// The lists being built (a cycle) and those built before (shared).
struct BuildState {
  std::vector<std::string> stack;
  std::vector<std::pair<std::string, ModelNode*>> built;
  int32_t candidates = 0;  // models read so far (a shared list's once)
};

std::string key(const char* text, int32_t length) {
  std::string s(text, static_cast<size_t>(length));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

char* poolCopy(HostPool* pool, const char* text, int64_t length) {
  auto* out = static_cast<char*>(hostPoolAlloc(pool, length + 1, kPoolFlagsZero));
  if (out && length > 0) std::memcpy(out, text, static_cast<size_t>(length));
  return out;
}

}  // namespace

// A document read from a catalog in this step (or found absent from it).
struct EngKeptDocument {
  EngKeptDocument* next;
  EngKeptDocument* nextInBucket;
  ModelRepository* handle;
  int32_t catalogId;
  int32_t nameLength;
  char name[kRepoNameRoom];
  DocumentStatus status;  // done or absent
  char tag[18];
  int64_t length;
  char* text;
  int32_t kind;  // its sniffed kind once known (kDocUnknown until then)
};

namespace {

constexpr int32_t kMostKeptDocuments = 256;
constexpr int64_t kLongestKeptDocument = 1 << 20;
// The largest document read: far above any specification (refused above 1 MB) or list, and
// refused by its size before it is read whole.
constexpr int64_t kLargestDocument = int64_t{64} << 20;

constexpr size_t kKeptBuckets = sizeof(EngineRunState::keptBuckets) / sizeof(EngineRunState::keptBuckets[0]);

EngKeptDocument*& keptBucket(EngineRunState* run, const RepositorySetting& repo, const char* name, int32_t length) {
  uint64_t h = 1469598103934665603u ^ static_cast<uint64_t>(repo.catalogId);
  for (int32_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(name[i])) * 1099511628211u;
  return run->keptBuckets[h % kKeptBuckets];
}

// The step's earlier read of a catalog entry (name trimmed), or null.
EngKeptDocument* keptDocument(EngineRunState* run, const RepositorySetting& repo, const char* name, int32_t length) {
  for (EngKeptDocument* d = keptBucket(run, repo, name, length); d; d = d->nextInBucket)
    if (d->handle == repo.handle && d->catalogId == repo.catalogId && d->nameLength == length &&
        std::memcmp(d->name, name, static_cast<size_t>(length)) == 0)
      return d;
  return nullptr;
}

// A catalog entry as docTextFromRepository gives it, the step's earlier read of it reused.
DocumentStatus readCatalogDocument(EngineRunState* run, const RepositorySetting& repo, const char* name,
                                   int32_t length, char** text, int64_t* textLength, char* tag18) {
  if (EngKeptDocument* kept = keptDocument(run, repo, name, length)) {
    if (kept->status != DocumentStatus::kDone) return kept->status;
    *text = poolCopy(run->nodePool, kept->text, kept->length);
    if (!*text) return DocumentStatus::kNoMemory;
    *textLength = kept->length;
    if (tag18) std::memcpy(tag18, kept->tag, 18);
    return DocumentStatus::kDone;
  }
  char tag[18];
  std::memset(tag, ' ', sizeof tag);
  const DocumentTextResult r =
      docTextFromRepository(repo.handle, repo.catalogId, name, length, 1, run->nodePool, text, textLength, tag);
  if (tag18) std::memcpy(tag18, tag, 18);
  if (r == DocumentTextResult::kNoMemory) return DocumentStatus::kNoMemory;
  const DocumentStatus status = r == DocumentTextResult::kOk ? DocumentStatus::kDone : DocumentStatus::kAbsent;
  // Read failures other than absence are not kept: the next series tries again.
  if ((r == DocumentTextResult::kOk || r == DocumentTextResult::kNotFound) &&
      run->keptDocumentCount < kMostKeptDocuments && length < kRepoNameRoom && *textLength <= kLongestKeptDocument) {
    auto* d = static_cast<EngKeptDocument*>(hostPoolAlloc(run->repoPool, sizeof(EngKeptDocument), kPoolFlagsZero));
    char* copy = status == DocumentStatus::kDone ? poolCopy(run->repoPool, *text, *textLength) : nullptr;
    if (d && (status != DocumentStatus::kDone || copy)) {
      d->handle = repo.handle;
      d->catalogId = repo.catalogId;
      d->nameLength = length;
      std::memcpy(d->name, name, static_cast<size_t>(length));
      d->status = status;
      std::memcpy(d->tag, tag, 18);
      d->length = status == DocumentStatus::kDone ? *textLength : 0;
      d->text = copy;
      d->next = run->keptDocuments;
      run->keptDocuments = d;
      EngKeptDocument*& bucket = keptBucket(run, repo, name, length);
      d->nextInBucket = bucket;
      bucket = d;
      ++run->keptDocumentCount;
    }
  }
  return status;
}

}  // namespace

const char* engEsmBuiltinSpec(int64_t* length) {
  if (length) *length = static_cast<int64_t>(sizeof kEsmBuiltin - 1);
  return kEsmBuiltin;
}

bool engPlainDocumentName(const char* name, int32_t length) {
  if (length <= 0) return false;
  for (int32_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c == '\0' || c == '/' || c == '\\' || c == ':') return false;
    if (c == '.' && i + 1 < length && name[i + 1] == '.') return false;
  }
  return true;
}

namespace {

// A second file of a folder repository that the name matches as written, in lower case or in
// upper case (MYLIST.xml beside mylist.xml, an edited copy): the two file names, else empty.
// Which of them a name reads would hang on how a program spells it.
std::pair<std::string, std::string> otherCaseDocument(const RepositorySetting& repo, const char* name, int32_t length) {
  std::string folder(repo.name);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const std::string written(name, static_cast<size_t>(length));
  std::string lower = written, upper = written;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  struct stat first {};
  std::string firstName;
  for (const std::string& n : {written, lower, upper}) {
    struct stat st {};
    if (::stat((folder + "/" + n + ".xml").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (firstName.empty()) {
      first = st;
      firstName = n + ".xml";
    } else if (st.st_dev != first.st_dev || st.st_ino != first.st_ino) {
      return {firstName, n + ".xml"};
    }
  }
  return {};
}

}  // namespace

DocumentStatus engReadDocument(EngineRunState* run, const RepositorySetting& repo, const char* name, int32_t length,
                               char** text, int64_t* textLength, char* tag18) {
  *text = nullptr;
  *textLength = 0;
  if (tag18) std::memset(tag18, ' ', 18);
  length = static_cast<int32_t>(strTrimLength(name, length));
  if (length <= 0) return DocumentStatus::kAbsent;
  if (repo.kind == kRepoKindCatalog) return readCatalogDocument(run, repo, name, length, text, textLength, tag18);
  // A folder: the document is the name with ".xml" inside the folder, never elsewhere.
  if (!engPlainDocumentName(name, length)) {
    std::string folder(repo.name);
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    engIssueLogged(run, MSG762_NAME_CANNOT_NAME_DOCUMENT_FOLDER, length, name, folder.c_str());
    return DocumentStatus::kRefused;
  }
  std::string path(repo.name);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  path += '/';
  path.append(name, static_cast<size_t>(length));
  path += ".xml";
  std::string s;
  FileReadStatus read = fileReadAll(path, &s, false, kLargestDocument);
  if (read == FileReadStatus::kCannotOpen) {
    // Names are matched as the folder holds them, else in lower case.
    std::string lower(name, static_cast<size_t>(length));
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::string alt(repo.name);
    while (!alt.empty() && alt.back() == '\\') alt.pop_back();
    read = fileReadAll(alt + "/" + lower + ".xml", &s, false, kLargestDocument);
  }
  // Something that is no file at the name (a FIFO, a device, a folder) is no absent document:
  // it is named by unreadableWhy, not looked for elsewhere.
  if (read == FileReadStatus::kNotRegular || (read == FileReadStatus::kCannotOpen && !fileKindText(path).empty()))
    return DocumentStatus::kUnreadable;
  if (read != FileReadStatus::kDone) return read == FileReadStatus::kCannotOpen ? DocumentStatus::kAbsent : DocumentStatus::kUnreadable;
  if (const auto [one, other] = otherCaseDocument(repo, name, length); !other.empty()) {
    std::string folder(repo.name);
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    engIssueLogged(run, MSG762_FOLDER_REPOSITORY_HOLDS_WHICH_DIFFER, folder.c_str(), one.c_str(), other.c_str(), length, name);
    return DocumentStatus::kRefused;
  }
  *text = poolCopy(run->nodePool, s.data(), static_cast<int64_t>(s.size()));
  if (!*text) return DocumentStatus::kNoMemory;
  *textLength = static_cast<int64_t>(s.size());
  return DocumentStatus::kDone;
}

namespace {

// The kind of document a root element makes, as the messages name it.
const char* documentKindText(const std::string& root) {
  if (root == "ModelSelection") return "selection list";
  if (root == "ModelCombination") return "combination list";
  if (root == "IDMSpec") return "intermittent demand specification";
  if (root == "ARIMAXSpec") return "ARIMA specification";
  if (root == "UCMSpec") return "unobserved components specification";
  if (root == "EXTSpec") return "external model specification";
  return "smoothing specification";
}

// Names the document's reader does not know (a misspelled element or attribute is otherwise
// passed over in silence), told once a step for each document however many series read it.
void tellUnknownNames(EngineRunState* run, const RepositorySetting& repo, const char* name, int32_t length,
                      const char* text, int64_t textLength) {
  std::string key(repo.name, strnlen(repo.name, sizeof repo.name));
  key.push_back('\0');
  key.append(name, static_cast<size_t>(length));
  for (const EngCheckedDocument* d = run->checkedDocuments; d; d = d->next)
    if (d->keyLength == static_cast<int64_t>(key.size()) && std::memcmp(d->key, key.data(), key.size()) == 0) return;
  // Without the step's pool (a bare tree build) each read is checked.
  auto* d = run->repoPool ? static_cast<EngCheckedDocument*>(
                                hostPoolAlloc(run->repoPool, sizeof(EngCheckedDocument), kPoolFlagsZero))
                          : nullptr;
  char* copy = d ? poolCopy(run->repoPool, key.data(), static_cast<int64_t>(key.size())) : nullptr;
  if (d && copy) {
    d->key = copy;
    d->keyLength = static_cast<int64_t>(key.size());
    d->next = run->checkedDocuments;
    run->checkedDocuments = d;
  }
  std::string root;
  const std::vector<XmlUnknownName> unknown = specUnknownNames(text, textLength, &root);
  if (unknown.empty()) return;
  // The file the document was read from: a folder's as written or in lower case, a catalog's entry.
  std::string file(repo.name, strnlen(repo.name, sizeof repo.name));
  const std::string written(name, static_cast<size_t>(length));
  if (repo.kind == kRepoKindCatalog) {
    file += "." + written;
  } else {
    while (!file.empty() && file.back() == '\\') file.pop_back();
    std::string lower = written;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    file += "/" + (::access((file + "/" + written + ".xml").c_str(), F_OK) == 0 ? written : lower) + ".xml";
  }
  for (const XmlUnknownName& u : unknown)
    engIssueLogged(run, MSG762_HOLDS_WHICH_READER_DOES_NOT, documentKindText(root), length, name, file.c_str(),
                   xmlUnknownNameText(u).c_str());
}

// The kind of a document engReadDocument just gave (text): a kept one is sniffed once a step
// (every series builds its list from the same documents). An unknown kind is not kept: the
// sniff also fails when it runs out of memory.
int32_t documentKind(EngineRunState* run, const RepositorySetting& repo, const char* name, int32_t length,
                     const char* text, int64_t textLength) {
  length = static_cast<int32_t>(strTrimLength(name, length));
  if (length > 0) tellUnknownNames(run, repo, name, length, text, textLength);
  EngKeptDocument* kept = repo.kind == kRepoKindCatalog && length > 0 ? keptDocument(run, repo, name, length) : nullptr;
  if (!kept || kept->status != DocumentStatus::kDone || kept->length != textLength)
    return specSniffKind(text, textLength);
  if (kept->kind == kDocUnknown) kept->kind = specSniffKind(kept->text, kept->length);
  return kept->kind;
}

}  // namespace

ModelNode* engNewNode(EngineRunState* run, int32_t type) {
  auto* node = static_cast<ModelNode*>(hostPoolAlloc(run->nodePool, sizeof(ModelNode), kPoolFlagsZero));
  if (!node) return nullptr;
  std::memset(static_cast<void*>(node), 0, sizeof *node);
  node->type = type;
  node->criterion = -1;
  node->holdout = -1;
  node->holdoutPercent = -1.0;
  node->alpha = kMissing;
  node->listLogTest = node->listSeasonTest = -1;
  node->seasonLevel = node->intermittentThreshold = kMissing;
  return node;
}

namespace {

// Where a document was looked for, for the message that says it is not there.
std::string searchedRepositories(const EngineRunState* run) {
  std::string model(run->modelRepo.name, strnlen(run->modelRepo.name, sizeof run->modelRepo.name));
  while (!model.empty() && model.back() == '\\') model.pop_back();
  if (model.empty() || model == "ZUNHELP.QTXDFLT")
    return "it is not in the default repository ZUNHELP.QTXDFLT, the only one searched (MODELREPOSITORY= names "
           "another, such as the one a QTXDIAGNOSE step wrote)";
  return "it is in neither the model repository " + model + " nor the default repository ZUNHELP.QTXDFLT";
}

constexpr int32_t kMaxListDepth = 64;  // lists nested in lists
// Models one series' selection may fit, a shared list's once: the same bound as the members of
// one list.
constexpr int32_t kMaxCandidates = kSelMaxModels;

int32_t memberType(int32_t kind) {
  switch (kind) {
    case kDocEsmSpec: return kModelEsm;
    case kDocArimaxSpec: return kModelArima;
    case kDocIdmSpec: return kModelIdm;
    case kDocExtSpec: return kModelExternal;
    case kDocInactiveMember: return kModelInactive;
    case kDocModelSelection: return kModelList;
    case kDocModelCombination: return kModelCombination;
    default: return kModelUcm;
  }
}

ListStatus buildList(EngineRunState* run, const RepositorySetting& repo, ModelNode* node, const char* text,
                     int64_t length, BuildState* state);

// A document's status where a list's is returned: a document not there makes the list unreadable.
ListStatus listStatusOf(DocumentStatus r) {
  switch (r) {
    case DocumentStatus::kDone: return ListStatus::kDone;
    case DocumentStatus::kNoMemory: return ListStatus::kNoMemory;
    case DocumentStatus::kRefused: return ListStatus::kRefused;
    case DocumentStatus::kAbsent: case DocumentStatus::kUnreadable: break;
  }
  return ListStatus::kDocumentUnreadable;
}

// The end of the message for a document engReadDocument could not give (r): where it was looked
// for, or what the folder holds at its name in place of a file (a FIFO, a device).
std::string unreadableWhy(EngineRunState* run, const RepositorySetting& repo, const char* name, int32_t length,
                          DocumentStatus r) {
  if (r == DocumentStatus::kAbsent) return ": " + searchedRepositories(run);
  if (r != DocumentStatus::kUnreadable || repo.kind == kRepoKindCatalog) return {};
  std::string folder(repo.name);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  std::string lower(name, static_cast<size_t>(length));
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const std::string& n : {std::string(name, static_cast<size_t>(length)), lower}) {
    const std::string path = folder + "/" + n + ".xml";
    if (std::string kind = fileKindText(path); !kind.empty()) return ": " + path + " is " + kind + ", not a file";
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK) != 0)
      return ": " + path + " may not be read (" + std::strerror(errno) + ")";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLargestDocument)
      return ": " + path + " holds " + std::to_string(st.st_size / 1048576) + " MB, more than the " +
             std::to_string(kLargestDocument / 1048576) + " MB a document may hold";
  }
  return {};
}

// One member of a list: its text read and classified, a nested list built or shared.
ListStatus buildMember(EngineRunState* run, const RepositorySetting& repo, const SelectionListMember& m,
                    const Name32& listName, BuildState* state, ModelNode** out) {
  *out = nullptr;
  const int32_t length = trimmed(m.file);
  char* text = nullptr;
  int64_t textLength = 0;
  char tag[18];
  DocumentStatus r = engReadDocument(run, repo, m.file.text, length, &text, &textLength, tag);
  if (r == DocumentStatus::kNoMemory || r == DocumentStatus::kRefused) return listStatusOf(r);
  // A member the list's repository does not hold is looked for in the default repository, as a
  // list is (a list of the user's naming ADDWINTERS or AIRLINE).
  const RepositorySetting* where = &repo;
  if (r == DocumentStatus::kAbsent && &repo != &run->defaultRepo &&
      engOpenDefaultRepository(run) == DefaultRepoStatus::kOpen) {
    r = engReadDocument(run, run->defaultRepo, m.file.text, length, &text, &textLength, tag);
    if (r == DocumentStatus::kNoMemory || r == DocumentStatus::kRefused) return listStatusOf(r);
    where = &run->defaultRepo;
  }
  int32_t kind = 0;
  if (r == DocumentStatus::kDone) {
    kind = documentKind(run, *where, m.file.text, length, text, textLength);
  } else if (sameName(m.file, "ESMBEST")) {
    text = const_cast<char*>(kEsmBuiltin);
    textLength = static_cast<int64_t>(sizeof kEsmBuiltin - 1);
    kind = kDocEsmSpec;
  } else if (sameName(m.file, "_INACTIVE_")) {
    kind = kDocInactiveMember;
  } else {
    std::string why = unreadableWhy(run, *where, m.file.text, length, r);
    engIssueLogged(run, MSG762_MODEL_SPECIFICATION_SELECTION_LIST, length, m.file.text, why.c_str());
    return ListStatus::kDone;  // left out
  }
  if (kind == 0) {
    engIssueLogged(run, MSG762_MODEL_SPECIFICATION_SELECTION_LIST, length, m.file.text, ": it is neither a model specification nor a selection list");
    return ListStatus::kDone;
  }
  if (!docIsList(kind) && !docIsSpecification(kind) && kind != kDocInactiveMember) {
    // A score entry holds forecasts, not a model to fit: never read as a family's specification.
    engIssueLogged(run, MSG762_MODEL_SPECIFICATION_SELECTION_LIST, length, m.file.text, ": it is a score document, not a model specification");
    return ListStatus::kDone;
  }
  if (docIsList(kind)) {
    std::string k = key(m.file.text, length);
    if (static_cast<int32_t>(state->stack.size()) >= kMaxListDepth) {
      // Lists are built by recursion: a chain deeper than any sensible selection is cut here,
      // long before the stack runs out. Counted as an error like a cycle.
      if (engMessagesCount(run, 1, 4, 1))
        hostMessageIssue(MSG760_MODEL_SELECTION_LIST_NAMES_LIST_7004, trimmed(listName), listName.text, length, m.file.text, kMaxListDepth);
      return ListStatus::kContainsItself;
    }
    for (const std::string& s : state->stack)
      if (s == k) {
        // Counted as an error of the model stage whether or not it is printed.
        if (engMessagesCount(run, 1, 4, 1))
          hostMessageIssue(MSG760_MODEL_SELECTION_LIST_NAMES_LIST, trimmed(listName), listName.text, length, m.file.text);
        return ListStatus::kContainsItself;
      }
    for (auto& [name, node] : state->built)
      if (name == k) {
        ++node->refCount;  // loaded once, shared
        *out = node;
        return ListStatus::kDone;
      }
    ModelNode* nested = engNewNode(run, kModelList);
    if (!nested) return ListStatus::kNoMemory;
    nested->refCount = 1;
    nameSet(&nested->name, m.file.text, length);
    // Its document, for its label: a combination or list the parent list names without a
    // label of its own is shown by the label its document carries.
    nested->specText = text;
    nested->specLength = textLength;
    state->stack.push_back(k);
    const ListStatus built = buildList(run, *where, nested, text, textLength, state);
    state->stack.pop_back();
    if (built != ListStatus::kDone) return built;
    state->built.emplace_back(k, nested);
    *out = nested;
    return ListStatus::kDone;
  }
  if (++state->candidates > kMaxCandidates) {
    // Counted as an error like a cycle: the series fails rather than choosing among a part.
    if (engMessagesCount(run, 1, 4, 1))
      hostMessageIssue(MSG760_MODEL_SELECTION_LIST_HOLDS_MORE, state->stack.empty() ? 0 : static_cast<int32_t>(state->stack.front().size()),
                       state->stack.empty() ? "" : state->stack.front().c_str(), kMaxCandidates);
    return ListStatus::kContainsItself;
  }
  ModelNode* node = engNewNode(run, memberType(kind));
  if (!node) return ListStatus::kNoMemory;
  node->refCount = 1;
  nameSet(&node->name, m.file.text, length);
  node->docKind = kind;
  engDecodeSignature(r == DocumentStatus::kDone ? tag : nullptr, node->signature);
  node->specText = text;
  node->specLength = textLength;
  node->source = &m;
  *out = node;
  return ListStatus::kDone;
}

bool holdsDemandModel(const ModelNode* m) {
  return m->type == kModelIdm || ((m->type == kModelList || m->type == kModelCombination) && m->hasIntermittent);
}

// The demand members are tried first, so that a series they find intermittent is not given to
// the other families before them.
ListStatus orderCandidates(EngineRunState* run, ModelNode* node) {
  node->order = nullptr;
  int32_t demand = 0;
  for (int32_t i = 0; i < node->memberCount; ++i) demand += holdsDemandModel(node->members[i]) ? 1 : 0;
  node->hasIntermittent = demand > 0 ? 1 : 0;
  if (demand == 0 || node->memberCount < 2) return ListStatus::kDone;
  node->order = static_cast<ModelNode**>(
      hostPoolAlloc(run->nodePool, static_cast<int64_t>(node->memberCount) * 8, kPoolFlagsZero));
  if (!node->order) return ListStatus::kNoMemory;
  int32_t k = 0;
  for (int32_t pass = 0; pass < 2; ++pass)
    for (int32_t i = 0; i < node->memberCount; ++i)
      if (holdsDemandModel(node->members[i]) == (pass == 0)) node->order[k++] = node->members[i];
  return ListStatus::kDone;
}

ListStatus buildList(EngineRunState* run, const RepositorySetting& repo, ModelNode* node, const char* text,
                     int64_t length, BuildState* state) {
  SelectionList list{};
  list.pool = run->nodePool;
  const HostStatus setup = selParseList(text, length, &list);
  if (setup == kStatusOutOfMemory) {
    hostConditionReport(setup);
    return ListStatus::kNoMemory;
  }
  if (setup < 0) {
    // No parse was run: the text was never looked at, so nothing can be said of it.
    engIssueLogged(run, MSG762_MODEL_SPECIFICATION_SELECTION_LIST, trimmed(node->name), node->name.text,
                     ": the XML reader cannot be set up");
    return ListStatus::kUnreadable;
  }
  const SelectionReadStatus parsed = list.status;
  if (parsed == SelectionReadStatus::kTooManyMembers) {
    // Counted as an error like a cycle: the series fails rather than choosing among a part.
    if (engMessagesCount(run, 1, 4, 1))
      hostMessageIssue(MSG760_MODEL_SELECTION_LIST_NAMES_MORE, trimmed(node->name), node->name.text, kSelMaxModels);
    return ListStatus::kContainsItself;
  }
  const bool failed = parsed != SelectionReadStatus::kOk;
  if (!failed && list.kind == 0) {
    // A document with no list's root (renamed, or another XML file at the name) holds no
    // members: read as an empty list, the built-in model would stand in for it without an error.
    engIssueLogged(run, MSG762_MODEL_SPECIFICATION_SELECTION_LIST, trimmed(node->name), node->name.text,
                   ": it is neither a model specification nor a selection list");
    return ListStatus::kUnreadable;
  }
  if (failed && parsed != SelectionReadStatus::kNoMemory) {
    // A list edited by hand and left broken is named: the parser's own warning says where in
    // the text, not which document.
    const std::string number = list.refusal ? std::string(list.refusal) : std::string("a number is out of bounds");
    const std::string fault = list.refusal ? "it is not well-formed XML (" + std::string(list.refusal) + ")"
                                           : std::string("it is not well-formed XML");
    const char* why = parsed == SelectionReadStatus::kBadNumber      ? number.c_str()
                      : parsed == SelectionReadStatus::kNotWellFormed ? fault.c_str()
                      : parsed == SelectionReadStatus::kWrongKind  ? "it mixes the elements of a selection list and a model combination"
                      : parsed == SelectionReadStatus::kIndexRange ? "a weight's index lies outside its list"
                                                     : "its weights are malformed";
    if (list.memberCount == 0 || parsed == SelectionReadStatus::kBadNumber)
      engIssueLogged(run, MSG762_MODEL_SPECIFICATION_SELECTION_LIST, trimmed(node->name), node->name.text,
                       (std::string(": ") + why).c_str());
    else
      engIssueLogged(run, MSG762_SELECTION_LIST_READ_ONLY_PART, trimmed(node->name), node->name.text, why, list.memberCount);
  }
  // A list with a number it cannot take is not used at all: what it would select by is unknown.
  if (failed && (list.memberCount == 0 || parsed == SelectionReadStatus::kBadNumber)) return ListStatus::kUnreadable;
  // A percent that is not a number ("abc", ".", 1e309) reads as missing, unlike one not given:
  // no hold-out can be taken from it, and comparing it would trap.
  if (numIsNonFinite(list.holdoutPercent)) {
    if (engMessagesCount(run, 1, 4, 1))
      engIssueLogged(run, MSG762_MODEL_SELECTION_LIST_GIVES_HOLD, trimmed(node->name), node->name.text);
    return ListStatus::kUnreadable;
  }
  node->criterion = list.criterion;
  node->holdout = list.holdoutAbsolute;
  node->holdoutPercent = list.holdoutPercent;
  node->listLogTest = list.logTest;
  node->listSeasonTest = list.seasonalityTest;
  node->seasonLevel = list.seasonalitySigLevel;
  node->intermittentThreshold = list.intervalThreshold;
  node->filters[2] = list.intermittentTest == 1 ? 1 : 0;
  node->alpha = !numIsNonFinite(list.sigLevel) && list.sigLevel > 0 && list.sigLevel < 1 ? list.sigLevel : kMissing;
  // A level that is no probability cannot set the limits: the user learns that another does (a
  // nested list's level is never used: it selects under the series' list's settings).
  if (state->stack.size() < 2 && !numIsNonFinite(list.sigLevel) && numIsNonFinite(node->alpha) &&
      engMessagesCount(run, 2, 4, 1))
    hostMessageIssue(MSG762_MODEL_SELECTION_LIST_GIVES_SIGLEVEL, trimmed(node->name), node->name.text, list.sigLevel);
  if (list.kind == kDocModelCombination) {
    // A combination named as the series' list has no candidates of its own here; one named by
    // a list is a candidate that combines its members.
    node->memberCount = 0;
    node->combinationDocument = state->stack.size() < 2 ? 1 : 0;
    if (state->stack.size() < 2 || !list.combination) return ListStatus::kDone;
    node->type = kModelCombination;
    node->combination = list.combination;
  }
  if (list.memberCount <= 0) return ListStatus::kDone;
  node->members =
      static_cast<ModelNode**>(hostPoolAlloc(run->nodePool, static_cast<int64_t>(list.memberCount) * 8, kPoolFlagsZero));
  if (!node->members) return ListStatus::kNoMemory;
  for (int32_t i = 0; i < list.memberCount; ++i) {
    ModelNode* member = nullptr;
    ListStatus r = buildMember(run, repo, list.members[i], node->name, state, &member);
    if (r != ListStatus::kDone) return r;
    if (!member) continue;
    member->chosen = list.members[i].chosen ? 1 : 0;
    if (member->chosen) ++node->chooseCount;
    if (member->type == kModelExternal) ++node->externalCount;
    if (member->type == kModelInactive) ++node->inactiveCount;
    node->members[node->memberCount++] = member;
  }
  return orderCandidates(run, node);
}

// Lists nested below a list (also inside its combinations) select under its settings:
// criterion, hold-out and confidence level. A list shared by many lists is settled once (the
// paths to it multiply with the depth), walked without recursion.
void inheritSettings(const ModelNode* from, ModelNode* node) {
  std::vector<ModelNode*> pending{node};
  std::unordered_set<const ModelNode*> seen{node};
  while (!pending.empty()) {
    ModelNode* n = pending.back();
    pending.pop_back();
    for (int32_t i = 0; i < n->memberCount; ++i) {
      ModelNode* m = n->members[i];
      if (!m || (m->type != kModelList && m->type != kModelCombination) || !seen.insert(m).second) continue;
      if (m->type == kModelList) {
        m->criterion = from->criterion;
        m->holdout = from->holdout;
        m->holdoutPercent = from->holdoutPercent;
        m->alpha = from->alpha;
        m->intermittentThreshold = from->intermittentThreshold;
      }
      pending.push_back(m);
    }
  }
}

// A number as the log shows a setting: 0.2, 6, 1e-05.
std::string settingText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A setting of TASK= that gives way to the list's own is said once a step for each option, as
// the criterion is: the run would otherwise go on as if it acted.
void tellListSettingWins(EngineRunState* run, const ModelNode* node, int32_t bit, const std::string& own,
                         const std::string& given) {
  if (run->settingYieldTold & bit) return;
  run->settingYieldTold |= bit;
  engIssue(run, MSG762_SELECTION_LIST_GIVES_OWN_SO, trimmed(node->name), node->name.text, own.c_str(), given.c_str());
}

std::string seasonTestText(double level) {
  return level < 0 ? "NONE" : "(SIGLEVEL=" + settingText(level) + ")";
}

// The run's hold-out, significance level and test settings that a list's own outrank.
void tellListSettings(EngineRunState* run, const ModelNode* node, bool selects) {
  if (run->overrideFlag != 0) return;
  if (selects && run->holdoutCount >= 0 && node->holdout >= 0 && node->holdout != run->holdoutCount)
    tellListSettingWins(run, node, 1, "hold-out (" + std::to_string(node->holdout) + " observations)",
                        "HOLDOUT=" + std::to_string(run->holdoutCount));
  if (selects && !numIsNonFinite(run->holdoutPercent) && node->holdoutPercent >= 0 &&
      node->holdoutPercent != run->holdoutPercent)
    tellListSettingWins(run, node, 2, "hold-out percentage (" + settingText(node->holdoutPercent) + ")",
                        "HOLDOUTPCT=" + settingText(run->holdoutPercent));
  if (!numIsNonFinite(run->alphaLevel) && !numIsNonFinite(node->alpha) && node->alpha != run->alphaLevel)
    tellListSettingWins(run, node, 4, "significance level (" + settingText(node->alpha) + ")",
                        "ALPHA=" + settingText(run->alphaLevel));
  if (selects && !numIsNonFinite(run->intermittentThreshold) && node->filters[2] != 0) {
    const double own = numIsNonFinite(node->intermittentThreshold) ? 2.0 : node->intermittentThreshold;
    if (own != run->intermittentThreshold)
      tellListSettingWins(run, node, 8, "intermittency threshold (" + settingText(own) + ")",
                          "INTERMITTENT=" + settingText(run->intermittentThreshold));
  }
  if (selects && !numIsNonFinite(run->seasonTestLevel) && node->listSeasonTest >= 0) {
    const double own = node->listSeasonTest == 0 ? -1.0
                       : numIsNonFinite(node->seasonLevel) || node->seasonLevel < 0 ? 0.01
                                                                                     : node->seasonLevel;
    const bool runOff = run->seasonTestLevel < 0;
    if ((own < 0) != runOff || (!runOff && own != run->seasonTestLevel))
      tellListSettingWins(run, node, 16, "seasonality test (SEASONTEST=" + seasonTestText(own) + ")",
                          "SEASONTEST=" + seasonTestText(run->seasonTestLevel));
  }
}

// The run's settings over the list's own.
void mergeSettings(EngineRunState* run, ModelNode* node, bool selects = true) {
  const bool override = run->overrideFlag != 0;
  tellListSettings(run, node, selects);
  const bool runPercent =
      !numIsNonFinite(run->holdoutPercent) && run->holdoutPercent > 0 && (node->holdoutPercent < 0 || override);
  if (run->selectCriterion > 0 && node->criterion > 0 && !override && node->criterion != run->selectCriterion &&
      !run->criterionYieldTold) {
    // The list's criterion wins, as documented; said so that CRITERION= is not thought to act.
    run->criterionYieldTold = 1;
    engIssue(run, MSG762_SELECTION_LIST_SELECTS_OWN_CRITERION, trimmed(node->name), node->name.text,
             selCriterionName(node->criterion), selCriterionName(run->selectCriterion));
  }
  if (run->selectCriterion > 0 && (node->criterion <= 0 || override)) node->criterion = run->selectCriterion;
  if (node->criterion <= 0) node->criterion = kFitMape;
  if (run->holdoutCount >= 0 && (node->holdout < 0 || override)) node->holdout = run->holdoutCount;
  if (node->holdout < 0) node->holdout = 0;
  if (!numIsNonFinite(run->holdoutPercent) && (node->holdoutPercent < 0 || override))
    node->holdoutPercent = run->holdoutPercent;
  if (node->holdoutPercent < 0) node->holdoutPercent = 0.0;
  // HOLDOUTPCT= only caps a hold-out: alone it makes none, unlike the diagnosis's.
  if (selects && runPercent && node->holdout <= 0 && !(run->settingYieldTold & 32)) {
    run->settingYieldTold |= 32;
    engIssue(run, MSG762_HOLDOUTPCT_TASK_MAKES_NO_HOLD, settingText(run->holdoutPercent).c_str(), trimmed(node->name),
             node->name.text);
  }
  if (!numIsNonFinite(run->alphaLevel) && (numIsNonFinite(node->alpha) || override)) node->alpha = run->alphaLevel;
  if (numIsNonFinite(node->alpha)) node->alpha = 0.05;
  // The tests that filter the candidates: the log test as the list asks; the seasonality test
  // on unless the list or SEASONTEST= turns it off (level 0.01 when none is given); the
  // intermittency test on, at the run's threshold or 2.
  node->filters[0] = node->listLogTest == 1 ? 1 : 0;
  const bool seasonUnset = node->listSeasonTest < 0;
  node->filters[1] = node->listSeasonTest == 0 ? 0 : 1;
  if (!numIsNonFinite(run->seasonTestLevel) && (seasonUnset || override)) {
    node->filters[1] = run->seasonTestLevel < 0 ? 0 : 1;
    node->seasonLevel = run->seasonTestLevel;
  }
  if (numIsNonFinite(node->seasonLevel) || node->seasonLevel < 0) node->seasonLevel = 0.01;
  if (!numIsNonFinite(run->intermittentThreshold) && (node->filters[2] == 0 || override))
    node->intermittentThreshold = run->intermittentThreshold;
  if (numIsNonFinite(node->intermittentThreshold)) node->intermittentThreshold = 2.0;
  node->filters[2] = 1;
  inheritSettings(node, node);
}

// Reads a named list from the model repository, then the default repository.
DocumentStatus readList(EngineRunState* run, const Name32& name, const RepositorySetting** from, char** text,
                        int64_t* length) {
  DocumentStatus r = engReadDocument(run, run->modelRepo, name.text, trimmed(name), text, length);
  *from = &run->modelRepo;
  if (r == DocumentStatus::kAbsent && engOpenDefaultRepository(run) == DefaultRepoStatus::kOpen) {
    r = engReadDocument(run, run->defaultRepo, name.text, trimmed(name), text, length);
    *from = &run->defaultRepo;
  }
  return r;
}

}  // namespace

ListStatus engBuildTree(EngineRunState* run, const RepositorySetting& repo, ModelNode* node, const char* text,
                        int64_t length) {
  BuildState state;
  state.stack.push_back(key(node->name.text, trimmed(node->name)));
  return buildList(run, repo, node, text, length, &state);
}

namespace {

// The session symbol _QTX_ALLOWFAKEMSL_ set to NO (in any case) forbids the lists the engine
// would make of one model alone.
bool madeListsRefused() {
  void* table = hostSymbolTableGet(hostContext()->procedureInstance);
  if (!table) return false;
  char* value = nullptr;
  int32_t length = 0;
  const bool set = hostSymbolValueGet(table, "_QTX_ALLOWFAKEMSL_", 18, &value, &length, 78) > 0 && value;
  const bool refused = set && strEqualNoCase(value, length, "NO", 2);
  if (value) hostSymbolValueFree(table, value);
  return refused;
}

// The list node made a list of one member, the named model specification read from repo (the
// built-in ESMBEST when no repository holds one); refused: not usable (told).
ListStatus oneMemberList(EngineRunState* run, const RepositorySetting& repo, ModelNode* node, const Name32& model) {
  if (madeListsRefused()) {
    engIssueLogged(run, MSG762_MODEL_SPECIFICATION_SELECTION_LIST, trimmed(model), model.text,
                     ": no selection list names it, and the session symbol _QTX_ALLOWFAKEMSL_ is NO");
    return ListStatus::kRefused;
  }
  ModelNode* member = nullptr;
  // The member keeps a pointer to its list entry (an external model reads its variable names
  // there), so the entry lives as long as the tree, in the node pool.
  auto* m = static_cast<SelectionListMember*>(hostPoolAlloc(run->nodePool, sizeof(SelectionListMember), kPoolFlagsZero));
  if (!m) return ListStatus::kNoMemory;
  nameSet(&m->file, model.text, trimmed(model));
  BuildState state;
  ListStatus r = buildMember(run, repo, *m, node->name, &state, &member);
  if (r == ListStatus::kNoMemory) return ListStatus::kNoMemory;
  if (r != ListStatus::kDone || !member) return ListStatus::kRefused;  // told where the document was read
  node->members = static_cast<ModelNode**>(hostPoolAlloc(run->nodePool, 8, kPoolFlagsZero));
  if (!node->members) return ListStatus::kNoMemory;
  node->members[0] = member;
  node->memberCount = 1;
  node->inactiveCount = member->type == kModelInactive ? 1 : 0;
  return ListStatus::kDone;
}

// The list of a fit, update or forecast-only task: the series' list keeping only the member
// its INEST= rows name, else a list of that one member.
ListStatus loadModelList(EngineRunState* run, ModelNode* node, const Name32& name, const Name32& model, ModelNode** out,
                      Name32* listName) {
  nameSet(&node->name, name.text, trimmed(name));
  char* text = nullptr;
  int64_t length = 0;
  const RepositorySetting* from = &run->modelRepo;
  // Only a list is built here: a specification at the list's name is the one-member list below.
  if (trimmed(name) > 0 && !sameName(name, "_BUILTIN_") &&
      readList(run, name, &from, &text, &length) == DocumentStatus::kDone &&
      docIsList(documentKind(run, *from, name.text, trimmed(name), text, length))) {
    ListStatus r = engBuildTree(run, *from, node, text, length);
    if (r == ListStatus::kNoMemory) return ListStatus::kNoMemory;
    int32_t kept = 0;
    for (int32_t i = 0; r == ListStatus::kDone && i < node->memberCount; ++i) {
      ModelNode* m = node->members[i];
      if (strEqualNoCase(m->name.text, trimmed(m->name), model.text, trimmed(model))) node->members[kept++] = m;
      else engReleaseNode(run, m);
    }
    node->memberCount = r == ListStatus::kDone ? kept : 0;
    if (orderCandidates(run, node) == ListStatus::kNoMemory) return ListStatus::kNoMemory;
  }
  if (node->memberCount == 0) {
    // A list of the model alone, its specification from the model repository.
    if (ListStatus r = oneMemberList(run, run->modelRepo, node, model); r != ListStatus::kDone) return r;
  }
  mergeSettings(run, node, false);
  node->holdout = 0;
  node->holdoutPercent = 0;
  *out = node;
  if (listName) *listName = node->name;
  return ListStatus::kDone;
}

}  // namespace

ListStatus engLoadSelection(EngineRunState* run, VariableRecord* v, int32_t task, ModelNode** out, Name32* listName) {
  *out = nullptr;
  ModelNode* node = engNewNode(run, kModelList);
  if (!node) return ListStatus::kNoMemory;
  Name32 name = run->selectionName;
  Name32 model{};
  bool runDefault = true;
  // The series' own rows of the input estimates name its list and model.
  const Name32 *first = nullptr, *last = nullptr;
  const uint8_t* row = nullptr;
  if (run->inputRowIndex && engInputRowLookup(run, v, nullptr, nullptr, &first, &last, &row) == InputIndexStatus::kDone &&
      first) {
    Name32 select = *first;
    if (engInputRowLookup(run, v, &select, nullptr, &first, &last, &row) == InputIndexStatus::kDone && first) {
      Name32 named = *first;
      // The rows count only when they model the series itself: a row of the series ("Y" or its
      // name), or the weight of an input of its model (a model whose only estimates are input
      // weights has no row of the series).
      if (engInputRowLookup(run, v, &select, &named, &first, &last, &row) == InputIndexStatus::kDone && row &&
          engInputRowsFind(run, v, &named, &select) == InputIndexStatus::kDone) {
        bool own = false;
        InputRowEntry* cursor = nullptr;
        const uint8_t* each = nullptr;
        while (!own && engInputRowsNext(run, &cursor, &each) == InputIndexStatus::kDone && each) {
          const char* modelVar = reinterpret_cast<const char*>(each + kInRowModelVar + 2);
          const int32_t n = static_cast<int32_t>(strTrimLength(modelVar, 32));
          const char* varType = reinterpret_cast<const char*>(each + kInRowVarType + 2);
          const int32_t t = static_cast<int32_t>(strTrimLength(varType, 32));
          own = strEqualNoCase(modelVar, n, "Y", 1) ||
                strEqualNoCase(modelVar, n, v->name.text, v->name.length > 32 ? 32 : v->name.length) ||
                strEqualNoCase(varType, t, "INPUT", 5) || strEqualNoCase(varType, t, "EVENT", 5);
          if (cursor && !cursor->chainNext) break;
        }
        // Blank names name nothing: the run's list stands.
        if (own && (trimmed(select) > 0 || trimmed(named) > 0)) {
          if (trimmed(select) > 0) name = select;
          else std::memset(&name, 0, sizeof name);
          model = named;
          runDefault = false;
        }
      }
    }
  }
  if (task != 0 || (!runDefault && trimmed(name) == 0)) {
    // Fit, update and forecast-only tasks, and rows naming no list, need the series' model.
    if (trimmed(model) == 0 || sameName(model, "_ZERO_") || sameName(model, "_MEAN_")) {
      engIssueLogged(run, MSG762_SERIES_NO_MODEL_INPUT_ESTIMATES, static_cast<int32_t>(v->name.length), v->name.text);
      return ListStatus::kNoInputModel;
    }
  }
  char* text = nullptr;
  int64_t length = 0;
  const RepositorySetting* from = &run->modelRepo;
  // A model without a list, or a task that fits a given model: a list of that member.
  if (task != 0 || trimmed(name) == 0) return loadModelList(run, node, name, model, out, listName);
  DocumentStatus doc = trimmed(name) > 0 ? readList(run, name, &from, &text, &length) : DocumentStatus::kAbsent;
  const int32_t kind =
      doc == DocumentStatus::kDone && text ? documentKind(run, *from, name.text, trimmed(name), text, length) : 0;
  const bool esmBest = sameName(name, "ESMBEST");
  if ((doc == DocumentStatus::kAbsent && esmBest) || (kind != 0 && !docIsList(kind))) {
    // A specification named where a list belongs is a list of that one member; ESMBEST, a
    // built-in name, needs no warning and falls back to the built-in smoothing model.
    if (!esmBest && !strEqualNoCase(run->specAsListNoted.text, trimmed(run->specAsListNoted), name.text, trimmed(name))) {
      engIssueLogged(run, MSG762_MODEL_SPECIFICATION_STANDS_WHERE, trimmed(name), name.text);
      run->specAsListNoted = name;
    }
    nameSet(&node->name, name.text, trimmed(name));
    std::memcpy(run->selectionName.text, node->name.text, 32);
    run->selectionName.length = node->name.length;
    const ListStatus r = oneMemberList(run, doc == DocumentStatus::kDone ? *from : run->modelRepo, node, name);
    if (r != ListStatus::kDone) {
      engReleaseNode(run, node);
      return r == ListStatus::kRefused ? ListStatus::kDocumentUnreadable : r;
    }
    if (esmBest) node->criterion = kFitRmse;
    mergeSettings(run, node);
    *out = node;
    if (listName) *listName = node->name;
    return ListStatus::kDone;
  }
  if (doc == DocumentStatus::kAbsent && runDefault) {
    // The run's default list is nowhere: the default repository's BEST stands in. The series
    // are not forecast as asked (a mistyped name, most often): return code 4.
    if (!run->missingListWarned)
      engIssueLogged(run, MSG762_SELECTION_LIST_CANNOT_READ_LIST, trimmed(name), name.text, searchedRepositories(run).c_str());
    run->missingListWarned = 1;
    engAtLeast(run, 4);
    nameSet(&name, "BEST");
    node->status = SeriesStatus::kBuiltinReplaced;
    if (engOpenDefaultRepository(run) == DefaultRepoStatus::kOpen) {
      doc = engReadDocument(run, run->defaultRepo, "BEST", 4, &text, &length);
      from = &run->defaultRepo;
    }
    if (doc != DocumentStatus::kDone) {
      engIssueLogged(run, MSG762_NEITHER_SELECTION_LIST_NOR_DEFAULT, trimmed(run->globalSelectionName), run->globalSelectionName.text);
      return listStatusOf(doc);
    }
  } else if (doc != DocumentStatus::kDone) {
    std::string why = unreadableWhy(run, *from, name.text, trimmed(name), doc);
    if (doc != DocumentStatus::kRefused) engIssueLogged(run, MSG762_MODEL_SPECIFICATION_SELECTION_LIST, trimmed(name), name.text, why.c_str());
    return listStatusOf(doc);
  }
  nameSet(&node->name, name.text, trimmed(name));
  std::memcpy(run->selectionName.text, node->name.text, 32);
  run->selectionName.length = node->name.length;
  if (const ListStatus r = engBuildTree(run, *from, node, text, length); r != ListStatus::kDone) {
    engReleaseNode(run, node);
    return r;
  }
  mergeSettings(run, node);
  // A status on the list belongs to its members too.
  if (node->status != SeriesStatus::kModelled)
    for (int32_t i = 0; i < node->memberCount; ++i) node->members[i]->status = node->status;
  *out = node;
  if (listName) *listName = node->name;
  return ListStatus::kDone;
}

ModelNode* engLeafOf(ModelNode* node) {
  while (node && node->type == kModelList) node = node->selected;
  return node;
}

int32_t engHoldoutOf(const ModelNode* list, int32_t observations) {
  if (list->holdout <= 0) return 0;
  int32_t h = list->holdout;
  if (list->holdoutPercent > 0) {
    double p = list->holdoutPercent / 100.0 * observations;
    if (p < h) h = static_cast<int32_t>(p);
  }
  return h >= observations ? 0 : h;
}

void engDecodeSignature(const char* tag, int32_t out[6]) {
  for (int32_t i = 0; i < 6; ++i) out[i] = i == 0 ? 7 : (i == 1 ? 6 : -1);
  if (!tag) return;
  switch (tag[2]) {
    case '4': out[0] = 1; break;
    case '2': case 'D': case 'E': case 'F': case 'G': out[0] = 2; break;
    case '3': case 'H': out[0] = 3; break;
    case '5': case 'C': out[0] = 4; break;
    case '6': out[0] = 5; break;
    default: out[0] = 7; break;
  }
  out[1] = tag[7] >= '1' && tag[7] <= '5' ? tag[7] - '0' : 6;
  auto flag = [](char c) { return c == '1' ? 0 : c == '2' ? 1 : -1; };
  out[2] = flag(tag[4]);
  out[3] = flag(tag[5]);
  auto pair = [](const char* p) {
    if (p[0] == ' ' || p[1] == ' ') return -1;
    return p[0] == '0' && p[1] == '0' ? 0 : 1;
  };
  out[4] = pair(tag + 8);
  out[5] = pair(tag + 10);
}

void engReleaseNode(EngineRunState* run, ModelNode* node) {
  if (!node) return;
  if (node->refCount > 1) {
    --node->refCount;
    return;
  }
  for (int32_t i = 0; i < node->memberCount; ++i) engReleaseNode(run, node->members[i]);
  engReleaseFit(node);
  node->memberCount = 0;
  node->order = nullptr;
  node->selected = nullptr;
}

}  // namespace qtx
