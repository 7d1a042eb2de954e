// Where the project commands look: the project directory and its manifest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json.h"

namespace project {

inline constexpr const char* kManifestName = "nuv-deploy.json";

// The absolute, lexically clean form of path; path itself when that fails.
inline std::string absolutePath(const std::string& path) { return files::absolutePath(path).value_or(path); }

// The trimmed project setting (the `project` flag), else the working
// directory (else "."), made absolute.
std::string resolveProjectDir(std::string_view project);

// Reads a regular file (links followed) holding one JSON object; nothing on
// any failure, and nothing for a pipe or a device, which could block or
// flood the call.
std::optional<json::Object> readJSONFile(const std::string& path);

struct ManifestLocation {
  std::string root;                     // the project root
  std::string path;                     // "" when no manifest was found
  std::optional<json::Object> manifest;  // nothing when no manifest was found
};

// Looks for the manifest in dir, its parent and its grandparent; the first
// that reads as a JSON object marks the project root. Without one the root is
// the absolute dir.
ManifestLocation findManifestRootOffline(const std::string& dir);

// The manifest's target entries: the object elements of "targets" when it is
// an array, else of "applications", in order.
std::vector<const json::Object*> manifestTargets(const json::Object& manifest);

// The text at key, or "" when missing or not a text.
std::string textAt(const json::Object& o, std::string_view key);

// The trimmed text at key.
std::string trimmedTextAt(const json::Object& o, std::string_view key);

}  // namespace project
