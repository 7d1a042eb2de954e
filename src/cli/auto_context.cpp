/*
 * Builds the active-project filter (persona, project type, board, stacks, modules) that scopes a
 * command. resolveAutoContext takes each value from its flag, then from an environment variable
 * unless --all is on. If persona, project type or board is still empty, it searches for a
 * nuv-deploy.json manifest from the project directory upward and fills only the fields still
 * empty. readJSONFile does the reading for that search. A kelp-desktop persona always ends with an
 * empty board.
 */
#include "cli/auto_context.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/utf8.h"
#include "project/paths.h"

namespace cli {

namespace {

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

// The text at key, or "" when missing or not a text.
std::string textAt(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && v->isString() ? v->asString() : std::string();
}

// Finds the deployment manifest in the start directory (the working
// directory when empty) or up to two of its ancestors.
std::optional<json::Object> findProjectManifest(const std::string& startDir) {
  std::error_code ec;
  // An empty startDir means the working directory; if current_path fails, ec is set and the search
  // gives nothing.
  std::filesystem::path dir = startDir.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(startDir);
  if (ec || dir.empty()) return std::nullopt;
  // Three levels: the start directory, its parent and its grandparent, so /a/b/c checks /a/b/c,
  // then /a/b, then /a.
  for (int level = 0; level < 3; ++level) {
    if (auto manifest = readJSONFile((dir / "nuv-deploy.json").string())) return manifest;
    std::filesystem::path parent = dir.parent_path();
    // At the root, parent_path returns the same path, so the loop stops instead of reading the
    // root again.
    if (parent == dir) break;
    dir = parent;
  }
  return std::nullopt;
}

void applyProjectManifest(const json::Object& manifest, AutoContext& ctx) {
  std::vector<const json::Object*> targets = project::manifestTargets(manifest);
  // Fields of the first target win over the manifest's top-level fields; with no targets, only
  // top-level fields count.
  const json::Object* first = targets.empty() ? nullptr : targets.front();

  std::string projectType = first ? textAt(*first, "project_type") : "";
  if (projectType.empty()) projectType = textAt(manifest, "project_type");
  std::string profile = first ? textAt(*first, "target_profile") : "";
  // The profile falls back in order: the target's target_profile, then the top-level
  // default_target_profile, then the top-level target_profile.
  if (profile.empty()) profile = textAt(manifest, "default_target_profile");
  if (profile.empty()) profile = textAt(manifest, "target_profile");
  projectType = trimmed(projectType);
  profile = trimmed(profile);

  if (ctx.projectType.empty() && !projectType.empty()) ctx.projectType = projectType;
  // A desktop profile is not a board: "desktop.host-os.native" leaves the board empty but still
  // picks the desktop persona below.
  if (ctx.board.empty() && !profile.empty() && !profile.starts_with("desktop."))
    ctx.board = profile;
  // Stacks come from the manifest only when flags and environment gave none; order is kept and
  // repeats dropped, so target langs "c", "c", "rust" give {"c", "rust"}.
  if (ctx.stacks.empty()) {
    for (const json::Object* t : targets) {
      std::string lang = trimmed(textAt(*t, "lang"));
      if (!lang.empty() && std::find(ctx.stacks.begin(), ctx.stacks.end(), lang) == ctx.stacks.end())
        ctx.stacks.push_back(lang);
    }
  }
  if (ctx.persona.empty()) {
    // Runs after the board was filled, so a board from any source selects kelp-arm; the type and
    // profile tested here are the manifest's, not any typed by flag.
    if (!ctx.board.empty() || projectType == "arm-embedded-app" || projectType == "bsp-driver-dts")
      ctx.persona = "kelp-arm";
    else if (projectType == "desktop-app" || profile == "desktop.host-os.native")
      ctx.persona = "kelp-desktop";
  }
}

}  // namespace

json::Object AutoContext::toJson() const {
  json::Object o = json::Object::Record();
  o.add("persona", persona);
  o.add("projectType", projectType);
  o.add("board", board);
  o.add("stacks", json::stringArray(stacks));
  o.add("modules", json::stringArray(modules));
  o.add("unscoped", unscoped);
  return o;
}

std::optional<json::Object> readJSONFile(const std::string& path) {
  // Only a regular file: opening a pipe or a device named like a manifest
  // would block the call or read without end.
  if (!files::isFile(path)) return std::nullopt;
  std::optional<std::string> text = files::readFile(path);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  // A JSON array, number or other non-object counts as a failure, like unreadable text.
  if (!value || !value->isObject()) return std::nullopt;
  return std::move(value->asObject());
}

AutoContext resolveAutoContext(const ParsedArgs& args, const std::string& projectDir) {
  AutoContext ctx;
  // --all skips the environment defaults and the manifest lookup, so only typed flags scope the
  // command.
  ctx.unscoped = args.on("all");
  auto pick = [&](const char* flag, const char* env) {
    std::string v = trimmed(args.value(flag));
    // The flag wins over the environment; a value that is blank after trimming counts as missing.
    if (v.empty() && !ctx.unscoped) v = trimmed(files::getEnv(env));
    return v;
  };
  ctx.persona = pick("persona", "KELP_PERSONA");
  ctx.projectType = pick("project-type", "KELP_PROJECT_TYPE");
  ctx.board = pick("board", "KELP_BOARD_ID");
  auto list = [&](const char* flag, const char* env) {
    const std::string& v = args.value(flag);
    // List flags are split at commas without trimming the whole value first; a list flag replaces
    // the environment list outright.
    if (!v.empty()) return splitCSV(v);
    if (ctx.unscoped) return std::vector<std::string>();
    return splitCSV(files::getEnv(env));
  };
  ctx.stacks = list("stack", "KELP_STACKS");
  ctx.modules = list("module", "KELP_MODULES");

  // Only the three single values trigger the manifest lookup; empty stacks or modules alone do
  // not.
  bool incomplete = ctx.persona.empty() || ctx.projectType.empty() || ctx.board.empty();
  if (!ctx.unscoped && incomplete) {
    if (std::optional<json::Object> manifest = findProjectManifest(projectDir))
      applyProjectManifest(*manifest, ctx);
  }
  // Applied last, so even a board typed by flag is dropped for the desktop persona.
  if (ctx.persona == "kelp-desktop") ctx.board.clear();
  return ctx;
}

}  // namespace cli
