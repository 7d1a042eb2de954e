// The project manifest as the service edits it: found where the readers find
// it, read only from a regular file, and replaced through a temporary file.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/json.h"

namespace service {

// Why a manifest could not be edited: an HTTP status, a code and a message.
struct ManifestError {
  int status = 409;
  std::string code;
  std::string message;
};

struct ManifestFile {
  std::string root;  // the directory holding the manifest
  std::string path;
  json::Object manifest;
};

// The manifest of the project at dir: the first of dir, its parent and its
// grandparent that holds an entry of the manifest's name. Nothing when none
// does. An entry that is not a regular file (a link, a pipe, a directory) or
// does not hold a JSON object is an error: it is never replaced, and the
// search does not pass over it to a parent's manifest.
std::expected<std::optional<ManifestFile>, ManifestError> locateManifest(const std::string& dir);

// The manifest directly in dir, under the same rules.
std::expected<std::optional<ManifestFile>, ManifestError> manifestIn(const std::string& dir);

// Writes the manifest to its path (indented, final line feed), replacing the
// file atomically, unless the calling thread's commit check says the write
// is no longer wanted (then the code is "write_abandoned"). The path must not
// have turned into anything but a regular file or nothing since it was read.
// Stale temporary files of the manifest are removed first.
std::expected<void, ManifestError> writeManifest(const ManifestFile& file);

}  // namespace service
