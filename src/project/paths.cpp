/*
 * Path and JSON helpers used by the project commands: resolving the project directory, reading a
 * file as a JSON object, looking upward for the manifest, listing manifest targets, and reading
 * string fields.
 */
#include "project/paths.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/files.h"
#include "base/utf8.h"

namespace project {

namespace fs = std::filesystem;

std::string resolveProjectDir(std::string_view project) {
  std::string dir(utf8::trim(project));
  if (dir.empty()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // If the working directory cannot be read, "." is passed on to absolutePath instead.
    dir = ec || cwd.empty() ? "." : cwd.string();
  }
  return absolutePath(dir);
}

std::optional<json::Object> readJSONFile(const std::string& path) {
  // Only a regular file: opening a pipe or a device named like a manifest
  // would block the call or read without end.
  if (!files::isFile(path)) return std::nullopt;
  std::optional<std::string> text = files::readFile(path);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  // Any failure gives nothing: not a regular file, an unreadable file, text that does not parse,
  // or a value that is not an object, such as "[1]".
  if (!value || !value->isObject()) return std::nullopt;
  return std::move(value->asObject());
}

ManifestLocation findManifestRootOffline(const std::string& dir) {
  std::string start = absolutePath(dir);
  fs::path current(start);
  // The start directory and at most two ancestors are checked; from /a/b/c/d, the directories d, c
  // and b are tried, but not /a.
  for (int level = 0; level < 3; ++level) {
    std::string candidate = files::joinPath(current.string(), kManifestName);
    if (auto manifest = readJSONFile(candidate))
      return {current.string(), candidate, std::move(manifest)};
    fs::path parent = current.parent_path();
    // The walk stops at the root, whose parent is itself.
    if (parent == current || parent.empty()) break;
    current = parent;
  }
  // When nothing is found, the root is the start directory and the manifest path is empty.
  return {start, "", std::nullopt};
}

std::vector<const json::Object*> manifestTargets(const json::Object& manifest) {
  std::vector<const json::Object*> out;
  const json::Value* list = manifest.find("targets");
  // "targets" is used when it is an array, else "applications"; entries that are not objects are
  // skipped, and the returned pointers refer into the manifest.
  if (!list || !list->isArray()) list = manifest.find("applications");
  if (!list || !list->isArray()) return out;
  for (const json::Value& v : list->asArray())
    if (v.isObject()) out.push_back(&v.asObject());
  return out;
}

std::string textAt(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  // A missing key or a value that is not a string gives "".
  return v && v->isString() ? v->asString() : std::string();
}

std::string trimmedTextAt(const json::Object& o, std::string_view key) {
  return std::string(utf8::trim(textAt(o, key)));
}

}  // namespace project
