// A host service the diagnose step needs: whole-file writes under a file reference (the
// documents of a folder repository). A file is written beside its target and renamed into
// place, so a failed write never leaves half a document where a good one stood.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/dataset.h"
#include "host/services.h"
#include "platform/session/session.h"
#include "platform/storage/atomic.h"
#include "platform/storage/dataset.h"
#include "platform/storage/names.h"

namespace qtx::platform::storage {
namespace {

constexpr int32_t kStatusWriteFailed = static_cast<int32_t>(0x80000810u);

int32_t fileWrite(const char* name8, void*, const void* data, int64_t length) {
  Session& s = session();
  if (!name8 || length < 0 || (length > 0 && !data)) return kStatusBadObject;
  std::string name(trimField(name8, 8));
  if (!validName(name, NameSyntax::FileRef)) return kStatusBadObject;
  auto path = s.fileRefPath(name);
  if (!path) {
    s.logError("the file reference " + name + " is not assigned.");
    return kStatusFileNotFound;
  }
  std::filesystem::path temporary = *path;
  temporary += ".part";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    s.logError("cannot write the file " + path->string() + ": " + std::strerror(errno) + ".");
    return kStatusWriteFailed;
  }
  bool ok = !storageWriteFails() &&
            (length == 0 || std::fwrite(data, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length));
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(temporary, *path, ec);
  if (!ok || ec) {
    s.logError("cannot write the file " + path->string() + ".");
    std::filesystem::remove(temporary, ec);
    return kStatusWriteFailed;
  }
  return 0;
}

}  // namespace

QTX_INSTALLER(diagStepServicesInstaller) {
  s.install<svc::hostFileWrite>(&fileWrite);
}

}  // namespace qtx::platform::storage
