// Catalogs as folders: the catalog lib.cat is the folder <libdir>/<cat>/, its entry name.type
// the file <name>.<type> in it, and catalog.json in the folder keeps each entry's tag,
// description and size. Entry writes are atomic (a temporary file renamed into place).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qtx::platform {

class Session;

// The folder of catalog lib.cat (which need not exist), or nothing when the library is not
// assigned or a name is malformed.
std::optional<std::filesystem::path> catalogFolder(Session& s, const std::string& library,
                                                   const std::string& catalog);

// Writes back the indexes of the catalogs the running step stored entries in (each failure
// logged, failing the step): the step's data sets, which may name those entries, are replaced
// only after this.
void writeBackCatalogIndexes();

// The name of the file that keeps the entries' tags and descriptions.
inline constexpr const char* kCatalogIndexFile = "catalog.json";

}  // namespace qtx::platform
