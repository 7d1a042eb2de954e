// Reading one manifest file: the one reader every part of the store uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "doclib/store/manifest.h"

namespace doclib {

// The manifest in the file, or nothing when the file is missing or invalid
// (not JSON, wrong member types, no doc_id, no files).
std::optional<LocalDocManifest> readManifestOnly(const std::string& path);

// The same for a manifest file's text already read.
std::optional<LocalDocManifest> parseManifestText(std::string_view text);

}  // namespace doclib
