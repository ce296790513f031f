/*
 * Derives the folders of the program's parts from the /proc/self/exe link, falling back to the
 * current folder when the link cannot be read.
 */
#include "platform/session/layout.h"

#include <system_error>

#ifndef QTX_INSTALL_MODULEDIR
#define QTX_INSTALL_MODULEDIR "lib/qtx"
#define QTX_INSTALL_DATADIR "share/qtx"
#define QTX_INSTALL_DOCDIR "share/doc/qtx"
#endif

namespace qtx::platform {

namespace fs = std::filesystem;

fs::path programDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

InstallLayout installLayout(const fs::path& dir) {
  std::error_code ec;
  // An error counts as no module here. From /opt/q/bin the prefix is then /opt/q and the modules
  // come from /opt/q/lib/qtx.
  if (fs::exists(dir / "zunqtxen.so", ec)) return {dir, dir / "messages", dir / "zunhelp", dir / "docs"};
  const fs::path prefix = dir.parent_path();
  const fs::path data = prefix / QTX_INSTALL_DATADIR;
  return {prefix / QTX_INSTALL_MODULEDIR, data / "messages", data / "zunhelp", prefix / QTX_INSTALL_DOCDIR};
}

}  // namespace qtx::platform
