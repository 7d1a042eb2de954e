/*
 * Runs the target sub-commands: help, the write commands init, set and remove, which only post to
 * the desktop backend, and list and validate, which ask the backend first and fall back to reading
 * the manifest offline when there is no backend or no usable reply. Each path ends in one JSON
 * object and an exit code; refusals are written on one line to the error stream, other answers to
 * the output stream. The project directory is resolved once from the parsed flags before any
 * sub-command runs.
 */
#include <optional>

#include "base/brand.h"
#include "base/utf8.h"
#include "cli/flags.h"
#include "cli/loopback.h"
#include "cli/output.h"
#include "project/commands.h"
#include "project/help_text.h"
#include "project/offline_context.h"
#include "project/messages.h"
#include "project/paths.h"
#include "project/target_requests.h"
#include "project/target_validation.h"

namespace project {

namespace {

using cli::ParsedArgs;

// Refusals go to the error stream on one line.
int refuse(std::FILE* err, json::Object envelope, int code) {
  cli::writeJSON(err, json::Value(std::move(envelope)), false);
  return code;
}

// Answers go to the output stream, failures passed through from the backend included; only
// refusals use the error stream.
int answer(std::FILE* out, json::Object object, int code) {
  cli::writeJSON(out, json::Value(std::move(object)), true);
  return code;
}

// True only for a boolean true at "ok"; a missing key, the text "true" or the number 1 all read as
// not ok.
bool isOk(const json::Object& o) {
  const json::Value* ok = o.find("ok");
  return ok && ok->isBool() && ok->asBool();
}

// Exit code 3 marks an absent or unreachable backend, apart from usage errors (2) and refused
// operations (1).
int refuseNotRunning(std::FILE* err, std::string message) {
  return refuse(err,
                json::makeMap({{"ok", false},
                               {"error_code", "kelp_not_running"},
                               {"mode", "offline"},
                               {"error", std::move(message)}}),
                3);
}

// init, set and remove: the desktop backend edits the manifest; this program
// never writes it.
int runWrite(const std::string& sub, const ParsedArgs& args, const std::string& projectDir,
             const std::string& backendURL, std::FILE* out, std::FILE* err) {
  if (backendURL.empty()) {
    constexpr std::string_view kMessage =
        "{product} Desktop is not running. '{cli} target %s' requires a running {product} backend.";
    // The sub-command is filled in first and brand placeholders replaced afterwards; sub is one of
    // the three write names here.
    return refuseNotRunning(err, brand::brandText(fillTemplate(kMessage, sub)));
  }
  json::Object body;
  std::string path;
  if (sub == "init") {
    body = initBody(args, projectDir);
    path = "/api/projects/targets/init";
  } else {
    std::string id = targetId(args);
    if (id.empty()) {
      std::string usage = sub == "set" ? "Target id is required: kelpcli target set <id> [options]"
                                       : "Target id is required: kelpcli target remove <id>";
      // A missing id is answered on the output stream with code 2, and no request is sent.
      return answer(out, json::makeMap({{"ok", false}, {"code", "MISSING_TARGET_ID"}, {"error", usage}}), 2);
    }
    if (sub == "set") {
      body = setBody(args, projectDir, id);
      path = "/api/projects/targets/upsert";
    } else {
      body = json::makeMap({{"project_dir", projectDir}, {"id", id}});
      path = "/api/projects/targets/remove";
    }
  }
  json::Value request(std::move(body));
  cli::LoopbackAnswer reply = cli::requestLoopbackJSON(backendURL + path, "POST", &request, cli::kWriteTimeout);
  // A transport error and a reply without a JSON body both count as an unreachable backend, exit
  // 3.
  if (!reply.error.empty() || !reply.body) {
    std::string why = reply.error.empty() ? "empty answer (null)" : reply.error;
    return refuseNotRunning(err, brand::brandText("Failed to reach {product} backend: ") + why);
  }
  // Example: 400 gives 2 even when the body says ok; 409 with ok false gives 1; 200 with ok true
  // gives 0. The backend's body is passed on unchanged.
  int code = reply.status == 400 ? 2 : isOk(*reply.body) ? 0 : 1;
  return answer(out, std::move(*reply.body), code);
}

// The target list out of a context answer, attached or offline.
json::Object listProjection(const json::Object& context, const char* mode) {
  const json::Object* project = nullptr;
  if (const json::Value* data = context.find("data"); data && data->isObject())
    if (const json::Value* p = data->asObject().find("project"); p && p->isObject()) project = &p->asObject();
  // Copies the value at key from data.project, or yields a default json::Value when any level is
  // missing or not an object, so an odd context still fills every field.
  auto pick = [&](std::string_view key) {
    const json::Value* v = project ? project->find(key) : nullptr;
    return v ? *v : json::Value();
  };
  return json::makeMap({{"ok", true},
                        {"mode", mode},
                        {"project_path", pick("path")},
                        {"manifest_present", pick("manifest_present")},
                        {"needs_manifest_init", pick("needs_manifest_init")},
                        {"default_target_profile", pick("default_target_profile")},
                        {"targets", pick("configured_targets")}});
}

// A read request to the backend; nothing when there is no backend or no
// usable answer.
std::optional<cli::LoopbackAnswer> readFromBackend(const std::string& backendURL, const std::string& path,
                                                   const std::string& projectDir) {
  if (backendURL.empty()) return std::nullopt;
  // The project directory goes as a query parameter, so both read endpoints receive it the same
  // way.
  std::string url = backendURL + path + cli::buildQuery({{"project_dir", projectDir}});
  cli::LoopbackAnswer reply = cli::requestLoopbackJSON(url, "GET", nullptr, cli::kReadTimeout);
  if (!reply.error.empty() || !reply.body) return std::nullopt;
  return reply;
}

// True when a context answer holds the project's target list.
bool holdsTargetList(const json::Object& context) {
  const json::Value* data = context.find("data");
  const json::Value* project = data && data->isObject() ? data->asObject().find("project") : nullptr;
  const json::Value* targets =
      project && project->isObject() ? project->asObject().find("configured_targets") : nullptr;
  return targets && targets->isArray();
}

int runList(const std::string& projectDir, const std::string& backendURL, std::FILE* out) {
  if (auto reply = readFromBackend(backendURL, "/api/projects/context", projectDir)) {
    // A 400 means the backend refused the request itself, so its body is shown as a usage failure,
    // exit 2.
    if (reply->status == 400) return answer(out, std::move(*reply->body), 2);
    if (holdsTargetList(*reply->body)) return answer(out, listProjection(*reply->body, "attached"), 0);
    // A busy or failing backend (503, 500, a web page) has no list to give:
    // its own failure is shown, and an ok without a list is one too.
    if (!isOk(*reply->body)) return answer(out, std::move(*reply->body), 1);
    return answer(out,
                  json::makeMap({{"ok", false},
                                 {"error_code", "invalid_backend_answer"},
                                 {"mode", "attached"},
                                 {"error", "The backend's project context holds no target list."}}),
                  1);
  }
  // No backend URL, a transport error or an empty reply all land here: the list is built from the
  // manifest offline and exits 0.
  return answer(out, listProjection(buildOfflineContext(projectDir, ""), "offline"), 0);
}

int runValidate(const std::string& projectDir, const std::string& backendURL, std::FILE* out) {
  if (auto reply = readFromBackend(backendURL, "/api/projects/targets/validate", projectDir)) {
    json::Object& body = *reply->body;
    // A mode the backend set is kept; otherwise the answer is marked attached so it can be told
    // apart from an offline one.
    if (!body.contains("mode")) body.set("mode", "attached");
    // Unlike list, any backend failure here exits 2, the same code offline validation uses for
    // issues.
    int code = reply->status != 400 && isOk(body) ? 0 : 2;
    return answer(out, std::move(body), code);
  }
  ValidationResult result = validateOfflineTargets(projectDir);
  return answer(out, std::move(result.answer), result.exitCode);
}

}  // namespace

void printTargetHelp(std::FILE* out) {
  std::string text;
  for (const char* line : kTargetHelpLines) {
    text += line;
    text += '\n';
  }
  // The whole text goes out in one write and is flushed so it reaches out at once.
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

int runTargetCommand(const std::vector<std::string>& args, const std::string& backendURL, std::FILE* out,
                     std::FILE* err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printTargetHelp(out);
    return 0;
  }
  const std::string& sub = args[0];
  // Flags are parsed from the words after the sub-command; a help flag among them wins even over
  // an unknown sub-command.
  ParsedArgs parsed = cli::parseFlags(std::vector<std::string>(args.begin() + 1, args.end()));
  if (parsed.on("help")) {
    printTargetHelp(out);
    return 0;
  }
  std::string projectDir = resolveProjectDir(parsed);
  if (sub == "init" || sub == "set" || sub == "remove")
    return runWrite(sub, parsed, projectDir, backendURL, out, err);
  if (sub == "list") return runList(projectDir, backendURL, out);
  if (sub == "validate") return runValidate(projectDir, backendURL, out);
  // The sub-command is quoted as typed: no placeholder in it is replaced.
  return refuse(err,
                json::makeMap({{"ok", false},
                               {"error_code", "unsupported_command"},
                               {"error", fillTemplate("Command 'kelpcli target %s' is not supported. Run 'kelpcli "
                                              "target --help'.",
                                              sub)}}),
                2);
}

}  // namespace project
