#include "project/paths.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/files.h"
#include "base/utf8.h"
#include "cli/auto_context.h"

namespace project {

namespace fs = std::filesystem;

std::string resolveProjectDir(const cli::ParsedArgs& args) {
  std::string dir(utf8::trim(args.value("project")));
  if (dir.empty()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    dir = ec || cwd.empty() ? "." : cwd.string();
  }
  return absolutePath(dir);
}

ManifestLocation findManifestRootOffline(const std::string& dir) {
  std::string start = absolutePath(dir);
  fs::path current(start);
  for (int level = 0; level < 3; ++level) {
    std::string candidate = files::joinPath(current.string(), kManifestName);
    if (auto manifest = cli::readJSONFile(candidate))
      return {current.string(), candidate, std::move(manifest)};
    fs::path parent = current.parent_path();
    if (parent == current || parent.empty()) break;
    current = parent;
  }
  return {start, "", std::nullopt};
}

std::vector<const json::Object*> manifestTargets(const json::Object& manifest) {
  std::vector<const json::Object*> out;
  const json::Value* list = manifest.find("targets");
  if (!list || !list->isArray()) list = manifest.find("applications");
  if (!list || !list->isArray()) return out;
  for (const json::Value& v : list->asArray())
    if (v.isObject()) out.push_back(&v.asObject());
  return out;
}

std::string textAt(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && v->isString() ? v->asString() : std::string();
}

std::string trimmedTextAt(const json::Object& o, std::string_view key) {
  return std::string(utf8::trim(textAt(o, key)));
}

}  // namespace project
