/*
 * Handles three project-manifest writes: creating a manifest, adding or updating one target, and
 * removing targets. Each public entry checks the request body with the helpers above, finds and
 * reads the manifest in the project directory, edits the JSON object in memory, and only then
 * calls writeManifest. Any check that fails returns an error answer before that call, so a refused
 * request leaves the file as it was. Successful answers go through okAnswer, which adds "ok" and
 * "mode".
 */
#include "service/target_writes.h"

#include <cmath>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/utf8.h"
#include "project/board_profile.h"
#include "project/paths.h"
#include "project/target_requests.h"
#include "project/target_validation.h"
#include "project/workspace.h"
#include "service/manifest_file.h"

namespace service {

namespace {

// Attached as suggested_action to the 404 that upsertTarget returns when no manifest exists and
// create_manifest is not set.
constexpr const char* kSuggestedAction =
    "Ask the user for permission before creating nuv-deploy.json, then run `kelpcli target init "
    "--board <profile_id>` or pass `--create-manifest` to `kelpcli target set`.";

// The text members of a target that a request may set, by their keys.
constexpr const char* kTextFields[] = {"name",         "target_profile", "lang",     "project_type", "mode",
                                       "abi",          "cwd",            "build_cmd", "run_cmd",     "host_artifact",
                                       "target_bin_path", "framebuffer", "safe_state_cmd"};

// Passes a manifest error through unchanged: its status, code and message become the answer.
ServiceAnswer fromError(const ManifestError& e) { return errorAnswer(e.status, e.code, e.message); }

// For example, badField("id", "a string") gives a 400 invalid_request whose message is "'id' must
// be a string.".
ServiceAnswer badField(const std::string& key, const std::string& what) {
  return errorAnswer(400, "invalid_request", "'" + key + "' must be " + what + ".");
}

// "ok" and "mode" are set after the caller's members, so they win if a caller ever passes the same
// keys.
ServiceAnswer okAnswer(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Object body = json::makeMap(members);
  body.set("ok", true);
  body.set("mode", "attached");
  return {200, std::move(body)};
}

// project_dir: an absolute path of an existing directory, made clean.
std::expected<std::string, ServiceAnswer> projectDirOf(const json::Object& body) {
  const json::Value* v = body.find("project_dir");
  // A value of only whitespace counts as missing. The checks below still use the untrimmed text,
  // which is never empty here, so front() is defined.
  if (!v || !v->isString() || utf8::trim(v->asString()).empty())
    return std::unexpected(errorAnswer(400, "missing_project_dir", "The body needs project_dir, the project directory."));
  const std::string& dir = v->asString();
  if (dir.front() != '/' || dir.find('\0') != std::string::npos)
    return std::unexpected(errorAnswer(400, "invalid_project_dir", "project_dir must be an absolute path: " + dir));
  if (!files::isDir(dir))
    return std::unexpected(errorAnswer(400, "invalid_project_dir", "project_dir is not an existing directory: " + dir));
  return project::absolutePath(dir);
}

// An optional member: absent, or of the wanted type.
std::expected<bool, ServiceAnswer> flagOf(const json::Object& body, const std::string& key) {
  // Null is treated like absence, so an omitted flag reads as false.
  const json::Value* v = body.find(key);
  if (!v || v->isNull()) return false;
  if (!v->isBool()) return std::unexpected(badField(key, "a boolean"));
  return v->asBool();
}

std::expected<std::string, ServiceAnswer> targetIdOf(const json::Object& body) {
  // Absent or null gives an empty id and so missing_target_id. A non-string value is a type error
  // instead. Surrounding whitespace is trimmed off the stored id.
  const json::Value* v = body.find("id");
  if (v && !v->isNull() && !v->isString()) return std::unexpected(badField("id", "a string"));
  std::string id(utf8::trim(v && v->isString() ? v->asString() : ""));
  if (id.empty()) return std::unexpected(errorAnswer(400, "missing_target_id", "Target id is required."));
  return id;
}

// The manifest's default profile as the readers take it: the new key, else
// the old one, trimmed.
std::string defaultProfileOf(const json::Object& manifest) {
  // For example, a default_target_profile of "  " trims to empty, so target_profile is used.
  std::string profile = project::trimmedTextAt(manifest, "default_target_profile");
  return profile.empty() ? project::trimmedTextAt(manifest, "target_profile") : profile;
}

json::Object minimalManifest(const std::string& dir, const std::string& projectId, const std::string& profile) {
  std::string id = projectId;
  // With no project id given, the directory's last name is used, e.g. "/work/robot" gives "robot".
  if (id.empty()) id = std::filesystem::path(dir).filename().string();
  json::Object manifest = json::makeMap({{"project_id", id}, {"targets", json::Array()}});
  if (!profile.empty()) manifest.set("default_target_profile", profile);
  return manifest;
}

// The array the readers take the targets from: "targets", else an
// "applications" array; a fresh "targets" array when the manifest has
// neither. Nothing when "targets" holds something else, which is not ours to
// replace.
json::Array* targetList(json::Object& manifest) {
  // The order matters. An array under "targets" wins. An "applications" array is used next, even
  // when "targets" exists but is not an array.
  json::Value* targets = manifest.find("targets");
  if (targets && targets->isArray()) return &targets->asArray();
  if (json::Value* old = manifest.find("applications"); old && old->isArray()) return &old->asArray();
  // Reached only when "targets" exists, is not an array, and no "applications" array exists.
  if (targets) return nullptr;
  manifest.set("targets", json::Array());
  // Looks the member up again after set to get a pointer to the array now stored in the manifest.
  return &manifest.find("targets")->asArray();
}

ServiceAnswer targetsNotAList(const std::string& path) {
  return errorAnswer(409, "manifest_invalid", path + " has a 'targets' member that is not an array; fix it by hand.");
}

bool hasId(const json::Value& v, const std::string& id) {
  // Non-objects never match. The stored id is trimmed before comparing, so " a " matches the
  // request id "a".
  return v.isObject() && project::trimmedTextAt(v.asObject(), "id") == id;
}

// The web port as stored: whole numbers as integers, texts holding a decimal
// integer as that number, anything else unchanged for the rules to judge.
json::Value webPortOf(const json::Value& v) {
  if (v.isString()) return project::webPortValue(v.asString());
  // For example, 8080.0 becomes the integer 8080, while 8080.5 is kept as a double. The 9e15 bound
  // keeps the value where doubles hold whole numbers exactly and the cast fits int64_t.
  if (v.isDouble() && std::isfinite(v.asDouble()) && v.asDouble() == std::trunc(v.asDouble()) &&
      std::fabs(v.asDouble()) < 9.0e15)
    return json::Value(static_cast<int64_t>(v.asDouble()));
  return v;
}

// Applies the request's members to target; blank texts and nulls remove.
std::expected<void, ServiceAnswer> applyFields(const json::Object& body, json::Object& target) {
  // Works on the caller's copy of the target. An early return on a bad type leaves the copy partly
  // changed, and the callers then discard it.
  for (const char* key : kTextFields) {
    const json::Value* v = body.find(key);
    if (!v) continue;
    if (!v->isNull() && !v->isString()) return std::unexpected(badField(key, "a string"));
    std::string text(utf8::trim(v->isString() ? v->asString() : ""));
    if (text.empty()) target.erase(key);
    else target.set(key, text);
  }
  if (const json::Value* v = body.find("web_port")) {
    json::Value port = v->isNull() ? json::Value() : webPortOf(*v);
    // Removal covers null and a string that the conversion leaves empty. Any other value is
    // stored, even an invalid one, for the validation rules to judge.
    if (port.isNull() || (port.isString() && port.asString().empty())) target.erase("web_port");
    else target.set("web_port", std::move(port));
  }
  return {};
}

bool isDesktop(const json::Object& board) {
  const json::Value* desktop = board.find("is_desktop");
  return desktop && desktop->isBool() && desktop->asBool();
}

std::string boardTypeDefault(const json::Object& board) {
  return isDesktop(board) ? "desktop-app" : "arm-embedded-app";
}

// The board's first ABI: target_os.abis[0] when it is a text.
std::string boardAbi(const json::Object& board) {
  const json::Value* os = board.find("target_os");
  if (!os || !os->isObject()) return "";
  const json::Value* abis = os->asObject().find("abis");
  if (!abis || !abis->isArray() || abis->asArray().empty() || !abis->asArray().front().isString()) return "";
  return std::string(utf8::trim(abis->asArray().front().asString()));
}

// A new target before the request's members are applied.
json::Object newTarget(const std::string& id, const json::Object& body, const ManifestFile& file) {
  // The defaults are id, name equal to the id, and cwd ".". The stored profile is the manifest
  // default, but the board is loaded for the request's profile when one is given. applyFields runs
  // afterwards and overrides any of these defaults.
  json::Object target = json::makeMap({{"id", id}, {"name", id}, {"cwd", "."}});
  std::string profile = defaultProfileOf(file.manifest);
  if (!profile.empty()) target.set("target_profile", profile);
  if (const json::Value* p = body.find("target_profile"); p && p->isString() && !utf8::trim(p->asString()).empty())
    profile = utf8::trim(p->asString());
  std::optional<json::Object> board = project::loadOfflineBoardProfile(profile);
  bool desktop = board && isDesktop(*board);

  // The manifest-level project_type comes first. Without it, the board's desktop flag picks the
  // type.
  std::string type = project::trimmedTextAt(file.manifest, "project_type");
  if (type.empty() && board) type = boardTypeDefault(*board);
  if (!type.empty()) target.set("project_type", type);
  project::WorkspaceInfo workspace = project::inspectWorkspaceOffline(file.root);
  if (!workspace.languages.empty()) target.set("lang", workspace.languages.front());
  // Desktop boards get "host-native". Other boards get their first ABI. With no board found, no
  // abi is set.
  std::string abi = desktop ? "host-native" : board ? boardAbi(*board) : "";
  if (!abi.empty()) target.set("abi", abi);
  if (desktop) target.set("mode", "host-run");
  return target;
}

// The issues the rules raise for the target with this id.
json::Array issuesOf(const json::Object& manifest, const std::string& id) {
  // The rules check the whole manifest, but only this target's issues are kept. Problems in other
  // targets therefore never block this write.
  json::Array out;
  for (json::Value& issue : project::checkManifestTargets(manifest))
    if (issue.getString("target_id") == id) out.push_back(std::move(issue));
  return out;
}

}  // namespace

// The body is checked first: directory, then force, then the types of target_profile and
// project_id. After that the directory is searched for a manifest.
ServiceAnswer initManifest(const json::Object& body) {
  auto dir = projectDirOf(body);
  if (!dir) return dir.error();
  auto force = flagOf(body, "force");
  if (!force) return force.error();
  const json::Value* profileValue = body.find("target_profile");
  const json::Value* idValue = body.find("project_id");
  if (profileValue && !profileValue->isNull() && !profileValue->isString())
    return badField("target_profile", "a string");
  if (idValue && !idValue->isNull() && !idValue->isString()) return badField("project_id", "a string");
  std::string profile(utf8::trim(profileValue && profileValue->isString() ? profileValue->asString() : ""));
  std::string projectId(utf8::trim(idValue && idValue->isString() ? idValue->asString() : ""));

  auto existing = manifestIn(*dir);
  if (!existing) return fromError(existing.error());
  json::Object fresh = minimalManifest(*dir, projectId, profile);
  ManifestFile file{*dir, files::joinPath(*dir, project::kManifestName), fresh};
  // With force, the existing manifest's other members are kept. project_id, default_target_profile
  // and targets are replaced, and targets becomes an empty array.
  if (*existing) {
    if (!*force)
      return errorAnswer(409, "manifest_exists",
                         (*existing)->path + " already exists; pass --force to reset its project id, default "
                                             "profile and targets.");
    file.manifest = std::move((*existing)->manifest);
    for (json::Member& m : fresh.members()) file.manifest.set(m.key, std::move(m.value));
    // fresh has no default profile when none was requested, so the old one must be erased
    // explicitly or it would survive the reset.
    if (profile.empty()) file.manifest.erase("default_target_profile");
  }
  if (auto written = writeManifest(file); !written) return fromError(written.error());
  return okAnswer({{"manifest_path", file.path}, {"manifest", json::Value(file.manifest)}});
}

ServiceAnswer upsertTarget(const json::Object& body) {
  auto dir = projectDirOf(body);
  if (!dir) return dir.error();
  auto id = targetIdOf(body);
  if (!id) return id.error();
  auto create = flagOf(body, "create_manifest");
  if (!create) return create.error();

  auto found = locateManifest(*dir);
  if (!found) return fromError(found.error());
  bool created = !*found;
  ManifestFile file;
  // A missing manifest is created only when create_manifest is true. It gets the request's
  // target_profile as its default and the directory name as its project id.
  if (created) {
    if (!*create) {
      ServiceAnswer missing = errorAnswer(404, "manifest_missing", "nuv-deploy.json does not exist for " + *dir + ".");
      missing.body.set("suggested_action", kSuggestedAction);
      return missing;
    }
    const json::Value* p = body.find("target_profile");
    std::string profile(utf8::trim(p && p->isString() ? p->asString() : ""));
    file = {*dir, files::joinPath(*dir, project::kManifestName), minimalManifest(*dir, "", profile)};
  } else {
    file = std::move(**found);
  }

  json::Array* targets = targetList(file.manifest);
  if (!targets) return targetsNotAList(file.path);
  json::Value* existing = nullptr;
  // Only the first target with this id is updated in place, which keeps its position in the array.
  // A new target is appended.
  for (json::Value& t : *targets)
    if (hasId(t, *id)) {
      existing = &t;
      break;
    }
  // Copies the existing target, so a failure in applyFields leaves the manifest's entry untouched.
  json::Object target = existing ? existing->asObject() : newTarget(*id, body, file);
  if (auto applied = applyFields(body, target); !applied) return applied.error();
  if (existing) *existing = target;
  else targets->emplace_back(target);

  // Validation runs on the edited manifest before writing. A refused answer carries the issues and
  // the target as it would have been stored.
  if (json::Array issues = issuesOf(file.manifest, *id); !issues.empty()) {
    ServiceAnswer refused =
        errorAnswer(400, "target_validation_failed", "Target '" + *id + "' does not pass validation; nothing was written.");
    refused.body.set("issues", std::move(issues));
    refused.body.set("target", std::move(target));
    return refused;
  }
  if (auto written = writeManifest(file); !written) return fromError(written.error());
  // manifest_created tells the caller a new file was written. action tells whether the id was
  // already present.
  return okAnswer({{"manifest_path", file.path},
                   {"manifest_created", created},
                   {"action", existing ? "updated" : "created"},
                   {"target", std::move(target)}});
}

ServiceAnswer removeTarget(const json::Object& body) {
  auto dir = projectDirOf(body);
  if (!dir) return dir.error();
  auto id = targetIdOf(body);
  if (!id) return id.error();
  auto found = locateManifest(*dir);
  if (!found) return fromError(found.error());
  if (!*found) return errorAnswer(404, "manifest_missing", "nuv-deploy.json does not exist for " + *dir + ".");
  ManifestFile file = std::move(**found);

  json::Array* targets = targetList(file.manifest);
  if (!targets) return targetsNotAList(file.path);
  json::Array removed, kept;
  // Every target with a matching id is removed, duplicates included. The others keep their order.
  // Values are moved, so the list is rebuilt from kept.
  for (json::Value& t : *targets) (hasId(t, *id) ? removed : kept).push_back(std::move(t));
  if (removed.empty()) {
    return errorAnswer(404, "target_not_found", "No target with id '" + *id + "' in " + file.path + ".");
  }
  *targets = std::move(kept);
  if (auto written = writeManifest(file); !written) return fromError(written.error());
  return okAnswer({{"manifest_path", file.path}, {"removed", std::move(removed)}});
}

}  // namespace service
