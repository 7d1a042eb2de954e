// A compact binary form of a manifest for the derived index: decoding it
// costs a fraction of parsing the manifest's JSON file. It is a cache format
// only; nothing outside the derived index ever sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "doclib/store/manifest.h"

namespace doclib {

std::string encodeManifestBinary(const LocalDocManifest& manifest);

// Nothing when the bytes are not a complete encoding of one manifest.
std::optional<LocalDocManifest> decodeManifestBinary(std::string_view bytes);

// The same for any JSON value; objects keep their kind (record or map) and
// member order, so the value prints exactly as it did.
std::string encodeValueBinary(const json::Value& value);
std::optional<json::Value> decodeValueBinary(std::string_view bytes);

}  // namespace doclib
