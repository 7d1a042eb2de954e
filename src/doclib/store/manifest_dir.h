// Listing the manifest directory the way every reader of it does.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace doclib {

// Paths of the entries of dir whose names end in ".json" and that are not
// directories, in ascending byte order of their names; nothing when dir
// cannot be listed.
std::optional<std::vector<std::string>> listManifestFiles(const std::string& dir);

}  // namespace doclib
