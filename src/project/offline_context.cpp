/*
 * Builds the offline context answer. It looks for the manifest in the project directory and up to
 * two directories above it, reads the manifest's targets, and picks a default board profile. It
 * then inspects the workspace and loads that profile, and wraps everything in an answer with ok,
 * mode "offline" and data, where host is null and available_docs is empty.
 */
#include "project/offline_context.h"

#include <filesystem>

#include "base/files.h"
#include "base/utf8.h"
#include "project/board_profile.h"
#include "project/paths.h"
#include "project/workspace.h"

namespace project {

namespace {

constexpr const char* kSuggestedAction =
    "Ask the user for permission before creating nuv-deploy.json, then run `kelpcli target init "
    "--board <profile_id>` or pass `--create-manifest` to `kelpcli target set`.";

// The board profile the project deploys to: the manifest's own setting (new
// name, then old), the first target's, then the caller's fallback and the
// environment.
std::string defaultProfile(const json::Object* manifest, const std::vector<const json::Object*>& targets,
                           const std::string& fallbackBoard) {
  // The first non-blank value wins, and every value is trimmed; for example, a manifest with only
  // target_profile "b2" and a fallback of "b9" gives "b2".
  std::string candidates[] = {
      manifest ? trimmedTextAt(*manifest, "default_target_profile") : "",
      manifest ? trimmedTextAt(*manifest, "target_profile") : "",
      targets.empty() ? "" : trimmedTextAt(*targets.front(), "target_profile"),
      std::string(utf8::trim(fallbackBoard)),
      std::string(utf8::trim(files::getEnv("KELP_BOARD_ID"))),
  };
  for (std::string& c : candidates)
    if (!c.empty()) return std::move(c);
  return "";
}

// The manifest's trimmed project_id wins; otherwise the last component of the root is used, and a
// root with no file name, such as "/", is used whole.
std::string projectId(const json::Object* manifest, const std::string& root) {
  std::string id = manifest ? trimmedTextAt(*manifest, "project_id") : "";
  if (!id.empty()) return id;
  std::string name = std::filesystem::path(root).filename().string();
  return name.empty() ? root : name;
}

}  // namespace

json::Object buildOfflineContext(const std::string& projectDir, const std::string& fallbackBoard) {
  ManifestLocation loc = findManifestRootOffline(projectDir);
  // manifest and the target pointers point into loc, so loc must stay alive while they are used.
  const json::Object* manifest = loc.manifest ? &*loc.manifest : nullptr;
  std::vector<const json::Object*> targets;
  if (manifest) targets = manifestTargets(*manifest);
  std::string profile = defaultProfile(manifest, targets, fallbackBoard);
  WorkspaceInfo workspace = inspectWorkspaceOffline(loc.root);
  // A blank profile finds nothing, which leaves board null in the answer.
  std::optional<json::Object> board = loadOfflineBoardProfile(profile);

  json::Array configured;
  // The targets are copied into the answer because the pointers refer into the manifest held by
  // loc.
  for (const json::Object* t : targets) configured.emplace_back(*t);
  json::Object project = json::makeMap({
      {"id", projectId(manifest, loc.root)},
      {"path", loc.root},
      {"manifest_present", manifest != nullptr},
      {"needs_manifest_init", manifest == nullptr},
      {"default_target_profile", profile.empty() ? json::Value() : json::Value(profile)},
      {"is_empty", workspace.empty},
      {"detected_languages", json::stringArray(workspace.languages)},
      {"configured_targets", std::move(configured)},
  });
  // The suggested action appears only when no manifest was found.
  if (!manifest) project.set("suggested_action", kSuggestedAction);

  json::Object data = json::makeMap({
      {"host", nullptr},
      {"project", std::move(project)},
      {"board", board ? json::Value(std::move(*board)) : json::Value()},
      {"available_docs", json::Array()},
  });
  return json::makeMap({{"ok", true}, {"mode", "offline"}, {"data", std::move(data)}});
}

}  // namespace project
