/*
 * Checks manifest targets offline against fixed rules and builds the validation answer. A
 * TargetChecker is made with the manifest's default profile, fed each target in manifest order,
 * and its issues are then taken once; validateOfflineTargets wraps that list with the manifest
 * location, copies of the targets and an exit code of 0 or 2.
 */
#include "project/target_validation.h"

#include <cmath>
#include <set>

#include "base/utf8.h"
#include "project/board_profile.h"
#include "project/messages.h"
#include "project/paths.h"

namespace project {

namespace {

// The answer when the walk finds no manifest, exit 2; its message asks for the user's permission
// before initializing.
json::Object missingManifestAnswer() {
  json::Object issue = json::makeMap(
      {{"code", "MANIFEST_MISSING"},
       {"field", "nuv-deploy.json"},
       {"message",
        "nuv-deploy.json does not exist. Ask the user for permission before running `kelpcli target "
        "init --board <profile>`."}});
  return json::makeMap({{"ok", false},
                        {"mode", "offline"},
                        {"code", "MANIFEST_MISSING"},
                        {"manifest_present", false},
                        {"issues", json::Array{std::move(issue)}}});
}

// The manifest's default profile, untrimmed: "default_target_profile", or
// "target_profile" when the former is blank.
std::string manifestDefaultProfile(const json::Object& manifest) {
  // Example: default_target_profile "  " is blank, so target_profile is used; the result stays
  // untrimmed and callers trim it.
  std::string profile = textAt(manifest, "default_target_profile");
  if (utf8::trim(profile).empty()) profile = textAt(manifest, "target_profile");
  return profile;
}

// Collects the issues of one target at a time.
class TargetChecker {
 public:
  explicit TargetChecker(std::string defaultProfile) : defaultProfile_(std::move(defaultProfile)) {}

  void check(const json::Object& target) {
    // Ids are trimmed before comparing, so " a" and "a" are duplicates; only the second and later
    // uses are flagged.
    std::string id(utf8::trim(textAt(target, "id")));
    if (id.empty()) {
      add(nullptr, "INVALID_TARGET_ID", "id", "Target id is required.");
    } else if (!seen_.insert(id).second) {
      add(&id, "DUPLICATE_TARGET_ID", "id", fillTemplate("Duplicate target id '%s'.", id));
    }
    // The other rules run even for a missing or duplicate id, so one target can yield several
    // issues, each tagged with the trimmed id, possibly empty.
    checkCwd(target, id);
    checkWebPort(target, id);
    checkFramebuffer(target, id);
  }

  // Moves the list out, so it is meant to be called once, after every target is checked.
  json::Array takeIssues() { return std::move(issues_); }

 private:
  void add(const std::string* id, const char* code, const char* field, std::string message) {
    json::Object issue = json::makeMap({{"code", code}, {"field", field}, {"message", std::move(message)}});
    if (id) issue.set("target_id", *id);
    issues_.emplace_back(std::move(issue));
  }

  // The working directory must stay inside the project root, in either
  // separator style.
  void checkCwd(const json::Object& target, const std::string& id) {
    std::string cwd = textAt(target, "cwd");
    std::string path(utf8::trim(cwd));
    if (path.empty()) return;
    for (char& c : path)
      if (c == '\\') c = '/';
    // Backslashes were turned into slashes first, so "..\x" and "\x" are caught too; any ".." in
    // the text, even inside a name, is refused. The message quotes the cwd as written.
    if (path.starts_with('/') || path.find("..") != std::string::npos)
      add(&id, "UNSAFE_CWD", "cwd", fillTemplate("Target cwd '%s' must stay inside project root.", cwd));
  }

  void checkWebPort(const json::Object& target, const std::string& id) {
    const json::Value* port = target.find("web_port");
    if (!port || port->isNull()) return;
    bool valid = false;
    if (port->isInt()) {
      valid = port->asInt() >= 1024 && port->asInt() <= 65535;
    } else if (port->isDouble()) {
      double d = port->asDouble();
      // A JSON number such as 8080.0 passes; 80, 1023.5, the text "8080" or a boolean fails, since
      // only integers and doubles are examined.
      valid = std::isfinite(d) && d == std::trunc(d) && d >= 1024 && d <= 65535;
    }
    if (!valid) add(&id, "INVALID_WEB_PORT", "web_port", "web_port must be an integer between 1024 and 65535.");
  }

  // A framebuffer needs a board whose profile declares an enabled fbdev
  // display; without a readable profile there is nothing to check against.
  void checkFramebuffer(const json::Object& target, const std::string& id) {
    if (utf8::trim(textAt(target, "framebuffer")).empty()) return;
    std::string profileId = textAt(target, "target_profile");
    // A target's own profile wins over the manifest default; when no profile loads, no issue is
    // raised.
    if (utf8::trim(profileId).empty()) profileId = defaultProfile_;
    std::optional<json::Object> profile = loadOfflineBoardProfile(profileId);
    if (profile && !hasFbdevDisplay(*profile)) {
      add(&id, "INVALID_FRAMEBUFFER", "framebuffer",
          fillTemplate("Board '%s' does not have an fbdev display module; remove --framebuffer.", profileId));
    }
  }

  std::string defaultProfile_;
  std::set<std::string> seen_;
  json::Array issues_;
};

}  // namespace

json::Array checkManifestTargets(const json::Object& manifest) {
  TargetChecker checker(manifestDefaultProfile(manifest));
  for (const json::Object* t : manifestTargets(manifest)) checker.check(*t);
  return checker.takeIssues();
}

ValidationResult validateOfflineTargets(const std::string& projectDir) {
  ManifestLocation loc = findManifestRootOffline(projectDir);
  if (!loc.manifest) return {missingManifestAnswer(), 2};
  const json::Object& manifest = *loc.manifest;

  json::Array targetValues;
  for (const json::Object* t : manifestTargets(manifest)) targetValues.emplace_back(*t);
  json::Array issues = checkManifestTargets(manifest);
  std::string profile = manifestDefaultProfile(manifest);
  std::string shown(utf8::trim(profile));
  bool ok = issues.empty();
  // target_count comes before targets in the list, so the size is read before the array is moved
  // into the answer; a blank default profile is written as a default json::Value.
  json::Object answer = json::makeMap({
      {"ok", ok},
      {"mode", "offline"},
      {"manifest_present", true},
      {"manifest_path", loc.path},
      {"project_path", loc.root},
      {"default_target_profile", shown.empty() ? json::Value() : json::Value(shown)},
      {"target_count", targetValues.size()},
      {"targets", std::move(targetValues)},
      {"issues", std::move(issues)},
  });
  return {std::move(answer), ok ? 0 : 2};
}

}  // namespace project
