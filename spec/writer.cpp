/*
 * Gathers the model specifications of one series at a time in memory and finds and claims names
 * for their documents, either as catalog entries in a repository or as XML files in a folder.
 * selWriterOpen comes first and needs outputName set already; selAddSeries then starts a series,
 * selAddSpec adds a record, and selAddInput and selAddEvent attach to the latest record. The
 * document functions share one file reference, so one that leaves it assigned obliges its caller
 * to clear it. The repository lock is kept per process as well as in the writer. Further functions
 * load existing lists, report names in them that are not known, and define the columns of the map
 * data set.
 */
#include "spec/writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/dataset.h"
#include "host/util/outvar.h"
#include "host/module.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "spec/xml_names.h"
#include "message_refs.h"

namespace qtx {
namespace {

constexpr char kDefaultLabel[] = "System Generated Selection List";
// A reference of the writer's own, so that no reference of the user's is replaced.
constexpr char kModelRef[9] = "_QTXDOC ";
// Eight characters padded with blanks, like the file reference above; the ninth byte is the
// terminator.
constexpr char kDisk[9] = "DISK    ";
constexpr int32_t kEntryKind = 1;

// A condition that is already pending is reported in place of the byte count, so the earlier cause
// is not covered up by this one.
void reportAllocationFailure(int64_t bytes) {
  int32_t pending = hostConditionPending();
  hostConditionReport(pending != 0 ? pending : bytes);
}

// Names are blank-padded to their full width and carry no terminator, so code that reads one must
// go by its length or trim it.
void blankName(Name32* n) {
  std::memset(n->text, ' ', sizeof n->text);
  n->length = 0;
}

// Grows an array of references; false when memory fails.
bool growReferences(HostPool* pool, DiagModelReference** array, int32_t count, int32_t* capacity) {
  // Room goes from 0 to 8, then 16, then 32. With 8 entries used of 8, the next call asks for 16;
  // with 7 used nothing happens.
  if (count < *capacity) return true;
  int32_t room = *capacity > 0 ? 2 * *capacity : 8;
  int64_t bytes = static_cast<int64_t>(room) * static_cast<int64_t>(sizeof(DiagModelReference));
  void* grown = hostPoolRealloc(pool, *array,
                                static_cast<int64_t>(*capacity) * static_cast<int64_t>(sizeof(DiagModelReference)),
                                bytes, 4);
  // The caller's pointer and capacity are changed after this check, so a failure leaves both as
  // they were.
  if (!grown) {
    reportAllocationFailure(bytes);
    return false;
  }
  *array = static_cast<DiagModelReference*>(grown);
  *capacity = room;
  return true;
}

// The series and variable names are trimmed before they are stored, so padding in the source does
// not count towards the stored length.
void referenceSet(DiagModelReference* r, const char* model, int32_t modelLength, const Name32& series,
                  const Name32& variable, const char* type, int32_t nodiff) {
  nameSet(&r->model, model, modelLength);
  nameSet(&r->series, series.text, nameTrimmed(series));
  nameSet(&r->variable, variable.text, nameTrimmed(variable));
  nameSet(&r->type, type);
  r->nodiff = nodiff;
}

// Zeroing the record drops the pointers together with their counts and capacities. That makes a
// second call on the same record harmless and lets growReferences start again from an empty array.
// It also means a record must be zero-filled before its first use, or the tests below would read
// garbage pointers.
void freeSpec(HostPool* pool, DiagSpecRecord* s) {
  if (s->text) hostPoolFree(pool, s->text, -1);
  if (s->inputs) hostPoolFree(pool, s->inputs, -1);
  if (s->events) hostPoolFree(pool, s->events, -1);
  std::memset(s, 0, sizeof *s);
}

// The path "<folder><name>.xml" assigned to the file reference MODEL; 0 or the host status.
int32_t assignDocument(const SelectionListWriter* writer, const Name32* name) {
  // Without a folder there is no place for a document; the caller gets a status instead of a path
  // made from the name alone.
  if (!writer->outputName) return kStatusBadObject;
  int32_t n = nameTrimmed(*name);
  size_t folder = std::strlen(writer->outputName);
  char path[1200];
  // Checked before the first copy, because the folder's length is not limited elsewhere. The 5
  // covers ".xml" and one spare byte.
  if (folder + static_cast<size_t>(n) + 5 > sizeof path) return kStatusBadObject;
  std::memcpy(path, writer->outputName, folder);
  std::memcpy(path + folder, name->text, static_cast<size_t>(n));
  std::memcpy(path + folder + n, ".xml", 4);
  void* ref = const_cast<char*>(kModelRef);
  // The path has no terminator, so its exact length goes along. No separator is inserted either:
  // the folder has to end with one. "out/" with the name MODEL3 gives "out/MODEL3.xml" and the
  // length 4 + 6 + 4 = 14.
  return hostFileRefAssign(reinterpret_cast<void**>(ref), hostInstance(), kDisk, path,
                           static_cast<int32_t>(folder) + n + 4);
}

}  // namespace

const char* selDocumentReference() { return kModelRef; }

void selDocumentReferenceClear() {
  hostFileRefClear(const_cast<char*>(kModelRef), hostInstance(), hostContext()->procedureInstance);
}

// Assigns the shared reference, writes through it and clears it again, so nothing stays assigned
// afterwards. Returns 0 or a negative status.
int32_t selWriteDocumentFile(const SelectionListWriter* writer, const Name32* name, const char* text, int64_t length) {
  int32_t status = assignDocument(writer, name);
  // Callers test for negative values, so a positive host status, which also means that the
  // assignment did not succeed, is turned into kStatusBadObject.
  if (status != 0) return status < 0 ? status : kStatusBadObject;
  status = hostFileWrite(kModelRef, hostInstance(), text, length);
  // Comes before the write's status is examined, so that a failed write does not leave the
  // reference assigned either.
  selDocumentReferenceClear();
  // Positive statuses of the write count as done; just the negative ones are passed on.
  return status < 0 ? status : 0;
}

// Gives a repository result code, entry absent or entry present, or a negative status. When the
// document is present the reference stays assigned to it, and the caller has to call
// selDocumentReferenceClear once done, as selClaimDocumentFile does.
int32_t selDocumentFileExists(const SelectionListWriter* writer, const Name32* name) {
  int32_t status = assignDocument(writer, name);
  if (status != 0) return status < 0 ? status : kStatusBadObject;
  void* ref = const_cast<char*>(kModelRef);
  int32_t probe = hostFileRefProbe(ref, hostInstance(), hostContext()->procedureInstance);
  // Just the one answer "no file" counts as absent. Other results of the probe are taken as
  // present, so in doubt a name is treated as taken and not reused.
  if (probe == kFileRefNoFile) selDocumentReferenceClear();
  return repoResultCode(probe == kFileRefNoFile ? RepoResult::kEntryAbsent : RepoResult::kEntryPresent);
}

namespace {

// Builds a path for direct system calls, where a backslash is an ordinary character. Trailing
// separators of either kind are cut and one slash is added: "out\" with MODEL3 gives
// "out/MODEL3.xml". outputName must not be null; both callers check it.
std::string documentPath(const SelectionListWriter* writer, const Name32* name) {
  std::string path(writer->outputName);
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  path += '/';
  path.append(name->text, static_cast<size_t>(nameTrimmed(*name)));
  path += ".xml";
  return path;
}

}  // namespace

// Undoes selClaimDocumentFile for a name that was claimed but got no document.
void selReleaseDocumentFile(const SelectionListWriter* writer, const Name32* name) {
  if (!writer->outputName) return;
  const std::string path = documentPath(writer, name);
  struct stat st;
  // Size 0 marks a claim that was not filled; a document with content stays. lstat looks at the
  // entry itself, so a symbolic link fails the test for a regular file and is left alone.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

// Takes a name for this run. The code for "absent" means that the name was free and now belongs to
// the caller, "present" that it is taken, and -1 that it cannot be used.
int32_t selClaimDocumentFile(const SelectionListWriter* writer, const Name32* name) {
  // Only a folder the host lets the run write into (the probe assigns the document there).
  const int32_t exists = selDocumentFileExists(writer, name);
  if (exists < 0) return -1;
  if (exists == repoResultCode(RepoResult::kEntryPresent)) {
    // The probe left the shared reference assigned to the document it found; it has to be free for
    // the next name.
    selDocumentReferenceClear();
    return repoResultCode(RepoResult::kEntryPresent);
  }
  if (!writer->outputName) return -1;
  // A separator in the name would place the file in another folder, and a zero byte would cut the
  // path short at the system call.
  for (int32_t i = 0; i < nameTrimmed(*name); ++i)
    if (name->text[i] == '/' || name->text[i] == '\\' || name->text[i] == '\0') return -1;
  // The folder as the library names it ("<folder>\\"): the document inside it, created empty
  // and exclusively, so that of two runs writing into one folder at once only one gets the name.
  const std::string path = documentPath(writer, name);
  // The probe above cannot settle who gets the name, since another run may create the file in
  // between. O_CREAT with O_EXCL makes the check and the creation one step, and the loser sees
  // EEXIST.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? repoResultCode(RepoResult::kEntryPresent) : -1;
  ::close(fd);
  return repoResultCode(RepoResult::kEntryAbsent);
}

// Sets up the writer's working state but does not touch its lock fields; outputName is read here
// and not set. Returns 0, or -1 for bad arguments or a repository that cannot be opened.
int32_t selWriterOpen(HostPool* pool, int32_t mode, int32_t criterion, int32_t holdoutAbsolute, double holdoutPercent,
                      double sigLevel, double intervalThreshold, const NameList256* label, const Name32* prefix0,
                      const Name32* prefix1, const Name32* prefix2, const Name32* prefix3, int32_t repositoryMode,
                      SelectionListWriter* writer) {
  // Mode 0 may come without a pool; the functions that allocate then fall back to the context's
  // default pool.
  if (mode < 0 || (mode > 0 && !pool) || !writer) return -1;
  writer->pool = pool;
  writer->mode = mode;
  writer->criterion = criterion;
  writer->holdoutAbsolute = holdoutAbsolute;
  writer->holdoutPercent = holdoutPercent;
  writer->sigLevel = sigLevel;
  // A missing threshold becomes 2.0, so later comparisons have a real number to work with.
  writer->intervalThreshold = numIsNonFinite(intervalThreshold) ? 2.0 : intervalThreshold;
  writer->digests = nullptr;
  writer->digestCount = writer->digestCapacity = 0;
  std::memset(writer->digestsRead, 0, sizeof writer->digestsRead);
  std::memset(writer->digestFirst, 0, sizeof writer->digestFirst);
  std::memset(writer->digestEnd, 0, sizeof writer->digestEnd);
  writer->listFiles = nullptr;
  writer->listFileCount = writer->listFileCapacity = 0;
  writer->listPlace = 0;
  writer->listKeys = nullptr;
  writer->listKeyCount = writer->listKeyCapacity = 0;
  writer->listKeysBuilt = 0;
  writer->checkedLists = nullptr;
  writer->checkedListCount = writer->checkedListCapacity = 0;
  std::memset(writer->label.text, ' ', sizeof writer->label.text);
  int32_t labelLength = label ? label->length : 0;
  // Lengths above the field's 256 characters are cut, so a label of 300 is stored as its first
  // 256; a length of 0 or less takes the default label.
  if (labelLength > 256) labelLength = 256;
  if (labelLength > 0) {
    std::memcpy(writer->label.text, label->text, static_cast<size_t>(labelLength));
    writer->label.length = static_cast<int16_t>(labelLength);
  } else {
    // The size minus one leaves out the literal's terminator, which has no place in a blank-padded
    // field.
    std::memcpy(writer->label.text, kDefaultLabel, sizeof kDefaultLabel - 1);
    writer->label.length = static_cast<int16_t>(sizeof kDefaultLabel - 1);
  }
  const Name32* prefixes[4] = {prefix0, prefix1, prefix2, prefix3};
  for (int i = 0; i < 4; ++i) {
    // A prefix that is not given becomes blank, which selNextFreeEntryName later reads as "use
    // prefix 0".
    if (prefixes[i]) writer->prefixes[i] = *prefixes[i];
    else blankName(&writer->prefixes[i]);
    if (writer->prefixes[i].length > 32) writer->prefixes[i].length = 32;
  }
  writer->loadedList = nullptr;
  writer->loader = nullptr;
  // This overwrites the pointers of the series without freeing anything. A writer that is opened a
  // second time must have gone through selResetSeries before.
  std::memset(&writer->series, 0, sizeof writer->series);
  blankName(&writer->series.name);
  writer->seriesCount = 0;
  writer->repositoryMode = repositoryMode;
  writer->repository = nullptr;
  // In folder mode the repository stays null and no catalog is opened; names are then claimed as
  // files.
  if (repositoryMode == kWriterRepository) {
    if (!writer->outputName) return -1;
    HostPool* repoPool = pool ? pool : hostContext()->defaultPool;
    if (repoCreate(repoPool, &writer->repository) != RepoResult::kOk) return -1;
    if (repoOpenCatalog(writer->repository, writer->outputName, static_cast<int32_t>(std::strlen(writer->outputName)),
                        kCatalogOpenCreate, nullptr) != RepoResult::kOk) {
      // The half-opened repository is closed here, since a caller that gets -1 has no reason to
      // call selWriterClose.
      repoClose(&writer->repository);
      return -1;
    }
  }
  return 0;
}

// Answers by trying: it creates a file in the folder and removes it again. Returns 0 when that
// works, otherwise the errno that says why not.
int32_t selFolderTakesFiles(const char* folder, int32_t length) {
  if (!folder || length <= 0) return EINVAL;
  std::string path(folder, static_cast<size_t>(length));
  // The name of the host's temporaries ("<name>.<pid>-<n>.tmp"): one a killed run left is swept.
  path += "/.qtxprobe." + std::to_string(::getpid()) + "-0.tmp";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A file of the same name already there counts as a yes, since the folder has evidently taken
  // such a file.
  if (fd < 0) return errno == EEXIST ? 0 : errno;
  ::close(fd);
  ::unlink(path.c_str());
  return 0;
}

// Closes the repository before the lock is given up, so that the next process gets in after the
// catalog is closed. The records of the current series are not freed here; selResetSeries does
// that.
int32_t selWriterClose(int32_t repositoryMode, SelectionListWriter* writer) {
  if (repositoryMode == kWriterRepository && writer->repository) repoClose(&writer->repository);
  selWriterUnlock(writer);
  return 0;
}

namespace {
// The lock this process holds, by path: a step that stopped before its writer closed leaves it
// to the next step on the same repository instead of waiting on itself.
std::string& heldLockPath() {
  static std::string path;
  return path;
}
int& heldLockFd() {
  // -1 stands for no lock held; the path above has a meaning just while this is a valid
  // descriptor.
  static int fd = -1;
  return fd;
}
}  // namespace

// Gives no result: a caller that needs to know looks at lockHeld, which stays 0 when the lock
// could not be had. A second call on a writer that holds the lock does nothing.
void selWriterLock(SelectionListWriter* writer) {
  if (writer->lockHeld || !writer->lockPath || !*writer->lockPath) return;
  const std::string path(writer->lockPath);
  // flock belongs to the open file and not to the process, so opening the same path again and
  // locking it would wait for this process's own first descriptor. The writer takes over that
  // descriptor instead.
  if (heldLockFd() >= 0 && heldLockPath() == path) {
    writer->lockFd = heldLockFd();
    writer->lockHeld = 1;
    return;
  }
  // A folder that takes no lock file is written unlocked, as before.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // The first try does not wait, which gives the chance to tell the user why the step stands still
  // before the blocking call below.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      const char* name = writer->outputName ? writer->outputName : "";
      // The trailing separators are cut from the length alone; the name itself is not changed.
      int32_t length = static_cast<int32_t>(std::strlen(name));
      while (length > 0 && (name[length - 1] == '\\' || name[length - 1] == '/')) --length;
      hostMessageIssue(MSG761_MODEL_REPOSITORY_BEING_WRITTEN_ANOTHER, length, name);
    }
    while (::flock(fd, LOCK_EX) != 0) {
      // A signal may interrupt the wait, which is then started again. Other errors give up the
      // lock, and the writer goes on without it.
      if (errno != EINTR) {
        ::close(fd);
        return;
      }
    }
  }
  // Must happen before the new descriptor is recorded, or the old one could no longer be closed.
  // Closing it also ends its lock.
  if (heldLockFd() >= 0) ::close(heldLockFd());  // another repository's, left by a stopped step
  heldLockFd() = fd;
  heldLockPath() = path;
  writer->lockFd = fd;
  writer->lockHeld = 1;
}

void selWriterUnlock(SelectionListWriter* writer) {
  if (!writer->lockHeld) return;
  writer->lockHeld = 0;
  // The process-wide record is cleared just when it names this writer's descriptor. Left in place,
  // it would lead the next selWriterLock on that path to take over a closed descriptor. The lock
  // file itself stays: were it deleted, a waiting process could lock the removed file while a
  // third locks a new one of the same name.
  if (heldLockFd() == writer->lockFd) {
    heldLockFd() = -1;
    heldLockPath().clear();
  }
  ::flock(writer->lockFd, LOCK_UN);
  ::close(writer->lockFd);
}

// Starts a series and drops the previous one with its records. The name is copied after the reset,
// which blanks the writer's own series name, so the argument must not point to that field.
int32_t selAddSeries(SelectionListWriter* writer, const Name32* name) {
  selResetSeries(writer);
  writer->series.name = *name;
  if (writer->series.name.length > 32) writer->series.name.length = 32;
  writer->seriesCount = 1;
  return 0;
}

// Copies the text into the pool, so the caller keeps its own. Growth may move the array, and a
// pointer to an earlier record is then no longer valid.
int32_t selAddSpec(SelectionListWriter* writer, const char* text, const SpecLabel* label, const char* signature18,
                   int32_t kind) {
  DiagSeriesEntry& series = writer->series;
  if (!text) {
    // A null text empties the list by its count alone. The old records keep their buffers until
    // they are used again or the series is reset.
    series.specCount = 0;
    return 0;
  }
  HostPool* pool = writer->pool ? writer->pool : hostContext()->defaultPool;
  if (series.specCount >= series.specCapacity) {
    // Capacity starts at 4 and doubles, so the fifth specification makes it 8.
    int32_t room = series.specCapacity > 0 ? 2 * series.specCapacity : 4;
    int64_t bytes = static_cast<int64_t>(room) * static_cast<int64_t>(sizeof(DiagSpecRecord));
    void* grown = hostPoolRealloc(pool, series.specs,
                                  static_cast<int64_t>(series.specCapacity) * static_cast<int64_t>(sizeof(DiagSpecRecord)),
                                  bytes, 4);
    if (!grown) {
      reportAllocationFailure(bytes);
      return -1;
    }
    series.specs = static_cast<DiagSpecRecord*>(grown);
    // Records beyond the count may hold what an emptied list left: they start zero-filled.
    std::memset(series.specs + series.specCapacity, 0,
                static_cast<size_t>(room - series.specCapacity) * sizeof(DiagSpecRecord));
    series.specCapacity = room;
  }
  DiagSpecRecord* s = &series.specs[series.specCount];
  // Frees what the slot still holds from an emptied list. It has to come before the new text is
  // stored, because it clears the whole record.
  freeSpec(pool, s);
  size_t n = std::strlen(text);
  s->text = static_cast<char*>(hostPoolAlloc(pool, static_cast<int64_t>(n) + 1, kPoolFlagsWork4));
  // On failure the count has not been raised yet, so the cleared slot stays outside the list and
  // can be filled by a later call.
  if (!s->text) {
    reportAllocationFailure(static_cast<int64_t>(n) + 1);
    return -1;
  }
  // One byte more than the length copies the terminator along.
  std::memcpy(s->text, text, n + 1);
  s->kind = kind;
  std::memset(s->label.text, ' ', sizeof s->label.text);
  if (label) {
    s->label = *label;
    if (s->label.length > kSpecLabelWidth) s->label.length = kSpecLabelWidth;
  }
  // Copies a fixed number of bytes and looks for no terminator, so the caller must supply the full
  // kSignatureLength. Without a signature the field is blank.
  if (signature18) std::memcpy(s->signature, signature18, kSignatureLength);
  else std::memset(s->signature, ' ', kSignatureLength);
  blankName(&s->entryName);
  // Raised last, once the record is complete; selAddInput and selAddEvent find the record through
  // this count.
  ++series.specCount;
  return 0;
}

int32_t selAddInput(SelectionListWriter* writer, const Name32* variable) {
  DiagSeriesEntry& series = writer->series;
  // An input belongs to the latest specification, so there must be one. After selAddSpec with a
  // null text the count is 0 and this fails too.
  if (series.specCount < 1) return -1;
  DiagSpecRecord* s = &series.specs[series.specCount - 1];
  HostPool* pool = writer->pool ? writer->pool : hostContext()->defaultPool;
  if (!growReferences(pool, &s->inputs, s->inputCount, &s->inputCapacity)) return -1;
  char model[16];
  // Inputs are numbered from 1 within their specification: with two stored, the next gets the
  // model name X3.
  int n = std::snprintf(model, sizeof model, "X%i", s->inputCount + 1);
  referenceSet(&s->inputs[s->inputCount], model, n, series.name, *variable, "INPUT", 0);
  ++s->inputCount;
  return 0;
}

int32_t selAddEvent(SelectionListWriter* writer, const Name32* event, int32_t nodiff) {
  DiagSeriesEntry& series = writer->series;
  if (series.specCount < 1) return -1;
  DiagSpecRecord* s = &series.specs[series.specCount - 1];
  HostPool* pool = writer->pool ? writer->pool : hostContext()->defaultPool;
  if (!growReferences(pool, &s->events, s->eventCount, &s->eventCapacity)) return -1;
  // An event has no numbered model name and gets the fixed text _NONE_ instead; in contrast to
  // inputs, it carries the caller's nodiff flag.
  referenceSet(&s->events[s->eventCount], "_NONE_", 6, series.name, *event, "EVENT", nodiff);
  ++s->eventCount;
  return 0;
}

int32_t selResetSeries(SelectionListWriter* writer) {
  DiagSeriesEntry& series = writer->series;
  HostPool* pool = writer->pool ? writer->pool : hostContext()->defaultPool;
  blankName(&series.name);
  if (series.specs) {
    // Runs over the capacity and not the count, since records past the count may still own buffers
    // after the list was emptied. The slots not yet used are zero-filled, so freeSpec finds
    // nothing to free in them.
    for (int32_t i = 0; i < series.specCapacity; ++i) freeSpec(pool, &series.specs[i]);
    hostPoolFree(pool, series.specs, -1);
  }
  series.specs = nullptr;
  series.specCount = 0;
  series.specCapacity = 0;
  writer->seriesCount = 0;
  return 0;
}

// Tries prefix plus number from *counter upwards and claims the first name that is free. Returns 0
// with a name, 1 when the numbers are used up and -1 on failure. With prefix MOD, counter 3, MOD3
// taken and MOD4 free, it gives MOD4 and sets the counter to 5.
int32_t selNextFreeEntryName(SelectionListWriter* writer, int32_t prefix, Name32* name, int32_t* counter,
                             EntryMatch* match) {
  if (match) match->reused = false;
  if (prefix < 0 || prefix > 3) prefix = 0;
  const Name32* p = &writer->prefixes[prefix];
  // A blank prefix falls back to prefix 0, as does an index outside 0 to 3.
  if (prefix != 0 && nameTrimmed(*p) == 0) p = &writer->prefixes[0];
  int32_t prefixLength = nameTrimmed(*p);
  // The 64-bit index lets the loop end at the largest 32-bit number without overflowing; a
  // negative counter starts at 0.
  for (int64_t i = *counter < 0 ? 0 : *counter; i < kInt32Max; ++i) {
    // 32 characters of prefix, at most 10 digits and the terminator make 43, which fits.
    char text[48];
    std::memcpy(text, p->text, static_cast<size_t>(prefixLength));
    int n = std::snprintf(text + prefixLength, sizeof text - static_cast<size_t>(prefixLength), "%i",
                          static_cast<int32_t>(i));
    int32_t length = prefixLength + n;
    if (length > 32) length = 32;
    nameSet(name, text, length);
    // In a repository the free name is claimed at once: another run naming entries in the
    // same catalog then skips it.
    int32_t exists = writer->repositoryMode == kWriterRepository
                         ? repoResultCode(repoClaimEntry(writer->repository, 0, name->text, length, kEntryKind))
                         : selClaimDocumentFile(writer, name);
    if (exists == repoResultCode(RepoResult::kEntryAbsent)) {
      *counter = static_cast<int32_t>(i + 1);
      return 0;
    }
    // Ends the search, because the cause may well hit the following names too and the loop would
    // then run through billions of numbers.
    if (exists < 0) return -1;
    // A taken name can still serve if the caller's comparison finds the stored entry to be the
    // same: 1 reuses it, 0 goes on to the next number, a negative answer fails.
    if (exists == repoResultCode(RepoResult::kEntryPresent) && match) {
      int32_t same = match->same(match, *name);
      if (same < 0) return -1;
      if (same == 1) {
        // Both ways out return 0, so this flag is what tells the caller that the entry already
        // existed and was not claimed just now.
        match->reused = true;
        *counter = static_cast<int32_t>(i + 1);
        return 0;
      }
    }
  }
  return 1;
}

int32_t selLoadList(SelectionListWriter* writer, const Name32* name) {
  // No name means no list to load, which is not an error; loadedList stays as it is.
  if (!name || nameTrimmed(*name) == 0) return 0;
  if (!writer->loader) {
    HostPool* pool = writer->pool ? writer->pool : hostContext()->defaultPool;
    LoaderResult r = selLoaderCreate(pool, writer->repositoryMode == kWriterRepository ? writer->repository : nullptr,
                                     0, &writer->loader);
    if (r != LoaderResult::kOk) return loaderResultCode(r);
    // In folder mode the loader gets a pointer to this writer, so the writer must stay at its
    // address while the loader is in use.
    if (writer->repositoryMode != kWriterRepository) writer->loader->folder = writer;
  } else {
    selLoaderReset(writer->loader);
  }
  SelectionList* list = nullptr;
  LoaderResult r = selLoaderLoad(writer->loader, name, &list);
  // A result of kDropped still delivers a list and counts as success.
  if (r == LoaderResult::kOk || r == LoaderResult::kDropped) {
    writer->loadedList = list;
    if (const char* text = writer->loader->top.text)
      selTellUnknownNames(writer, name->text, static_cast<int32_t>(name->length > 32 ? 32 : name->length), text,
                          static_cast<int64_t>(std::strlen(text)), "INSELECTNAME= names");
    return 0;
  }
  // After a failure the loader is reset and the list pointer cleared, so that an earlier list is
  // not mistaken for the one asked for.
  selLoaderReset(writer->loader);
  writer->loadedList = nullptr;
  return loaderResultCode(r);
}

void selTellUnknownNames(SelectionListWriter* writer, const char* name, int32_t length, const char* text,
                         int64_t textLength, const char* how) {
  length = static_cast<int32_t>(strTrimLength(name, length > 32 ? 32 : length));
  if (length <= 0 || !text) return;
  // Reports once for each list name, whatever its case: after "MYLIST" a call for "mylist" ends
  // here.
  for (int32_t i = 0; i < writer->checkedListCount; ++i)
    if (strEqualNoCase(writer->checkedLists[i].text, writer->checkedLists[i].length, name, length)) return;
  // Without room to note the name (told as any failed allocation) the list is checked again at
  // its next read.
  HostPool* pool = writer->pool ? writer->pool : hostContext()->defaultPool;
  if (writer->checkedListCount == writer->checkedListCapacity) {
    const int32_t room = writer->checkedListCapacity > 0 ? 2 * writer->checkedListCapacity : 8;
    const int64_t size = static_cast<int64_t>(sizeof(Name32));
    if (void* grown = hostPoolRealloc(pool, writer->checkedLists, writer->checkedListCapacity * size, room * size, 4)) {
      writer->checkedLists = static_cast<Name32*>(grown);
      writer->checkedListCapacity = room;
    } else {
      reportAllocationFailure(room * size);
    }
  }
  if (writer->checkedListCount < writer->checkedListCapacity)
    nameSet(&writer->checkedLists[writer->checkedListCount++], name, length);
  for (const XmlUnknownName& u : specUnknownNames(text, textLength))
    hostMessageIssue(MSG761_SELECTION_LIST_HOLDS_WHICH_READER, length, name, how, xmlUnknownNameText(u).c_str());
}

// Defines the map data set's columns, BY variables first. Returns 0 when the list is committed, 1
// when the host has a condition pending right after the list is created, and -1 for a failure that
// has been reported.
int32_t selCreateMapDataSet(SelectionListWriter* writer, void* source, int32_t byCount, const int32_t* byList,
                            DataSetRecord* output) {
  void* list = nullptr;
  // The 8 covers the seven character columns in the table below and _STATUS_; a new column needs
  // this number raised as well.
  int32_t status = hostWriteListCreate(output->object, byCount + 8, 0, &list);
  if (hostConditionPending() != 0) return 1;
  // Frees the list and clears output->list, which may already point to it, so that the caller is
  // not left with a dangling pointer.
  auto fail = [&](int32_t s) {
    hostStatusReport(s);
    if (list) hostWriteListFree(list);
    output->list = nullptr;
    return -1;
  };
  // A status that looks good but comes without a list is a failure too and gets a status of its
  // own.
  if (status < 0 || !list) return fail(status < 0 ? status : kStatusBadObject);
  output->list = list;
  if (byCount > 0) {
    status = hostWriteListCopy(list, source, byList, byCount);
    if (status < 0) return fail(status);
  }
  struct Column {
    const char* name;
    int32_t label;
    Name32* value;
  };
  const Column columns[] = {
      {"_NAME_", 5001, &writer->rowName},         {"_SELECT_", 5009, &writer->rowSelect},
      {"_MODEL_", 5010, &writer->rowModel},       {"_SCORE_", 5020, &writer->rowScore},
      {"_MODELVAR_", 5011, &writer->rowModelVar}, {"_DSVAR_", 5012, &writer->rowDsVar},
      {"_VARTYPE_", 5013, &writer->rowVarType},
  };
  for (const Column& c : columns) {
    // Blanking the field first keeps text from an earlier use out of the new rows.
    blankName(c.value);
    status = outVarDefine(list, c.name, 762, c.label, kVarCharacter, 32, c.value->text);
    if (status < 0) return fail(status);
  }
  status = outVarDefine(list, "_STATUS_", MSG762_STATUS, kVarNumeric, 8, &writer->rowStatus);
  if (status < 0) return fail(status);
  // Comes last, after the columns are defined.
  status = hostWriteListCommit(list);
  if (status < 0) return fail(status);
  return 0;
}

}  // namespace qtx
