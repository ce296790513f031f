// Where qtx finds its parts. In a build folder they sit beside the program; in an
// installation under a prefix the program is in bin/, its modules in lib/qtx/, its message
// catalogs and the help library ZUNHELP in share/qtx/, the reference in share/doc/qtx/.
// Either way they are found from the program's own folder, so that a copy runs anywhere.
#pragma once

#include <filesystem>

namespace qtx::platform {

struct InstallLayout {
  std::filesystem::path moduleDir;       // zunqtxdi.so, zunqtxen.so
  std::filesystem::path messageDir;      // <set>.msg
  std::filesystem::path helpLibraryDir;  // ZUNHELP
  std::filesystem::path docDir;          // the reference, <topic>.md
};

// The folder of the running program (the current folder when it cannot be told).
std::filesystem::path programDir();
// The layout around a program folder: the build form when the modules sit beside it.
InstallLayout installLayout(const std::filesystem::path& programDir);

}  // namespace qtx::platform
