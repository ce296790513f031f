// The host's data set services (tables 203 and 39, and the variable format query of table
// 30): data set objects over DataSetReader and DataSetWriter, their read and write lists,
// cursors, BY groups and libraries.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "host/dataset.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "platform/formats/formats.h"
#include "platform/session/session.h"
#include "platform/output/objects.h"
#include "platform/storage/catalog.h"
#include "platform/storage/host_objects.h"
#include "platform/storage/journal.h"
#include "platform/storage/registry.h"

namespace qtx::platform::storage {

namespace {

// The map owns one Registry for each session, keyed by the session's address. An entry is made by
// the installer or by the first registryOf call, and is heap-held, so references to it stay good
// while other entries come.
std::map<Session*, std::unique_ptr<Registry>>& registries() {
  static std::map<Session*, std::unique_ptr<Registry>> r;
  return r;
}

std::string_view trimmed(const char* text, size_t n) { return trimField(text, n); }

// ---- descriptors ----

void setFormatFields(VariableInfo& vi, const Variable& v) {
  VariableDescriptor& d = vi.desc;
  // A format text that is empty or does not parse leaves the format fields at the zeros describe
  // has set. The name is copied into vi first, because the descriptor points at vi's text and not
  // at the schema's.
  if (auto ref = formats::parseFormatText(v.format); ref && !v.format.empty()) {
    vi.formatName = ref->name;
    const formats::FormatInfo* info = formats::findFormat(ref->name);
    // A width given in the text wins, then the default width of a known format, then 0. With width
    // 0 and a default of 12 the descriptor says 12, while registerFormat below still receives the
    // 0 as written.
    variableFormatSet(&d, vi.formatName.c_str(), static_cast<uint16_t>(vi.formatName.size()),
                      ref->width > 0 ? ref->width : (info ? info->defaultWidth : 0), static_cast<int16_t>(ref->decimals));
    // An unknown name, or an entry that is not a format, keeps its name in the descriptor but gets
    // no indicator. variableFormatGet then answers 1 for the variable.
    if (info && info->isFormat) {
      int32_t id = formats::registerFormat(*info, ref->width, ref->decimals, false);
      d.formatIndicator = id;
      d.formatIndicator2 = id;
    }
  }
  if (auto ref = formats::parseFormatText(v.informat); ref && !v.informat.empty()) {
    vi.informatName = ref->name;
    setVariableField<const char*>(&d, kVarInformatName, vi.informatName.c_str());
    setVariableField<uint16_t>(&d, kVarInformatNameLength, static_cast<uint16_t>(vi.informatName.size()));
    setVariableField<int16_t>(&d, kVarInformatWidth, static_cast<int16_t>(ref->width));
    setVariableField<int16_t>(&d, kVarInformatDecimals, static_cast<int16_t>(ref->decimals));
  }
}

// A data set being written answers with its growing schema, so variableFind sees the variables
// defined so far. After writeListCommit this is the schema taken back from the writer.
const Schema* schemaOf(DataSetHandle* h) {
  if (h->reader) return &h->reader->schema();
  return &h->outSchema;
}

// The descriptor of variable `number` (1-based) of a data set open for reading, made when it
// is first asked for and kept (the module holds the pointer); null when there is no such
// variable.
VariableDescriptor* describe(DataSetHandle* h, int32_t number) {
  // varCount is 0 until a reader is opened or a write list is committed, so every number is
  // refused before then. With 3 variables, numbers 1 to 3 map to indexes 0 to 2.
  if (number < 1 || number > h->varCount) return nullptr;
  // One lookup either finds the descriptor or makes an empty entry. The nodes of a std::map do not
  // move, so the descriptor's address and the texts it points to stay put while other variables
  // are described.
  auto [it, made] = h->vars.try_emplace(number);
  VariableInfo& vi = it->second;
  if (!made) return &vi.desc;
  try {
    const Variable& v = schemaOf(h)->variables[static_cast<size_t>(number - 1)];
    vi.name = v.name;
    vi.label = v.label;
    // Zeroed before any field is set, so that whatever is not filled below, such as the informat
    // of a variable without one, reads as zero or null.
    std::memset(&vi.desc, 0, sizeof vi.desc);
    vi.desc.length = v.type == VarType::Numeric ? 8 : v.length;
    vi.desc.type = v.type == VarType::Numeric ? kVarNumeric : kVarCharacter;
    vi.desc.name = vi.name.c_str();
    vi.desc.nameLength = static_cast<uint16_t>(vi.name.size());
    vi.desc.label = vi.label.c_str();
    // The length field has 16 bits: a label of 70000 bytes is given as 65535, where a plain cast
    // would wrap to 4464.
    vi.desc.labelLength = static_cast<uint16_t>(std::min<size_t>(vi.label.size(), 65535));
    setFormatFields(vi, v);
  } catch (...) {
    h->vars.erase(it);  // not kept half made
    throw;
  }
  return &vi.desc;
}

// ---- closing ----

void closeHandle(Registry& reg, DataSetHandle* h, bool commit) {
  // Ends the life of h, whatever commit says: the caller must not use the handle afterwards. A
  // handle without a writer, such as an input or an output whose write list was not committed, has
  // nothing to store and is just removed.
  if (h->writer && (h->writer->open() || h->writer->prepared())) {
    if (commit) {
      try {
        // Closed inside a step: finished now, put in place when the step ends well, so that a
        // step that fails later leaves every output as it was.
        Session* s = Session::current();
        if (s && s->inStep()) {
          h->writer->prepare();
          // A step may write the same data set twice. The output closed last replaces the earlier
          // pending one, so that commitTogether does not find two writers for one file. This comes
          // after prepare, so a failed prepare does not drop the earlier output.
          std::erase_if(reg.pending, [h](const std::unique_ptr<DataSetWriter>& w) { return w->files().csv == h->files.csv; });
          reg.pending.push_back(std::move(h->writer));
        } else {
          h->writer->commit();
        }
      } catch (const StorageError& e) {
        // An output that cannot be stored fails the step, also when it is closed at step end;
        // closed inside the step, it keeps the step's other outputs from being put in place.
        if (Session* s = Session::current()) {
          s->logError(e.what());
          s->failEndingStep(kRunErrorStop);
          if (s->inStep()) s->markStepStopped();
        }
      }
    } else {
      h->writer->abandon();
    }
  }
  // Lists hold a plain pointer to their data set, so they go before the handle does.
  std::erase_if(reg.lists, [h](const std::unique_ptr<ListImpl>& l) { return l->dataSet == h; });
  // Write lists that copy variables of this data set keep the values they last took.
  for (auto& l : reg.lists)
    for (OutVar& v : l->outVars)
      if (v.source == h) v.source = nullptr;
  h->object.magic = 0;
  std::erase_if(reg.dataSets, [h](const std::unique_ptr<DataSetHandle>& d) { return d.get() == h; });
}

// The text is logged once for each data set. Later failures pass an empty text, for which failStep
// logs nothing but still stops the step. Inside a step this therefore does not return, and the
// status a caller gives after it is seen only outside one.
void readFailure(DataSetHandle* h, const StorageError& e) {
  if (!h->reported) {
    h->reported = true;
    failStep(e.what());
    return;
  }
  failStep(std::string());
}

// A row that cannot be read while a step walks its input (a bad value, rows out of order):
// said once, and the data set then reads as ended, so the step finishes the groups it has and
// ends with an error instead of stopping with nothing kept.
void walkFailure(DataSetHandle* h, const StorageError& e) {
  Session* s = Session::current();
  if (!s || !s->inStep()) {
    readFailure(h, e);
    return;
  }
  if (!h->reported) s->logError(e.what());
  h->reported = true;
  // From here cursorNext answers kStatusRowUnreadable and byGroupNext answers 0, both without
  // calling the reader again.
  h->walkFailed = true;
  s->failEndingStep(kRunErrorStop);
}

// ---- table 203 and 39: data sets ----

int32_t dataSetOpen(void** out, void* spec) {
  if (!out || !spec) return kStatusBadObject;
  *out = nullptr;
  auto* r = static_cast<HostMemberName*>(spec);
  std::string lib(trimmed(r->libref, 8));
  // A length outside 1 to 31 means the whole 32-byte field, whose trailing blanks are then
  // trimmed. So 0 takes the field as it is, and 5 takes the first five bytes.
  size_t n = r->memberLength > 0 && r->memberLength < 32 ? r->memberLength : 32;
  std::string member(trimmed(r->member, n));
  std::string error;
  void* o = openHostDataSet(session(), lib, member, r->openMode == kOpenWrite ? OpenFor::Write : OpenFor::Read, &error, true);
  // Every failure gets this one status; the reason is in the log, where openHostDataSet wrote it.
  if (!o) return kStatusFileNotFound;
  *out = o;
  return 0;
}

void dataSetClose(void* ds, int32_t) { closeHostDataSet(ds); }

// The code decides what buffer holds: an int32, 8 blank-padded bytes, a Name32 or a HostLabelText.
// The caller must supply room for the one it asks for. Values go through memcpy, so the buffer
// needs no alignment.
int32_t dataSetAttrGet(void* ds, int32_t code, void* buffer) {
  DataSetHandle* h = handleOf(ds);
  if (!h || !buffer) return kStatusBadObject;
  auto putInt = [buffer](int32_t v) { std::memcpy(buffer, &v, sizeof v); };
  auto putText = [buffer](std::string_view t) {
    HostLabelText x;
    std::memset(x.text, ' ', sizeof x.text);
    size_t n = std::min<size_t>(t.size(), sizeof x.text);
    std::memcpy(x.text, t.data(), n);
    x.length = static_cast<uint16_t>(n);
    std::memcpy(buffer, &x, sizeof x);
  };
  switch (code) {
    case kAttrCount:
    case kAttrCountKnown: {
      // Reading, this is the reader's count; writing, the rows written so far; before a write list
      // is committed there is no writer and the count is 0.
      int64_t n = 0;
      if (h->reader) {
        try {
          n = h->reader->countRows();
        } catch (const StorageError& e) {
          readFailure(h, e);
          n = -1;
        }
      } else if (h->writer) {
        n = h->writer->rows();
      }
      // -1 stands for a count that cannot be given, either because counting failed or because it
      // does not fit. 3,000,000,000 rows give -1 and not a wrapped number.
      putInt(n > INT32_MAX ? -1 : static_cast<int32_t>(n));
      return 0;
    }
    case kAttrLibrary: {
      char lib[8];
      std::memset(lib, ' ', 8);
      std::memcpy(lib, h->files.library.data(), std::min<size_t>(h->files.library.size(), 8));
      std::memcpy(buffer, lib, 8);
      return 0;
    }
    case kAttrMember: {
      Name32 name;
      std::memset(name.text, ' ', sizeof name.text);
      std::string m = upperName(h->files.member);
      name.length = static_cast<uint16_t>(std::min<size_t>(m.size(), 32));
      std::memcpy(name.text, m.data(), name.length);
      std::memcpy(buffer, &name, sizeof name);
      return 0;
    }
    case kAttrLabel:
      putText(h->reader ? std::string_view(h->reader->schema().label) : std::string_view(h->label));
      return 0;
    case kAttrDescription:
      putText(h->files.display);
      return 0;
    case kAttrObsNumbers:
    case kAttrSequential:
      putInt(1);
      return 0;
    case kAttrView:
      putInt(0);
      return 0;
    // Here the buffer is input. The label is kept in the handle because the writer may not exist
    // yet: writeListCommit copies it into the schema. A writer already made is told directly.
    case kAttrSetLabel: {
      HostLabelText x;
      std::memcpy(&x, buffer, sizeof x);
      std::string label(trimmed(x.text, std::min<size_t>(x.length, sizeof x.text)));
      h->label = label;
      h->labelSet = true;
      if (h->writer) h->writer->setLabel(label);
      return 0;
    }
    default:
      return kStatusItemNotFound;
  }
}

int32_t variableFind(void* ds, const char* name, int32_t length, int32_t* number, int32_t) {
  DataSetHandle* h = handleOf(ds);
  if (!h || !name || length < 0) return kStatusBadObject;
  // The name may be blank-padded, so it is trimmed first. The schema's index counts from 0 and the
  // module's number from 1, so index 4 is answered as 5.
  int i = schemaOf(h)->find(trimmed(name, static_cast<size_t>(length)));
  if (i < 0) return kStatusVariableNotFound;
  if (number) *number = i + 1;
  return 0;
}

int32_t variableInfoGet(void* ds, int32_t number, VariableDescriptor** desc) {
  DataSetHandle* h = handleOf(ds);
  if (!h || !desc) return kStatusBadObject;
  VariableDescriptor* d = describe(h, number);
  if (!d) return kStatusVariableNotFound;
  *desc = d;
  return 0;
}

// 0 means the variable has a registered format, 1 that it has none. A bad object, a null number
// and a number out of range also give 1.
int32_t variableFormatGet(void*, void* ds, int32_t, int32_t* number, int32_t) {
  DataSetHandle* h = handleOf(ds);
  VariableDescriptor* d = h && number ? describe(h, *number) : nullptr;
  return d && d->formatIndicator > 0 ? 0 : 1;
}

// Read lists.

int32_t readListCreate(void* ds, int32_t, void** list) {
  DataSetHandle* h = handleOf(ds);
  if (!h || !h->reader || !list) return kStatusBadObject;
  // The module is given the address of the object inside the ListImpl. The registry holds the
  // ListImpl by unique_ptr, so that address survives growth of the vector.
  auto impl = std::make_unique<ListImpl>();
  impl->dataSet = h;
  impl->object.magic = kReadListMagic;
  impl->object.impl = impl.get();
  *list = &impl->object;
  registry().lists.push_back(std::move(impl));
  return 0;
}

int32_t readListBind(void* list, int32_t number, int32_t, void* buffer, int32_t valueLength, int32_t bufferSize, int32_t,
                     int32_t) {
  ListImpl* l = listOf(list, kReadListMagic);
  if (!l || !buffer) return kStatusBadObject;
  // The number is checked here once, which lets readListFetch index the row and schema without a
  // test.
  if (number < 1 || number > l->dataSet->varCount) return kStatusVariableNotFound;
  // The value length is used when given, but not beyond the buffer: value 20 with buffer 8 binds 8
  // bytes, value 0 with buffer 12 binds 12. With neither positive the binding is refused.
  int32_t size = valueLength > 0 ? valueLength : bufferSize;
  if (bufferSize > 0 && bufferSize < size) size = bufferSize;
  if (size <= 0) return kStatusBadObject;
  l->bindings.push_back({number - 1, static_cast<uint8_t*>(buffer), size});
  return 0;
}

// Read lists keep no committed state. This checks the list, and readListFetch works with whatever
// is bound by then.
int32_t readListCommit(void* list) { return listOf(list, kReadListMagic) ? 0 : kStatusBadObject; }

// Copies the reader's present row into the bound buffers without moving the reader; cursorNext
// does the moving, so it comes before each fetch.
int32_t readListFetch(void* list, int32_t) {
  ListImpl* l = listOf(list, kReadListMagic);
  if (!l) return kStatusBadObject;
  DataSetReader* r = l->dataSet->reader.get();
  const Row& row = r->row();
  const Schema& schema = r->schema();
  for (const ListImpl::Binding& b : l->bindings) {
    const size_t i = static_cast<size_t>(b.index);
    if (schema.variables[i].type == VarType::Numeric) {
      // A numeric buffer of fewer than 8 bytes cannot hold the double and is left untouched.
      if (b.size >= 8) std::memcpy(b.buffer, &row.numbers[i], 8);
    } else {
      const std::string& t = row.texts[i];
      // Blanks go in first, so that nothing of a longer previous value remains: \"ab\" in a 5-byte
      // buffer becomes \"ab\" and three blanks. A text longer than the buffer is cut.
      std::memset(b.buffer, ' ', static_cast<size_t>(b.size));
      std::memcpy(b.buffer, t.data(), std::min<size_t>(t.size(), static_cast<size_t>(b.size)));
    }
  }
  return 0;
}

// Serves both kinds of list, which the magic tells apart. A pointer that is neither is ignored.
void listFree(void* list) {
  ListImpl* l = listOf(list, kReadListMagic);
  if (!l) l = listOf(list, kWriteListMagic);
  if (!l) return;
  // observationWrite reaches the list through this pointer, so it must not outlive the list. Rows
  // written afterwards take outRow as it stands.
  if (l->dataSet && l->dataSet->writeList == l) l->dataSet->writeList = nullptr;
  l->object.magic = 0;
  std::erase_if(registry().lists, [l](const std::unique_ptr<ListImpl>& p) { return p.get() == l; });
}

// Positions and cursors.

int32_t dataSetReset(void* ds) {
  DataSetHandle* h = handleOf(ds);
  if (!h) return kStatusBadObject;
  // A data set being written has nothing to rewind, and answers 0.
  if (h->reader) {
    try {
      h->reader->rewind();
    } catch (const StorageError& e) {
      readFailure(h, e);
      return kStatusBadObject;
    }
  }
  return 0;
}

int32_t dataSetPosition(void* ds, int32_t code) {
  DataSetHandle* h = handleOf(ds);
  if (!h || !h->reader) return kStatusBadObject;
  try {
    // The group start stays within the current BY group; any other code goes back to the start of
    // the whole data set.
    if (code == kPositionGroupStart) h->reader->rewindGroup();
    else h->reader->rewind();
  } catch (const StorageError& e) {
    readFailure(h, e);
    return kStatusBadObject;
  }
  // The pointers showed the row before the move. They stay null until cursorNext delivers another.
  h->object.header.cursorRow = h->object.header.currentRow = nullptr;
  return 0;
}

void setRow(DataSetHandle* h, DataSetRecord* record, void* row) {
  h->object.header.cursorRow = row;
  h->object.header.currentRow = row;
  if (record) record->currentRow = row;
}

// Places the reader and answers 0, or 1 when there is no such position. It hands out no row: the
// header's row pointers are cleared here and set by cursorNext.
int32_t cursorStart(DataSetRecord* record) {
  DataSetHandle* h = record ? handleOf(record->object) : nullptr;
  if (!h || !h->reader) return 1;
  setRow(h, nullptr, nullptr);
  DataSetReader& r = *h->reader;
  try {
    switch (record->mode) {
      case kCursorFromObs:
        return r.seekObservation(record->firstObservation) ? 0 : 1;
      case kCursorLastRow:
        return r.seekLastRow() ? 0 : 1;
      default:
        // In group mode the start is that of the current group. A full rewind would take a module
        // that reads its group a second time back to the first group's rows.
        if (r.inGroupMode()) r.rewindGroup();
        else r.rewind();
        return 0;
    }
  } catch (const StorageError& e) {
    readFailure(h, e);
    return 1;
  }
}

int32_t cursorNext(DataSetRecord* record) {
  DataSetHandle* h = record ? handleOf(record->object) : nullptr;
  if (!h || !h->reader) return kStatusBadObject;
  bool ok = false;
  // The reader is not asked again after a failed walk, so repeated calls give the same answer and
  // log nothing more.
  if (h->walkFailed) {
    setRow(h, record, nullptr);
    return h->object.header.lastStatus = kStatusRowUnreadable;
  }
  try {
    ok = h->reader->next();
  } catch (const StorageError& e) {
    setRow(h, record, nullptr);
    h->object.header.lastStatus = kStatusRowUnreadable;
    // Unlike readFailure, this returns inside a step as well, so the caller gets a status and can
    // finish the groups it has.
    walkFailure(h, e);
    return kStatusRowUnreadable;
  }
  // The module gets the address of the reader's own row, not a copy. The header's field is a plain
  // void pointer, hence the cast.
  setRow(h, record, ok ? const_cast<Row*>(&h->reader->row()) : nullptr);
  h->object.header.lastStatus = ok ? 0 : kStatusNoMoreRows;
  if (ok) ++h->object.header.readCount;
  return ok ? 0 : kStatusNoMoreRows;
}

// Folds every status that statusIsEndOfFile accepts into kStatusNoMoreRows, so that a caller
// compares with one value. Other statuses pass through unchanged.
int32_t cursorStatus(DataSetRecord*, int32_t status, int32_t) {
  if (status == 0) return 0;
  if (statusIsEndOfFile(status)) return kStatusNoMoreRows;
  return status;
}

int32_t dataSetQuery(void* request) {
  auto* q = static_cast<HostDataSetQuery*>(request);
  DataSetHandle* h = q ? handleOf(q->dataSet) : nullptr;
  if (!h) return kStatusBadObject;
  if (q->kind != kQueryObservation) return kStatusItemNotFound;
  int64_t obs = h->reader ? h->reader->observation() : (h->writer ? h->writer->rows() : 0);
  // A row number past the 32-bit range stays at the largest value: 3,000,000,000 is answered as
  // 2147483647. The row count of dataSetAttrGet gives -1 in that case instead.
  q->answer = obs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(obs);
  return 0;
}

// BY groups.

int32_t byGroupText(void* ds, const char** text);

int32_t byGroupNext(void* ds) {
  DataSetHandle* h = handleOf(ds);
  if (!h || !h->reader) return 0;
  setRow(h, nullptr, nullptr);
  // Stays 0 when the walk has failed already or nextGroup throws, so a failing input looks to the
  // module like one without further groups.
  int more = 0;
  try {
    if (!h->walkFailed) more = h->reader->nextGroup();
    // The number of groups is passed as a function, so the counting is done when the progress
    // display asks for it and not at every group.
    if (more > 0)
      session().progress().groupStarted(session(), h, [h]() -> std::optional<int64_t> { return h->reader->countGroups(); });
  } catch (const StorageError& e) {
    // The row that fails begins no group read so far: the error names no group.
    if (!h->reader->byIndexes().empty()) output::Delivery::instance().setByLine(std::string());
    walkFailure(h, e);
  }
  // Holds after a failed walk too: no more groups will come from this input.
  if (more == 0) {
    if (Session* s = Session::current()) s->markInputWalked();
  }
  // The printed output of the group that starts now goes under its by-line.
  if (!h->reader->byIndexes().empty()) {
    const char* text = nullptr;
    // After the last group the text is empty, which clears the by-line. An input without BY
    // variables leaves the by-line alone.
    int32_t n = more != 0 ? byGroupText(ds, &text) : 0;
    output::Delivery::instance().setByLine(n > 0 && text ? std::string(text, static_cast<size_t>(n)) : std::string());
  }
  return more;
}

// 0 means that the second data set has rows for the main one's current group, 1 that it has none.
// Objects not open for reading count as no match.
int32_t byGroupMatch(void* mainDs, void* auxDs) {
  DataSetHandle* m = handleOf(mainDs);
  DataSetHandle* a = handleOf(auxDs);
  if (!m || !a || !m->reader || !a->reader) return 1;
  setRow(a, nullptr, nullptr);
  try {
    // The state before the lookup is kept, so that the warning comes with the call that first
    // finds the disorder and not again for each later group.
    const bool before = a->reader->disorderObservation() != 0;
    const bool found = a->reader->matchGroup(*m->reader);
    if (!before && a->reader->disorderObservation() != 0)
      session().logWarning("The data set " + a->files.display + " is not sorted by the BY variables: its row " +
                           std::to_string(a->reader->disorderObservation()) +
                           " starts a group that sorts before the one above it. Its BY groups are looked up by "
                           "their values, so that each group of the main input finds its rows.");
    return found ? 0 : 1;
  } catch (const StorageError& e) {
    readFailure(a, e);
    return 1;
  }
}

int32_t link(void* mainDs, void* auxDs, int k) {
  DataSetHandle* m = handleOf(mainDs);
  DataSetHandle* a = handleOf(auxDs);
  if (!m || !a || !m->reader || !a->reader) return kStatusBadObject;
  try {
    a->reader->linkTo(*m->reader, k);
  } catch (const StorageError& e) {
    // Logged without failStep, so the step is not stopped here: the caller decides what a missing
    // link means.
    session().logError(e.what());
    return kStatusVariableNotFound;
  }
  return 0;
}

int32_t byGroupLink(void* mainDs, void* auxDs) { return link(mainDs, auxDs, -1); }
// A negative count becomes 0, because -1 is the value byGroupLink passes to mean that no count was
// given.
int32_t byGroupLinkCount(void* mainDs, void* auxDs, int32_t k) { return link(mainDs, auxDs, k < 0 ? 0 : k); }

int32_t byVariablesGet(void* ds, int32_t* count, int32_t** numbers, int32_t, int32_t, int32_t, int32_t, int32_t) {
  DataSetHandle* h = handleOf(ds);
  if (!h || !h->reader) return kStatusBadObject;
  // The answer points into the handle, so it holds until the next call for this data set or its
  // closing. Indexes 0 and 2 are given as 1 and 3; without BY variables the pointer is null.
  h->byNumbers.clear();
  for (int i : h->reader->byIndexes()) h->byNumbers.push_back(i + 1);
  if (count) *count = static_cast<int32_t>(h->byNumbers.size());
  if (numbers) *numbers = h->byNumbers.empty() ? nullptr : h->byNumbers.data();
  return 0;
}

int32_t byGroupText(void* ds, const char** text) {
  DataSetHandle* h = handleOf(ds);
  if (text) *text = "";
  if (!h || !h->reader) return 0;
  const DataSetReader& r = *h->reader;
  // In group mode the values are those of the group's key, whatever row the reader is at.
  // Character variables region and sex with \"East\" and \"F\" give \"region=East sex=F\".
  const Row& key = r.inGroupMode() ? r.groupKey() : r.row();
  h->byText.clear();
  for (int i : r.byIndexes()) {
    const Variable& v = r.schema().variables[static_cast<size_t>(i)];
    if (!h->byText.empty()) h->byText += ' ';
    h->byText += v.name + "=";
    if (v.type == VarType::Character) {
      std::string_view t = key.texts[static_cast<size_t>(i)];
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      h->byText += t;
      continue;
    }
    auto ref = formats::parseFormatText(v.format);
    const formats::FormatInfo* info = ref ? formats::findFormat(ref->name) : nullptr;
    // A variable whose format is unknown or meant for characters is shown with BEST. The reference
    // is dropped with it, since its width and decimals belonged to the other format. BEST must be
    // among the known formats, as info is dereferenced next.
    if (!info || info->category == formats::Category::Character) info = formats::findFormat("BEST"), ref.reset();
    std::string s = formats::render(key.numbers[static_cast<size_t>(i)], *info, ref ? ref->width : 0, ref ? ref->decimals : 0);
    h->byText += s;
  }
  // The text belongs to the handle and is overwritten by the next call for the same data set;
  // byGroupNext copies it for that reason.
  if (text) *text = h->byText.c_str();
  return static_cast<int32_t>(h->byText.size());
}

// Write lists.

void variableDescInit(VariableDescriptor* d) {
  // A zeroed descriptor has no format name, indicator or informat, and writeListDefine then stores
  // none for the variable.
  if (d) std::memset(d, 0, sizeof *d);
}

int32_t writeListCreate(void* ds, int32_t, int32_t, void** list) {
  DataSetHandle* h = handleOf(ds);
  if (!h || !h->write || !list) return kStatusBadObject;
  // A writer exists once a list was committed, and from then on the variables are fixed.
  if (h->writer) {
    session().logError("the data set " + h->files.display + " already has its variables.");
    return kStatusBadObject;
  }
  auto impl = std::make_unique<ListImpl>();
  impl->dataSet = h;
  impl->write = true;
  impl->object.magic = kWriteListMagic;
  impl->object.impl = impl.get();
  // observationWrite finds the list through this pointer. The schema starts empty with the list,
  // so that its variables and the list's outVars grow together.
  h->writeList = impl.get();
  h->outSchema.variables.clear();
  *list = &impl->object;
  registry().lists.push_back(std::move(impl));
  return 0;
}

// Adds an output variable; false (logged) when its name is malformed or taken.
bool addOutVar(ListImpl* l, OutVar v) {
  DataSetHandle* h = l->dataSet;
  if (!validName(v.var.name, NameSyntax::Variable)) {
    session().logError("the data set " + h->files.display + " cannot have a variable named \"" + v.var.name + "\".");
    return false;
  }
  if (h->outSchema.find(v.var.name) >= 0) {
    session().logError("the data set " + h->files.display + " has two variables named " + v.var.name + ".");
    return false;
  }
  // Both vectors grow by one in the same call, so position i means the same variable in outVars,
  // in the schema and in outRow. writeListStore and observationWrite depend on this. The schema's
  // copy is made before v is moved away.
  h->outSchema.variables.push_back(v.var);
  l->outVars.push_back(std::move(v));
  return true;
}

int32_t writeListCopy(void* list, void* input, const int32_t* numbers, int32_t count, int32_t) {
  ListImpl* l = listOf(list, kWriteListMagic);
  DataSetHandle* src = handleOf(input);
  if (!l || l->committed || !src || !src->reader || (count > 0 && !numbers)) return kStatusBadObject;
  // A bad number or name ends the loop at once; the variables added before it stay in the list.
  for (int32_t k = 0; k < count; ++k) {
    int32_t n = numbers[k];
    if (n < 1 || n > static_cast<int32_t>(src->reader->schema().variables.size())) return kStatusVariableNotFound;
    OutVar v;
    v.var = src->reader->schema().variables[static_cast<size_t>(n - 1)];
    // A copied variable has a source and no buffer. writeListStore therefore skips it, and
    // observationWrite fills it from the input's row.
    v.source = src;
    v.sourceIndex = n - 1;
    if (!addOutVar(l, std::move(v))) return kStatusBadObject;
  }
  return 0;
}

std::string formatTextOf(const char* name, size_t length, int32_t width, int32_t decimals) {
  std::string_view n = trimField(name, length);
  // A blank name means no format and gives an empty text. Negative widths and decimals are taken
  // as 0, that is, not given.
  if (n.empty()) return {};
  formats::FormatRef ref{upperName(n), width > 0 ? width : 0, decimals > 0 ? decimals : 0};
  return formats::formatText(ref);
}

int32_t writeListDefine(void* list, VariableDescriptor* d, int32_t, void* buffer, int32_t bufferSize, int32_t, int32_t) {
  ListImpl* l = listOf(list, kWriteListMagic);
  if (!l || l->committed || !d) return kStatusBadObject;
  OutVar v;
  v.var.name = std::string(trimField(d->name, d->nameLength));
  v.var.label = std::string(trimField(d->label, d->labelLength));
  v.var.type = d->type == kVarCharacter ? VarType::Character : VarType::Numeric;
  // Numbers take 8 bytes whatever the descriptor says. A character variable takes the descriptor's
  // length, or else the buffer's size: length 0 with a buffer of 12 gives 12, and nothing usable
  // gives 1.
  v.var.length = v.var.type == VarType::Numeric ? 8 : (d->length > 0 ? d->length : bufferSize);
  if (v.var.length < 1) v.var.length = 1;
  uint16_t fl = 0;
  const char* fn = variableFormatName(d, &fl);
  // A name in the descriptor goes before the indicator. By indicator, the name and decimals come
  // from the registered format, and the width too unless the descriptor has its own; an indicator
  // that is not registered leaves the variable without a format.
  if (fn && fl) {
    v.var.format = formatTextOf(fn, fl, d->formatWidth, variableField<int16_t>(d, kVarFormatDecimals));
  } else if (d->formatIndicator > 0) {
    if (const formats::Registered* r = formats::registered(d->formatIndicator))
      v.var.format = formatTextOf(r->info->name.data(), r->info->name.size(), d->formatWidth > 0 ? d->formatWidth : r->width,
                                  r->decimals);
  }
  const char* in = variableField<const char*>(d, kVarInformatName);
  uint16_t il = variableField<uint16_t>(d, kVarInformatNameLength);
  if (in && il)
    v.var.informat = formatTextOf(in, il, variableField<int16_t>(d, kVarInformatWidth),
                                  variableField<int16_t>(d, kVarInformatDecimals));
  // The pointer is kept, not the contents: every writeListStore reads the buffer anew, so it must
  // stay valid while rows are being stored.
  v.buffer = static_cast<uint8_t*>(buffer);
  v.bufferSize = bufferSize;
  return addOutVar(l, std::move(v)) ? 0 : kStatusBadObject;
}

int32_t writeListCommit(void* list) {
  ListImpl* l = listOf(list, kWriteListMagic);
  if (!l || l->committed) return kStatusBadObject;
  DataSetHandle* h = l->dataSet;
  Schema schema = h->outSchema;
  schema.label = h->label;
  try {
    // When the writer cannot be made, the list stays uncommitted and the handle without a writer,
    // so nothing can be stored or written through it.
    h->writer = std::make_unique<DataSetWriter>(h->files, schema);
  } catch (const StorageError& e) {
    session().logError(e.what());
    return kStatusBadObject;
  }
  // The writer's schema is the one that counts from here, and outRow is shaped to it before any
  // value is stored. Setting varCount below lets describe answer for the output's variables too.
  h->outSchema = h->writer->schema();
  h->outRow.shape(h->outSchema);
  h->vars.clear();
  h->varCount = static_cast<int32_t>(h->outSchema.variables.size());
  l->committed = true;
  return 0;
}

// Moves the module's buffers into outRow but writes nothing; observationWrite sends the row on. A
// variable without a buffer keeps the value it had.
int32_t writeListStore(void* list, int32_t) {
  ListImpl* l = listOf(list, kWriteListMagic);
  if (!l || !l->committed) return kStatusBadObject;
  Row& row = l->dataSet->outRow;
  for (size_t i = 0; i < l->outVars.size(); ++i) {
    const OutVar& v = l->outVars[i];
    if (!v.buffer) continue;
    if (v.var.type == VarType::Numeric) {
      // A size of 0 means that none was stated, and 8 bytes are read. Sizes 1 to 7 cannot hold a
      // double and leave the old value in place.
      if (v.bufferSize >= 8 || v.bufferSize == 0) std::memcpy(&row.numbers[i], v.buffer, 8);
    } else {
      // Reads no more than the variable's length or the stated buffer size: length 20 with buffer
      // 8 reads 8 bytes, with buffer 0 it reads 20. Trailing blanks are not stored.
      size_t n = static_cast<size_t>(v.bufferSize > 0 ? std::min(v.var.length, v.bufferSize) : v.var.length);
      row.texts[i] = std::string(trimField(reinterpret_cast<const char*>(v.buffer), n));
    }
  }
  return 0;
}

int32_t observationWrite(DataSetRecord* record) {
  DataSetHandle* h = record ? handleOf(record->object) : nullptr;
  // Rows are accepted between writeListCommit, which makes the writer, and the closing of the data
  // set.
  if (!h || !h->writer || !h->writer->open()) return kStatusBadObject;
  Row& row = h->outRow;
  if (ListImpl* l = h->writeList) {
    // Copied variables take the input's values: the current BY group's for BY variables.
    for (size_t i = 0; i < l->outVars.size(); ++i) {
      const OutVar& v = l->outVars[i];
      // The source is null for a variable the module fills itself and for one whose input has been
      // closed; either keeps the value already in the row.
      if (!v.source || !v.source->reader) continue;
      const DataSetReader& r = *v.source->reader;
      const auto& by = r.byIndexes();
      bool isBy = std::find(by.begin(), by.end(), v.sourceIndex) != by.end();
      const Row& from = isBy && r.inGroupMode() ? r.groupKey() : r.row();
      // A row read holds texts up to its last character variable only.
      if (v.var.type == VarType::Numeric) row.numbers[i] = from.numbers[static_cast<size_t>(v.sourceIndex)];
      else row.texts[i] = from.texts[static_cast<size_t>(v.sourceIndex)];
    }
  }
  try {
    h->writer->write(row);
  } catch (const StorageError& e) {
    // A writer that failed (a full disk) stops the step once, not once per row.
    h->reported = true;
    // Marked before failStep, which throws inside a step, so that nothing after it would run.
    session().failEndingStep(kRunErrorStop);
    failStep(e.what());
    return kStatusBadObject;
  }
  return 0;
}

// Libraries.

int32_t librefCheck(void*, const void* request, void*) {
  auto* r = const_cast<HostLibrefRequest*>(static_cast<const HostLibrefRequest*>(request));
  if (!r) return 1;
  // A length outside 1 to 8 means the whole 8-byte field, trimmed of its blanks.
  size_t n = r->nameLength > 0 && r->nameLength <= 8 ? r->nameLength : 8;
  std::string name(trimField(r->name, n));
  if (!validName(name, NameSyntax::Library)) return 1;
  auto dir = session().libraryPath(name);
  if (!dir) return 1;
  // The module keeps a pointer to the path, so the text needs an owner that lasts. Elements of a
  // std::set do not move, and a folder asked for twice is held once.
  auto it = registry().folders.insert(dir->string()).first;
  r->path = it->c_str();
  r->pathLength = static_cast<int32_t>(it->size());
  r->readOnly = session().libraryReadOnly(name) ? 1 : 0;
  return 0;
}

}  // namespace

// ---- registry ----

Registry& registryOf(Session& s) {
  auto& r = registries()[&s];
  if (!r) r = std::make_unique<Registry>();
  return *r;
}

Registry& registry() { return registryOf(session()); }

DataSetHandle* handleOf(void* dataSet) {
  // The pointer must be null or lead to readable memory, since the magic is read through it. An
  // object of another kind gives null, which the callers turn into a status.
  auto* o = static_cast<DataSetObject*>(dataSet);
  if (!o || o->magic != kDataSetMagic) return nullptr;
  return o->handle;
}

ListImpl* listOf(void* list, uint32_t magic) {
  // The magic also separates read lists from write lists, so a list of one kind is refused by the
  // services of the other.
  auto* o = static_cast<ListObject*>(list);
  if (!o || o->magic != magic) return nullptr;
  return o->impl;
}

void failStep(const std::string& text) {
  Session* s = Session::current();
  if (!s) return;
  if (!text.empty()) s->logError(text);
  // Control does not come back to the caller inside a step. Flags and statuses that must be kept
  // have to be set before the call.
  if (s->inStep()) throw StepStop{kRunErrorStop};
}

// ---- public ----

void* openHostDataSet(Session& s, std::string_view library, std::string_view member, OpenFor mode, std::string* error,
                      bool log) {
  auto h = std::make_unique<DataSetHandle>();
  h->session = &s;
  try {
    h->files = memberFiles(s, library, member);
    if (mode == OpenFor::Read) {
      // An output this step closed is read as it was written, from its new files: it is put
      // in place with the step's other outputs when the step ends.
      MemberFiles files = h->files;
      for (const auto& w : registryOf(s).pending)
        if (w->files().csv == h->files.csv) files = w->preparedFiles();
      h->reader = std::make_unique<DataSetReader>(files);
      h->varCount = static_cast<int32_t>(h->reader->schema().variables.size());
    } else {
      // No writer is made yet, because the variables are not known: writeListCommit makes it. A
      // read-only library is refused already here.
      h->write = true;
      if (h->files.readOnly)
        throw StorageError("the data set " + h->files.display + " cannot be written: its library " + h->files.library +
                           " is read-only.");
    }
  } catch (const StorageError& e) {
    if (error) *error = e.what();
    if (log) s.logError(e.what());
    return nullptr;
  }
  h->object.header.flags = kDataSetNoNextRow;
  h->object.magic = kDataSetMagic;
  h->object.handle = h.get();
  void* o = &h->object;
  // The module holds the address of the object inside the handle. Moving the unique_ptr into the
  // registry does not move the handle, so o stays valid.
  registryOf(s).dataSets.push_back(std::move(h));
  return o;
}

bool setHostDataSetBy(void* ds, const std::vector<ByVariable>& by, bool notSorted, std::string* error) {
  DataSetHandle* h = handleOf(ds);
  if (!h || !h->reader) {
    if (error) *error = "BY variables need a data set open for reading.";
    return false;
  }
  // A failure goes to the error text alone; it is neither logged nor does it stop the step, which
  // is left to the caller.
  try {
    h->reader->setBy(by, notSorted);
  } catch (const StorageError& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}

DataSetReader* hostDataSetReader(void* ds) {
  DataSetHandle* h = handleOf(ds);
  return h ? h->reader.get() : nullptr;
}

std::string hostDataSetName(void* ds) {
  DataSetHandle* h = handleOf(ds);
  return h ? h->files.display : std::string();
}

void closeHostDataSet(void* ds) {
  DataSetHandle* h = handleOf(ds);
  if (!h) return;
  // Closing by request keeps the output: inside a step it becomes pending, outside one it replaces
  // its data set at once.
  closeHandle(registryOf(*h->session), h, true);
}

namespace {

// Replaces the step's data sets together: all are staged (whatever may fail for want of memory
// or space), then renamed into place; one that cannot be leaves every one as it was, those
// renamed before it put back. Several are renamed under a journal: a kill between their
// renames is completed by the next open of their folders, so all read new.
void commitTogether(Session& s, std::vector<std::unique_ptr<DataSetWriter>>& writers, bool keep) {
  auto abandonAll = [&] {
    for (auto& w : writers) w->abandon();
  };
  if (!keep) {
    abandonAll();
    return;
  }
  // Writers of these folders wait for one another; journals that dead runs left over these
  // data sets are settled first, so that none is completed over this step's data sets later.
  // (Out of memory here, the step goes on as it would without them.)
  std::optional<FolderCommitLock> lock;
  try {
    // The lock is declared outside this block, so once taken it is held until the function
    // returns, over the staging, the renames and their undoing.
    std::vector<std::filesystem::path> folders;
    for (auto& w : writers) folders.push_back(w->files().csv.parent_path());
    if (!folders.empty()) {
      lock.emplace(folders);
      for (const std::filesystem::path& d : lock->folders())
        for (const JournalMessage& m : completeInterruptedCommits(d, &lock->folders()))
          s.log(m.warning ? LogLevel::Warning : LogLevel::Note, m.text);
    }
  } catch (const std::bad_alloc&) {
  }
  std::optional<CommitJournal> journal;
  try {
    // Every writer is staged before the first rename. A failure up to this point abandons them all
    // with no data set touched.
    for (auto& w : writers) w->stage();
    // One data set needs no journal, as a single rename leaves no half-done set behind.
    if (writers.size() > 1) {
      std::vector<DataSetWriter*> set;
      for (auto& w : writers) set.push_back(w.get());
      journal.emplace(set);
    }
  } catch (const StorageError& e) {
    abandonAll();
    s.logError(e.what());
    s.failEndingStep(kRunErrorStop);
    return;
  } catch (const std::bad_alloc&) {
    abandonAll();
    s.logOutOfMemory("Out of memory: the data sets of the step could not be stored; they are left as they were.");
    s.failEndingStep(kRunOutOfMemory);
    return;
  }
  size_t done = 0;
  int error = 0;
  while (done < writers.size() && writers[done]->swap(&error)) ++done;
  // done is the number of renames that succeeded, and also the index of the one that failed. With
  // three writers and the second failing, done is 1: writer 1 is undone first, then writer 0, and
  // writer 2 was not reached.
  if (done < writers.size()) {
    DataSetWriter& failed = *writers[done];
    bool restored = failed.undo();
    // undo stands before the && so that it runs for every writer, also after an earlier one could
    // not be put back.
    for (size_t i = done; i-- > 0;) restored = writers[i]->undo() && restored;
    // Put back (or not): the journal goes before the temporary files it names.
    if (journal) journal->remove();
    abandonAll();
    s.logError("Cannot replace the data set " + failed.files().display + " (" + failed.files().csv.string() +
               "): " + std::strerror(error) +
               (restored ? "; the data sets of the step are left as they were."
                         : "; not every data set of the step could be put back as it was."));
    s.failEndingStep(kRunErrorStop);
    return;
  }
  // All renames are done, so nothing is left for a later open to complete.
  if (journal) journal->remove();
  for (auto& w : writers) w->settle();
}

}  // namespace

void closeStepObjects(Session& s, bool stepSucceeded) {
  Registry& reg = registryOf(s);
  // The catalog entries the data sets may name are indexed first: a run killed before then
  // leaves unindexed entries that nothing names, which a later run removes.
  try {
    writeBackCatalogIndexes();
  } catch (const std::bad_alloc&) {
    s.logOutOfMemory("Out of memory: the catalog indexes of the step could not be written.");
    s.failEndingStep(kRunOutOfMemory);
    // From here the step counts as failed: nothing more is prepared, and every output is abandoned
    // below.
    stepSucceeded = false;
  }
  if (!output::Delivery::instance().byLine().empty()) output::Delivery::instance().setByLine(std::string());
  // Every output is complete under its temporary names before any replaces its data set: one
  // that cannot be finished leaves all of them as they were.
  for (auto& h : reg.dataSets) {
    if (!stepSucceeded) break;
    // Inputs, and outputs without an open writer, have nothing to finish.
    if (!h->writer || !h->writer->open()) continue;
    try {
      h->writer->prepare();
    } catch (const StorageError& e) {
      s.logError(e.what());
      s.failEndingStep(kRunErrorStop);
      stepSucceeded = false;
    } catch (const std::bad_alloc&) {
      s.logOutOfMemory("Out of memory: the data set " + h->files.display + " could not be stored.");
      s.failEndingStep(kRunOutOfMemory);
      stepSucceeded = false;
    }
  }
  // closeHandle removes the handle from this vector, so the loop takes the last one until none is
  // left instead of iterating.
  while (!reg.dataSets.empty()) {
    DataSetHandle* h = reg.dataSets.back().get();
    if (stepSucceeded && h->writer && h->writer->prepared()) {
      // The writer leaves the handle before closeHandle runs, which would otherwise deal with it
      // on its own. This way it joins the outputs closed earlier in the step.
      reg.pending.push_back(std::move(h->writer));
      h->writer.reset();
    }
    closeHandle(reg, h, stepSucceeded);
  }
  // The pending outputs of the whole step, however they were closed, replace their data sets as
  // one set or are all abandoned.
  commitTogether(s, reg.pending, stepSucceeded);
  reg.pending.clear();
  reg.lists.clear();
  // Destroying a UtilityFile does not close its stdio file, so that is done before the vector is
  // cleared.
  for (auto& u : reg.utilityFiles)
    if (u->file) std::fclose(u->file), u->magic = 0;
  reg.utilityFiles.clear();
  for (auto& f : reg.fileStreams) f->magic = 0;
  reg.fileStreams.clear();
}


QTX_INSTALLER(storageServicesInstaller) {
  // One process is one session: what an earlier session left is closed (its writers
  // abandoned) so that no file stays open.
  registries().clear();
  registries()[&s] = std::make_unique<Registry>();
  Session* sp = &s;
  // stepKeepsOutputs is asked when the step ends, not now. The hook holds the session's address.
  s.addStepEndHook([sp] { closeStepObjects(*sp, sp->stepKeepsOutputs()); });
  s.install<svc::hostDataSetOpen>(&dataSetOpen);
  s.install<svc::hostDataSetClose>(&dataSetClose);
  s.install<svc::hostDataSetAttrGet>(&dataSetAttrGet);
  s.install<svc::hostVariableFind>(&variableFind);
  s.install<svc::hostVariableInfoGet>(&variableInfoGet);
  s.install<svc::hostVariableFormatGet>(&variableFormatGet);
  s.install<svc::hostReadListCreate>(&readListCreate);
  s.install<svc::hostReadListBind>(&readListBind);
  s.install<svc::hostReadListCommit>(&readListCommit);
  s.install<svc::hostReadListFetch>(&readListFetch);
  // Both free services share listFree, which finds the kind of list by itself.
  s.install<svc::hostReadListFree>(&listFree);
  s.install<svc::hostWriteListFree>(&listFree);
  s.install<svc::hostDataSetReset>(&dataSetReset);
  s.install<svc::hostDataSetPosition>(&dataSetPosition);
  s.install<svc::hostCursorStart>(&cursorStart);
  s.install<svc::hostCursorNext>(&cursorNext);
  s.install<svc::hostCursorStatus>(&cursorStatus);
  s.install<svc::hostDataSetQuery>(&dataSetQuery);
  s.install<svc::hostByGroupNext>(&byGroupNext);
  s.install<svc::hostByGroupMatch>(&byGroupMatch);
  s.install<svc::hostByGroupLink>(&byGroupLink);
  s.install<svc::hostByGroupLinkCount>(&byGroupLinkCount);
  s.install<svc::hostByVariablesGet>(&byVariablesGet);
  s.install<svc::hostByGroupText>(&byGroupText);
  s.install<svc::hostVariableDescInit>(&variableDescInit);
  s.install<svc::hostWriteListCreate>(&writeListCreate);
  s.install<svc::hostWriteListCopy>(&writeListCopy);
  s.install<svc::hostWriteListDefine>(&writeListDefine);
  s.install<svc::hostWriteListCommit>(&writeListCommit);
  s.install<svc::hostWriteListStore>(&writeListStore);
  s.install<svc::hostObservationWrite>(&observationWrite);
  s.install<svc::hostLibrefCheck>(&librefCheck);
}

}  // namespace qtx::platform::storage
