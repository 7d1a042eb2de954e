/*
 * Runs the target operations against the desktop backend over loopback HTTP. list and validate
 * first send a GET with the project directory as a query parameter. When there is no backend URL
 * or no usable reply, they answer from the project's own files, so both reads always produce an
 * answer. init, set and remove build a JSON body and POST it through sendWrite. Without a backend
 * URL these three are refused before any request field is checked.
 */
#include "core/targets.h"

#include "base/brand.h"
#include "core/loopback.h"
#include "project/messages.h"
#include "project/offline_context.h"
#include "project/target_requests.h"
#include "project/target_validation.h"

namespace core {

namespace {

Answer notRunning(std::string message) {
  json::Object body = json::makeMap(
      {{"ok", false}, {"error_code", "kelp_not_running"}, {"mode", "offline"}, {"error", std::move(message)}});
  // Exit code 3 with the refusal flag set, so the command line prints this on one line to standard
  // error.
  return {std::move(body), 3, true};
}

Answer needsBackend(std::string_view command) {
  constexpr std::string_view kMessage =
      "{product} Desktop is not running. '{cli} target %s' requires a running {product} backend.";
  // The subcommand name fills the %s of the template, and the result goes through brandText for
  // its brace placeholders.
  return notRunning(brand::brandText(project::fillTemplate(kMessage, command)));
}

Answer missingTargetId(std::string usage) {
  // Exit code 2 and no refusal flag, so this goes to standard output; its key is "code", not
  // "error_code" as in the other failures here.
  return {json::makeMap({{"ok", false}, {"code", "MISSING_TARGET_ID"}, {"error", std::move(usage)}}), 2};
}

// init, set and remove: the desktop backend edits the manifest; this program
// never writes it.
Answer sendWrite(const std::string& backendURL, const std::string& path, json::Object body) {
  // requestLoopbackJSON takes the payload by pointer, so the body is wrapped in a value that
  // outlives the call.
  json::Value request(std::move(body));
  LoopbackAnswer reply = requestLoopbackJSON(backendURL + path, "POST", &request, kWriteTimeout);
  // A transport error and a reply with no parsed body both count as an unreachable backend and
  // give the exit-3 refusal. The error text, or "empty answer (null)" when there is none, follows
  // the branded prefix.
  if (!reply.error.empty() || !reply.body) {
    std::string why = reply.error.empty() ? "empty answer (null)" : reply.error;
    return notRunning(brand::brandText("Failed to reach {product} backend: ") + why);
  }
  // A 400 maps to 2, like a local usage error. Otherwise only the body's "ok" decides: true gives
  // 0, and a false, missing or non-boolean "ok" gives 1.
  int code = reply.status == 400 ? 2 : isOk(*reply.body) ? 0 : 1;
  return {std::move(*reply.body), code};
}

// The target list out of a context answer, attached or offline.
json::Object listProjection(const json::Object& context, const char* mode) {
  // Walks data.project; when either level is missing or not an object, project stays null and
  // every field picked below becomes JSON null.
  const json::Object* project = nullptr;
  if (const json::Value* data = context.find("data"); data && data->isObject())
    if (const json::Value* p = data->asObject().find("project"); p && p->isObject()) project = &p->asObject();
  auto pick = [&](std::string_view key) {
    const json::Value* v = project ? project->find(key) : nullptr;
    // A missing key yields a null value rather than being left out, so the list answer carries
    // every key whatever the context held.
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
std::optional<LoopbackAnswer> readFromBackend(const std::string& backendURL, const std::string& path,
                                              const std::string& projectDir) {
  // No backend URL means offline, and callers then take their local fallback.
  if (backendURL.empty()) return std::nullopt;
  std::string url = backendURL + path + buildQuery({{"project_dir", projectDir}});
  LoopbackAnswer reply = requestLoopbackJSON(url, "GET", nullptr, kReadTimeout);
  // A transport failure or an unparsed body is treated like having no backend, so an unreachable
  // backend falls back to the local files instead of failing.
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

}  // namespace

Answer runTargetList(const std::string& backendURL, const TargetListRequest& request) {
  if (auto reply = readFromBackend(backendURL, "/api/projects/context", request.projectDir)) {
    // A 400 from the backend is passed through as written, with exit code 2.
    if (reply->status == 400) return {std::move(*reply->body), 2};
    if (holdsTargetList(*reply->body)) return {listProjection(*reply->body, "attached"), 0};
    // A busy or failing backend (503, 500, a web page) has no list to give:
    // its own failure is shown, and an ok without a list is one too.
    if (!isOk(*reply->body)) return {std::move(*reply->body), 1};
    // Reached only when the backend says ok but configured_targets is absent or not an array; this
    // answer exits with 1.
    return {json::makeMap({{"ok", false},
                           {"error_code", "invalid_backend_answer"},
                           {"mode", "attached"},
                           {"error", "The backend's project context holds no target list."}}),
            1};
  }
  // The offline context goes through the same projection, so attached and offline list answers
  // have the same shape.
  return {listProjection(project::buildOfflineContext(request.projectDir, ""), "offline"), 0};
}

Answer runTargetValidate(const std::string& backendURL, const TargetValidateRequest& request) {
  if (auto reply = readFromBackend(backendURL, "/api/projects/targets/validate", request.projectDir)) {
    json::Object& body = *reply->body;
    // The backend's answer is kept whole; mode is added only when the backend did not set one, so
    // its own value wins.
    if (!body.contains("mode")) body.set("mode", "attached");
    // Validation failures exit 2 rather than 1: any 400, or any answer whose "ok" is not true.
    int code = reply->status != 400 && isOk(body) ? 0 : 2;
    return {std::move(body), code};
  }
  // Offline validation supplies both the answer and the exit code itself.
  project::ValidationResult result = project::validateOfflineTargets(request.projectDir);
  return {std::move(result.answer), result.exitCode};
}

Answer runTargetInit(const std::string& backendURL, const TargetInitRequest& request) {
  // Checked first, so without a backend a call is refused with exit code 3 whatever its fields
  // hold.
  if (backendURL.empty()) return needsBackend("init");
  json::Object body = json::makeMap(
      {{"project_dir", request.projectDir}, {"target_profile", request.targetProfile}, {"force", request.force}});
  if (!request.projectId.empty()) body.set("project_id", request.projectId);
  return sendWrite(backendURL, "/api/projects/targets/init", std::move(body));
}

Answer runTargetSet(const std::string& backendURL, const TargetSetRequest& request) {
  // The backend check comes before the id check, so with no backend a missing id still gets the
  // refusal, not exit code 2.
  if (backendURL.empty()) return needsBackend("set");
  if (request.id.empty()) return missingTargetId("Target id is required: kelpcli target set <id> [options]");
  json::Object body = json::makeMap({{"project_dir", request.projectDir}, {"id", request.id}});
  // Pointers to the optionals keep the table from copying the strings. A field is sent whenever it
  // holds a value, even an empty string.
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"name", &request.name},
      {"target_profile", &request.targetProfile},
      {"lang", &request.lang},
      {"project_type", &request.projectType},
      {"mode", &request.mode},
      {"abi", &request.abi},
      {"cwd", &request.cwd},
      {"build_cmd", &request.buildCmd},
      {"run_cmd", &request.runCmd},
      {"host_artifact", &request.hostArtifact},
      {"target_bin_path", &request.targetBinPath},
      {"framebuffer", &request.framebuffer},
      {"safe_state_cmd", &request.safeStateCmd},
  };
  for (const auto& [key, value] : fields)
    if (*value) body.set(key, **value);
  if (request.webPort) body.set("web_port", project::webPortValue(*request.webPort));
  // create_manifest is sent only when true; false is left out and the backend decides.
  if (request.createManifest) body.set("create_manifest", true);
  return sendWrite(backendURL, "/api/projects/targets/upsert", std::move(body));
}

Answer runTargetRemove(const std::string& backendURL, const TargetRemoveRequest& request) {
  if (backendURL.empty()) return needsBackend("remove");
  if (request.id.empty()) return missingTargetId("Target id is required: kelpcli target remove <id>");
  return sendWrite(backendURL, "/api/projects/targets/remove",
                   json::makeMap({{"project_dir", request.projectDir}, {"id", request.id}}));
}

}  // namespace core
