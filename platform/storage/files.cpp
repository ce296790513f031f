// File references and utility files: the whole-file streams of hostFileOpen, and scratch
// streams with 64-bit offsets in the run's work folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>

#include "host/dataset.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "platform/session/session.h"
#include "platform/storage/atomic.h"
#include "platform/storage/registry.h"

namespace qtx::platform::storage {

namespace {

constexpr int32_t kStatusStreamFailure = static_cast<int32_t>(0x80000810u);

// A null pointer gives an empty name instead of a fault. The name sits in a fixed field of 8
// bytes, so the length is passed and no terminating zero is looked for.
std::string refName(const void* name8) {
  return name8 ? std::string(trimField(static_cast<const char*>(name8), 8)) : std::string();
}

// The file a reference names, or nullopt when the name is not assigned.
std::optional<std::filesystem::path> refPath(const void* name8) {
  std::string name = refName(name8);
  // A malformed name and an unassigned one both come back as nullopt, so callers cannot tell them
  // apart.
  if (!validName(name, NameSyntax::FileRef)) return std::nullopt;
  return session().fileRefPath(name);
}

// ---- utility files ----

UtilityFile* utilityOf(void* stream) {
  auto* u = static_cast<UtilityFile*>(stream);
  // Null, a wrong magic and a closed file all give nullptr, which the stream services turn into
  // kStatusBadObject. The magic is read through the pointer, so a stream that is not null must
  // point to readable memory.
  return u && u->magic == 0x51555431 && u->file ? u : nullptr;
}

std::FILE* openScratch(const std::filesystem::path& folder) {
  // O_TMPFILE makes a file with no name in the folder, so it disappears when its descriptor
  // closes, even if the process is killed.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without anonymous files: a named one, removed at once.
    std::string tmpl = (folder / "qtx-utility-XXXXXX").string();
    fd = ::mkstemp(tmpl.data());
    // The open descriptor keeps the unlinked file usable; its space is released once the
    // descriptor closes.
    if (fd >= 0) ::unlink(tmpl.c_str());
  }
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    // A failed fdopen leaves the descriptor with us, so it must be closed here. errno is copied
    // first because close may overwrite it.
    const int why = errno;
    ::close(fd);
    if (why == ENOMEM) throw std::bad_alloc();
  }
  return f;
}

int32_t utilityFileCreate(void** stream, void*, int64_t, int64_t) {
  if (!stream) return kStatusBadObject;
  *stream = nullptr;
  Session& s = session();
  std::FILE* f = openScratch(s.workDir());
  if (!f) {
    s.logError("cannot create a utility file in " + s.workDir().string() + ": " + std::strerror(errno) + ".");
    return kStatusStreamFailure;
  }
  auto u = std::make_unique<UtilityFile>();
  u->file = f;
  *stream = u.get();
  // The registry owns the stream and the caller holds only a raw pointer. The scratch file is
  // already open at this point, so spill has only to write to it.
  registry().utilityFiles.push_back(std::move(u));
  return 0;
}

// stdio needs a positioning call between a read and a write.
void switchTo(UtilityFile* u, int op) {
  // lastOp is 1 after a read, 2 after a write and 0 after a seek, when either may follow directly.
  // Seeking by 0 from the current place satisfies stdio without moving the stream.
  if (u->lastOp != 0 && u->lastOp != op) std::fseek(u->file, 0, SEEK_CUR);
  u->lastOp = op;
}

// Moves the contents held in memory to the file, positioned where the stream is.
bool spill(UtilityFile* u) {
  const auto size = u->data.size();
  // The position may lie beyond the contents: with 10 bytes held and position 25, the file gets 10
  // bytes and a write at 25 leaves zeros in bytes 10 to 24. On failure spilled stays false and the
  // data stays in memory, so a later attempt starts again from byte 0.
  if (std::fseek(u->file, 0, SEEK_SET) != 0 || (size && std::fwrite(u->data.data(), 1, size, u->file) != size) ||
      ::fseeko(u->file, static_cast<off_t>(u->position), SEEK_SET) != 0)
    return false;
  u->spilled = true;
  u->lastOp = 0;
  // Swapping with an empty vector releases the memory; clear would keep the capacity.
  std::vector<char>().swap(u->data);
  return true;
}

// Offset -2 is a command to cut or extend the contents at the current position; other negative
// offsets are refused.
int32_t seekTo(UtilityFile* u, int64_t offset) {
  if (!u->spilled) {
    if (offset == -2) {
      // Ends the contents at the current position (zeros up to it, as a file would).
      if (u->position <= UtilityFile::kUtilityMemoryLimit) {
        try {
          // Resizing works both ways: with 10 bytes held, position 4 drops the last 6 and position
          // 25 adds 15 zeros. If memory runs out, control goes on to spill and the file is cut in
          // the block below.
          u->data.resize(static_cast<size_t>(u->position));
          return 0;
        } catch (const std::bad_alloc&) {
        }
      }
      if (!spill(u)) return kStatusStreamFailure;
    } else {
      if (offset < 0) return kStatusStreamFailure;
      // The offset is not compared with the size, and nothing is allocated until a write or an
      // offset of -2 needs the bytes.
      u->position = offset;
      return 0;
    }
  }
  if (offset == -2) {
    // Ends the file at the current position.
    if (std::fflush(u->file) != 0) return kStatusStreamFailure;
    // The flush has to come first, since ftruncate works on the descriptor and bytes still in the
    // stdio buffer could otherwise be written after the cut.
    off_t at = ::ftello(u->file);
    if (at < 0 || ::ftruncate(fileno(u->file), at) != 0 || ::fseeko(u->file, at, SEEK_SET) != 0) return kStatusStreamFailure;
    u->lastOp = 0;
    return 0;
  }
  if (offset < 0) return kStatusStreamFailure;
  if (::fseeko(u->file, static_cast<off_t>(offset), SEEK_SET) != 0) return kStatusStreamFailure;
  u->lastOp = 0;
  return 0;
}

int32_t streamSeek(void* stream, int64_t offset) {
  UtilityFile* u = utilityOf(stream);
  return u ? seekTo(u, offset) : kStatusBadObject;
}

int32_t streamSeekAt(void* stream, double offset) {
  UtilityFile* u = utilityOf(stream);
  // The upper bound stays below 2^63 (about 9.22e18), so the cast cannot overflow. The cast drops
  // the fraction: -0.5 becomes 0, while -1.5 becomes -1, which seekTo then refuses.
  if (!u || numIsNonFinite(offset) || !(offset >= -2.0 && offset < 9.0e18)) return kStatusBadObject;
  return seekTo(u, static_cast<int64_t>(offset));
}

int32_t streamTell(void* stream, int64_t* position) {
  UtilityFile* u = utilityOf(stream);
  if (!u || !position) return kStatusBadObject;
  if (!u->spilled) {
    *position = u->position;
    return 0;
  }
  off_t at = ::ftello(u->file);
  if (at < 0) return kStatusStreamFailure;
  *position = static_cast<int64_t>(at);
  return 0;
}

int32_t streamRead(void* stream, void* buffer, int64_t count) {
  UtilityFile* u = utilityOf(stream);
  if (!u || (count > 0 && !buffer) || count < 0) return kStatusBadObject;
  if (count == 0) return 0;
  if (!u->spilled) {
    // As fread: what is there is read, and a short read is the end of the file.
    const int64_t size = static_cast<int64_t>(u->data.size());
    // With 10 bytes held, position 7 and count 5, n is 3: three bytes are copied, the position
    // becomes 10 and the result is end of file. A read that ends exactly at the last byte returns
    // 0, and the next one reports the end.
    const int64_t n = u->position >= size ? 0 : std::min(count, size - u->position);
    if (n > 0) std::memcpy(buffer, u->data.data() + u->position, static_cast<size_t>(n));
    u->position += n;
    return n == count ? 0 : kStatusEndOfFile;
  }
  switchTo(u, 1);
  size_t n = std::fread(buffer, 1, static_cast<size_t>(count), u->file);
  if (n == static_cast<size_t>(count)) return 0;
  if (std::feof(u->file)) {
    // Clearing the end mark leaves the stream usable for later reads and writes. Bytes of a short
    // read are already in the buffer; their number is not returned, but streamTell shows how far
    // the position moved.
    std::clearerr(u->file);
    return kStatusEndOfFile;
  }
  return kStatusStreamFailure;
}

// Writes count bytes at the position of a stream held in memory; false when they go to the file.
bool writeInMemory(UtilityFile* u, const void* buffer, int64_t count) {
  // Comparing count with the room left avoids the overflow that position + count could cause. A
  // position past the limit makes the room negative, so the write goes to the file.
  if (u->spilled || count > UtilityFile::kUtilityMemoryLimit - u->position) return false;
  const auto end = static_cast<size_t>(u->position + count);
  try {
    // The contents only grow here. Writing 3 bytes at position 4 of 10 keeps the size at 10; at
    // position 25 it makes the size 28, with zeros in bytes 10 to 24.
    if (end > u->data.size()) u->data.resize(end);
  } catch (const std::bad_alloc&) {
    // Running out of memory is not an error yet: the contents are unchanged, and streamWrite
    // spills them and writes to the file.
    return false;
  }
  std::memcpy(u->data.data() + u->position, buffer, static_cast<size_t>(count));
  u->position += count;
  return true;
}

int32_t streamWrite(void* stream, const void* buffer, int64_t count) {
  UtilityFile* u = utilityOf(stream);
  if (!u || (count > 0 && !buffer) || count < 0) return kStatusBadObject;
  if (count == 0) return 0;
  bool failed = storageWriteFails();
  if (!failed && !writeInMemory(u, buffer, count)) {
    // The spill happens once and places the file at the stream's position, so the write below
    // continues where memory left off. After it, writeInMemory declines each further write.
    if (!u->spilled && !spill(u)) {
      failed = true;
    } else {
      switchTo(u, 2);
      failed = std::fwrite(buffer, 1, static_cast<size_t>(count), u->file) != static_cast<size_t>(count);
    }
  }
  if (failed) {
    session().logError(std::string("cannot write a utility file: ") + std::strerror(errno) + ".");
    // What the step read through the file is lost: it fails and its outputs stay as they were.
    if (session().inStep()) {
      session().failEndingStep(kRunErrorStop);
      session().markStepStopped();
    }
    return kStatusStreamFailure;
  }
  return 0;
}

// ---- file references ----

int32_t fileRefCheck(const char* name8, void*) { return refPath(name8) ? 0 : 1; }

int32_t fileInfoGet(void*, const char* name8, void*, int32_t, int32_t, FileInfoRecord* info) {
  auto path = refPath(name8);
  if (!path) return kStatusFileNotFound;
  std::error_code ec;
  // A folder or other special file counts as not found, even though its reference is assigned.
  if (!std::filesystem::is_regular_file(*path, ec)) return kStatusFileNotFound;
  auto size = std::filesystem::file_size(*path, ec);
  if (ec) return kStatusFileNotFound;
  if (info) info->size = static_cast<double>(size);
  return 0;
}

int32_t fileStreamRead(void* stream, const void** data, int64_t* count, uint8_t* flag) {
  auto* f = static_cast<FileStream*>(stream);
  if (!f || f->magic != 0x51465331) return kStatusBadObject;
  // The caller gets a pointer into the stream's own buffer, valid until fileClose. There is no
  // read position: each call hands out the whole file again, and each output may be null.
  if (data) *data = f->data.data();
  if (count) *count = static_cast<int64_t>(f->data.size());
  if (flag) *flag = 1;
  return 0;
}

// The stream's operation table: the whole-file read at byte 40.
void* const kFileStreamOps[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void*>(&fileStreamRead)};

int32_t fileOpen(void** stream, const char* name8, void*, FileOpenOptions*) {
  if (!stream) return kStatusBadObject;
  *stream = nullptr;
  auto path = refPath(name8);
  if (!path) {
    session().logError("the file reference " + refName(name8) + " is not assigned.");
    return kStatusFileNotFound;
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    session().logError("cannot open the file " + path->string() + " (file reference " + refName(name8) + ").");
    return kStatusFileNotFound;
  }
  auto f = std::make_unique<FileStream>();
  // The whole file is loaded at open, so later changes to it on disk do not reach this stream.
  f->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    session().logError("cannot read the file " + path->string() + ".");
    return kStatusStreamFailure;
  }
  // The cast only fits the type of the header field; the table is constant and shared by the
  // streams, so it must not be written through this pointer.
  f->header.ops = const_cast<void**>(kFileStreamOps);
  *stream = f.get();
  registry().fileStreams.push_back(std::move(f));
  return 0;
}

void fileClose(void* stream) {
  auto* f = static_cast<FileStream*>(stream);
  if (!f || f->magic != 0x51465331) return;
  // The magic is cleared before the erase below destroys the stream. A null pointer or a wrong
  // magic has already returned without effect.
  f->magic = 0;
  std::erase_if(registry().fileStreams, [f](const std::unique_ptr<FileStream>& p) { return p.get() == f; });
}

// A path the module built: a folder the host handed out, separators, and a file name; or a
// file name alone, in the WORK folder.
std::optional<std::filesystem::path> modulePath(std::string_view text, int32_t* status) {
  Session& s = session();
  // Either kind of slash separates. "/a/b//x.csv" gives the file "x.csv" and, once the trailing
  // slashes are stripped, the folder "/a/b". In "/x.csv" the stripping leaves no folder, so it is
  // treated as a file name alone.
  size_t sep = text.find_last_of("\\/");
  std::string_view file = sep == std::string_view::npos ? text : text.substr(sep + 1);
  std::string_view dir = sep == std::string_view::npos ? std::string_view() : text.substr(0, sep + 1);
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.remove_suffix(1);
  if (!validName(file, NameSyntax::FileName)) {
    s.logError("the file name \"" + std::string(file) + "\" in the path \"" + std::string(text) + "\" is not valid.");
    *status = kStatusBadPath;
    return std::nullopt;
  }
  std::filesystem::path folder;
  if (dir.empty()) {
    folder = s.workDir();
  } else {
    const Registry& reg = registry();
    std::error_code ec;
    // Both sides are brought to canonical form, so links, "." and ".." do not hide a match; the
    // path need not exist in full.
    auto want = std::filesystem::weakly_canonical(std::filesystem::path(std::string(dir)), ec);
    bool known = false;
    std::vector<std::filesystem::path> allowed{s.workDir()};
    for (const std::string& f : reg.folders) allowed.emplace_back(f);
    for (const auto& a : allowed) {
      auto c = std::filesystem::weakly_canonical(a, ec);
      // The folders must be equal: a subfolder of an allowed folder is refused.
      if (!ec && c == want) {
        known = true;
        folder = a;
        break;
      }
    }
    if (!known) {
      s.logError("the path \"" + std::string(text) + "\" is not in a library folder.");
      *status = kStatusBadPath;
      return std::nullopt;
    }
  }
  return pathInside(folder, file, NameSyntax::FileName);
}

int32_t fileRefAssign(void** ref, void*, const char*, const char* path, int32_t length, int32_t) {
  // Despite its type, ref points at the 8-byte name itself, not at a pointer to it.
  std::string name = refName(ref);
  if (!validName(name, NameSyntax::FileRef) || !path || length < 0) return kStatusBadPath;
  int32_t status = 0;
  // The path comes with its length and needs no terminating zero. The file itself need not exist,
  // so a reference can name one still to be written.
  auto p = modulePath(std::string_view(path, static_cast<size_t>(length)), &status);
  if (!p) return status;
  session().assignFileRef(name, *p);
  return 0;
}

void fileRefClear(void* ref, void*, void*) {
  std::string name = refName(ref);
  if (validName(name, NameSyntax::FileRef)) session().clearFileRef(name);
}

int32_t fileRefProbe(void* ref, void*, void*) {
  auto p = refPath(ref);
  std::error_code ec;
  // A malformed name, an unassigned reference and an absent file give the same status. Unlike
  // fileInfoGet, this accepts a folder.
  if (!p || !std::filesystem::exists(*p, ec)) return kFileRefNoFile;
  return 0;
}

}  // namespace

QTX_INSTALLER(fileServicesInstaller) {
  s.install<svc::hostUtilityFileCreate>(&utilityFileCreate);
  s.install<svc::hostStreamSeek>(&streamSeek);
  s.install<svc::hostStreamSeekAt>(&streamSeekAt);
  s.install<svc::hostStreamTell>(&streamTell);
  s.install<svc::hostStreamRead>(&streamRead);
  s.install<svc::hostStreamWrite>(&streamWrite);
  s.install<svc::hostFileRefCheck>(&fileRefCheck);
  s.install<svc::hostFileInfoGet>(&fileInfoGet);
  s.install<svc::hostFileOpen>(&fileOpen);
  s.install<svc::hostFileClose>(&fileClose);
  s.install<svc::hostFileRefAssign>(&fileRefAssign);
  s.install<svc::hostFileRefClear>(&fileRefClear);
  s.install<svc::hostFileRefProbe>(&fileRefProbe);
}

}  // namespace qtx::platform::storage
