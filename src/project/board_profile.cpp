/*
 * Loads a board profile by id for offline use. The host id gets a built-in profile; any other id
 * is trimmed, checked to be one plain path component, and looked up in an ordered list of
 * candidate files under the data directory setting and the repository root. The first file that
 * reads as a JSON object is reshaped into a fixed set of keys. profileAnswer unwraps a "profile"
 * or "board" object and fills defaults, and hasFbdevDisplay inspects a finished answer's modules
 * for an enabled display whose interface is "fbdev".
 */
#include "project/board_profile.h"

#include <string>
#include <vector>

#include "base/files.h"
#include "base/utf8.h"
#include "doclib/store/store.h"
#include "project/paths.h"

namespace project {

namespace {

// No file is read for this profile; its keys match those of profileAnswer except that target_os
// and target_nodes are absent.
json::Object hostProfile() {
  return json::makeMap({{"profile_id", kHostProfileId},
                        {"name", "Desktop Host (Native)"},
                        {"soc", "host-native"},
                        {"platform", "desktop-native"},
                        {"headless", false},
                        {"is_desktop", true},
                        {"modules", json::Object::Map()},
                        {"peripherals", json::Array()},
                        {"disabled_in_dtb", json::Array()}});
}

// The id names a directory below the profile folders, so it must stay one
// component there.
bool isPlainComponent(std::string_view id) {
  // The explicit length 3 keeps the NUL byte in the searched set alongside both slash kinds; a
  // plain literal would end before the NUL.
  return id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The files that may hold the profile, in the order they are tried.
std::vector<std::string> profileCandidates(const std::string& id) {
  std::vector<std::string> out;
  // A blank or unset KELP_DATA_DIR adds no download candidates; the value is trimmed, so " /d "
  // counts as "/d".
  std::string dataDir(utf8::trim(files::getEnv("KELP_DATA_DIR")));
  if (!dataDir.empty()) {
    std::string profiles = dataDir + "/downloads/profiles/" + id + "/";
    std::string boards = dataDir + "/downloads/boards/" + id + "/";
    out.push_back(profiles + "catalog-entry.json");
    out.push_back(profiles + "nuv-profile.json");
    out.push_back(boards + "board-entry.json");
    out.push_back(boards + "board-package.json");
  }
  // The shipped board packages lie with the shipped documents: the same
  // repository root (the setting, else the one found from the program).
  std::string repoRoot = doclib::DiscoverRepoRoot();
  // An empty root adds nothing here; if the data directory is blank as well, the list is empty and
  // the lookup finds nothing.
  if (!repoRoot.empty()) out.push_back(repoRoot + "/docs/library/boards/" + id + "/board-package.json");
  return out;
}

// Copies whatever value is stored under the key, whatever its JSON type; the fallback is used only
// when the key is missing.
json::Value valueOr(const json::Object& o, std::string_view key, json::Value fallback) {
  const json::Value* v = o.find(key);
  return v ? *v : fallback;
}

// A "profile" object wins over a "board" object, and wrappers that are not objects are ignored in
// favour of the file itself. Scalar fields are copied whatever their type, flags count only a real
// JSON true, and containers are kept only when they have the expected kind; for example,
// "headless":1 gives false and "modules":[1] gives {}.
json::Object profileAnswer(const json::Object& file, const std::string& requestedId) {
  const json::Object* profile = &file;
  if (const json::Value* p = file.find("profile"); p && p->isObject())
    profile = &p->asObject();
  else if (const json::Value* b = file.find("board"); b && b->isObject())
    profile = &b->asObject();

  std::string id = textAt(*profile, "id");
  const json::Value* modules = profile->find("modules");
  const json::Value* peripherals = profile->find("peripherals");
  const json::Value* disabled = profile->find("disabled_in_dtb");
  auto isTrue = [&](std::string_view key) {
    const json::Value* v = profile->find(key);
    return v && v->isBool() && v->asBool();
  };
  // profile_id falls back to the trimmed requested id when the file's id is missing, not a string,
  // or empty.
  return json::makeMap({
      {"profile_id", id.empty() ? requestedId : id},
      {"name", valueOr(*profile, "name", nullptr)},
      {"soc", valueOr(*profile, "soc", nullptr)},
      {"platform", valueOr(*profile, "platform", nullptr)},
      {"target_os", valueOr(*profile, "target_os", nullptr)},
      {"target_nodes", valueOr(*profile, "target_nodes", nullptr)},
      {"headless", isTrue("headless")},
      {"is_desktop", isTrue("is_desktop")},
      {"modules", modules && modules->isObject() ? *modules : json::Value(json::Object::Map())},
      {"peripherals", peripherals && peripherals->isArray() ? *peripherals : json::Value(json::Array())},
      {"disabled_in_dtb", disabled && disabled->isArray() ? *disabled : json::Value(json::Array())},
  });
}

}  // namespace

std::optional<json::Object> loadOfflineBoardProfile(std::string_view rawId) {
  std::string id(utf8::trim(rawId));
  if (id.empty()) return std::nullopt;
  if (id == kHostProfileId) return hostProfile();
  if (!isPlainComponent(id)) return std::nullopt;
  // A candidate that is missing, is not a regular file, or does not hold a JSON object is skipped;
  // the first one that reads ends the search.
  for (const std::string& path : profileCandidates(id)) {
    if (std::optional<json::Object> file = readJSONFile(path)) return profileAnswer(*file, id);
  }
  return std::nullopt;
}

// Each level must have the expected type and the exact values, so "enabled":"true" or
// "interface":"FBDEV" gives false.
bool hasFbdevDisplay(const json::Object& profile) {
  const json::Value* modules = profile.find("modules");
  if (!modules || !modules->isObject()) return false;
  const json::Value* display = modules->asObject().find("display");
  if (!display || !display->isObject()) return false;
  const json::Value* enabled = display->asObject().find("enabled");
  const json::Value* interface = display->asObject().find("interface");
  return enabled && enabled->isBool() && enabled->asBool() && interface && interface->isString() &&
         interface->asString() == "fbdev";
}

}  // namespace project
