/*
 * Builds the active-project filter in layers: the caller's flags first, then the environment's
 * defaults, then the project manifest, each layer filling only what the earlier ones left empty.
 * The all switch (unscoped) drops both later layers, so only typed values count. The manifest is
 * read only while persona, project type or board is still empty, and a desktop persona finally
 * clears the board. fromEnvironment and workingDirectory supply the inputs a caller passes in.
 */
#include "core/active_context.h"

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/utf8.h"
#include "project/paths.h"

namespace core {

namespace {

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

// Finds the deployment manifest in the start directory or up to two of its
// ancestors.
std::optional<json::Object> findProjectManifest(const std::string& startDir) {
  if (startDir.empty()) return std::nullopt;
  std::filesystem::path dir(startDir);
  // Three levels at most: /a/b/c checks /a/b/c, /a/b and /a. The nearest manifest wins, and the
  // root, being its own parent, ends the walk early.
  for (int level = 0; level < 3; ++level) {
    if (auto manifest = project::readJSONFile((dir / project::kManifestName).string())) return manifest;
    std::filesystem::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return std::nullopt;
}

// The first target's project_type and target_profile win over the manifest's top level, and the
// profile falls back to default_target_profile, then target_profile. The test's manifest thus
// yields board "board-from-project", stacks ["zig"] and persona kelp-arm. A desktop.* profile
// never becomes the board.
void applyProjectManifest(const json::Object& manifest, AutoContext& ctx) {
  std::vector<const json::Object*> targets = project::manifestTargets(manifest);
  const json::Object* first = targets.empty() ? nullptr : targets.front();

  std::string projectType = first ? project::textAt(*first, "project_type") : "";
  if (projectType.empty()) projectType = project::textAt(manifest, "project_type");
  std::string profile = first ? project::textAt(*first, "target_profile") : "";
  if (profile.empty()) profile = project::textAt(manifest, "default_target_profile");
  if (profile.empty()) profile = project::textAt(manifest, "target_profile");
  projectType = trimmed(projectType);
  profile = trimmed(profile);

  if (ctx.projectType.empty() && !projectType.empty()) ctx.projectType = projectType;
  if (ctx.board.empty() && !profile.empty() && !profile.starts_with("desktop.")) ctx.board = profile;
  if (ctx.stacks.empty()) {
    for (const json::Object* t : targets) {
      std::string lang = trimmed(project::textAt(*t, "lang"));
      if (!lang.empty() && std::find(ctx.stacks.begin(), ctx.stacks.end(), lang) == ctx.stacks.end())
        ctx.stacks.push_back(lang);
    }
  }
  if (ctx.persona.empty()) {
    // The board tested here may come from flags or the environment, while the project type tested
    // is the manifest's own.
    if (!ctx.board.empty() || projectType == "arm-embedded-app" || projectType == "bsp-driver-dts")
      ctx.persona = "kelp-arm";
    else if (projectType == "desktop-app" || profile == "desktop.host-os.native")
      ctx.persona = "kelp-desktop";
  }
}

}  // namespace

AutoContextDefaults AutoContextDefaults::fromEnvironment() {
  return {files::getEnv("KELP_PERSONA"), files::getEnv("KELP_PROJECT_TYPE"), files::getEnv("KELP_BOARD_ID"),
          files::getEnv("KELP_STACKS"), files::getEnv("KELP_MODULES")};
}

std::string workingDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

AutoContext resolveAutoContext(const AutoContextFlags& flags, const AutoContextDefaults& defaults,
                               const std::string& projectDir) {
  AutoContext ctx;
  ctx.unscoped = flags.all;
  auto pick = [&](const std::string& flag, const std::string& fallback) {
    std::string v = trimmed(flag);
    // A blank flag takes the environment's value only when scoped.
    if (v.empty() && !ctx.unscoped) v = trimmed(fallback);
    return v;
  };
  ctx.persona = pick(flags.persona, defaults.persona);
  ctx.projectType = pick(flags.projectType, defaults.projectType);
  ctx.board = pick(flags.board, defaults.board);
  // Unlike pick, the flag is tested before trimming.
  auto list = [&](const std::string& flag, const std::string& fallback) {
    if (!flag.empty()) return utf8::splitCSV(flag);
    if (ctx.unscoped) return std::vector<std::string>();
    return utf8::splitCSV(fallback);
  };
  ctx.stacks = list(flags.stack, defaults.stacks);
  ctx.modules = list(flags.module, defaults.modules);

  // When all three are known the manifest is skipped, even if stacks is still empty.
  bool incomplete = ctx.persona.empty() || ctx.projectType.empty() || ctx.board.empty();
  if (!ctx.unscoped && incomplete) {
    if (std::optional<json::Object> manifest = findProjectManifest(projectDir)) applyProjectManifest(*manifest, ctx);
  }
  // This applies to a typed --board too: --persona kelp-desktop --board x gives an empty board.
  if (ctx.persona == "kelp-desktop") ctx.board.clear();
  return ctx;
}

}  // namespace core
