// Catalogs as folders: the catalog lib.cat is the folder <libdir>/<cat>/ (the catalog of the
// one-level name lib is <libdir>/ itself), its entry name.type the file <name>.<type> in it,
// and catalog.json in the folder keeps each entry's tag, description and size. Entry writes are atomic (a temporary file renamed into place).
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

// The name of the file that keeps the entries' tags and descriptions. A library's own folder
// opened as a catalog keeps them in a hidden file: catalog.json there would be the sidecar of
// a data set named CATALOG.
inline constexpr const char* kCatalogIndexFile = "catalog.json";
inline constexpr const char* kLibraryCatalogIndexFile = ".catalog.json";

}  // namespace qtx::platform
