/*
 * Reads and validates one manifest; readManifestOnly adds only the file read. Failed reads, bad
 * JSON or types, and manifests lacking doc_id or files all give nothing.
 */
#include "doclib/store/manifest_reader.h"

#include "base/files.h"
#include "base/json.h"

namespace doclib {

std::optional<LocalDocManifest> readManifestOnly(const std::string& path) {
  std::optional<std::string> bytes = files::readFile(path);
  if (!bytes) return std::nullopt;
  return parseManifestText(*bytes);
}

std::optional<LocalDocManifest> parseManifestText(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  auto manifest = manifestFromJson(*parsed);
  // A JSON null parses to a default manifest, which is rejected here for its empty doc_id.
  if (!manifest || manifest->doc_id.empty() || manifest->files.empty()) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace doclib
