#include "service/routes.h"

#include <expected>
#include <mutex>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/url.h"
#include "core/context.h"
#include "core/doc_intake.h"
#include "core/doc_views.h"
#include "core/targets.h"
#include "service/query.h"
#include "service/target_writes.h"

namespace service {

namespace {

enum class Access { kRead, kLibraryWrite, kProjectWrite };

// What a matched route hands to its handler.
struct Call {
  std::string id;  // the decoded {id} segment, "" when the route has none
  const Target& target;
  std::string_view body;
};

using Handler = ServiceAnswer (*)(const Call&);

struct Route {
  std::string_view method;
  std::string_view pattern;  // "/"-separated; "{id}" matches one segment
  Access access;
  Handler handler;
};

// The library as the service answers from it: always the local store, named
// by the service's own settings.
core::Library library() {
  return core::Library{"", files::getEnv("KELP_DATA_DIR"), files::getEnv("KELP_REPO_ROOT")};
}

std::string queryValue(const Target& t, const std::string& key) {
  auto it = t.query.find(key);
  return it == t.query.end() ? std::string() : it->second;
}

// Persona and board arrive already resolved by the caller's active project;
// the service applies no project of its own.
core::AutoContext contextFromQuery(const Target& t) {
  core::AutoContext ctx;
  ctx.persona = queryValue(t, "persona");
  ctx.board = queryValue(t, "board");
  return ctx;
}

// The filter keys the list and search read; the index map adds stack and
// module.
core::DocFilter filterFromQuery(const Target& t) {
  core::DocFilter f;
  f.projectType = queryValue(t, "project_type");
  f.kind = queryValue(t, "kind");
  f.catalog = queryValue(t, "catalog");
  f.group = queryValue(t, "group");
  f.tag = queryValue(t, "tag");
  f.source = queryValue(t, "source");
  f.q = queryValue(t, "q");
  f.cursor = queryValue(t, "cursor");
  f.maxBytes = queryValue(t, "max_bytes");
  return f;
}

ServiceAnswer guide(const Call&) { return fromAnswer(core::runGuide(library(), {})); }

ServiceAnswer indexMap(const Call& c) {
  core::IndexMapRequest request{contextFromQuery(c.target), filterFromQuery(c.target), queryValue(c.target, "intent"),
                                queryValue(c.target, "concept")};
  request.filter.stack = queryValue(c.target, "stack");
  request.filter.module = queryValue(c.target, "module");
  return fromAnswer(core::runIndexMap(library(), request));
}

ServiceAnswer list(const Call& c) {
  return fromAnswer(core::runList(library(), {contextFromQuery(c.target), filterFromQuery(c.target),
                                              queryValue(c.target, "limit")}));
}

// The words arrive as q.
ServiceAnswer search(const Call& c) {
  return fromAnswer(core::runSearch(library(), {contextFromQuery(c.target), filterFromQuery(c.target),
                                                queryValue(c.target, "q"), queryValue(c.target, "limit")}));
}

// The ready-made read commands are the caller's to add.
ServiceAnswer outline(const Call& c) { return fromAnswer(core::runOutline(library(), {c.id, false})); }
ServiceAnswer manifest(const Call& c) { return fromAnswer(core::runManifest(library(), {c.id})); }

ServiceAnswer content(const Call& c) {
  const Target& t = c.target;
  return fromAnswer(core::runRead(library(), {c.id, queryValue(t, "section"), queryValue(t, "file"),
                                              queryValue(t, "cursor"), queryValue(t, "max_bytes")}));
}

std::optional<json::Object> bodyObject(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->isObject()) return std::nullopt;
  return std::move(value->asObject());
}

ServiceAnswer invalidBody(std::string_view what) {
  return errorAnswer(400, "invalid_json", "the request body must be a JSON object" + std::string(what));
}

// The body is the recommendation context, read exactly as the command line
// reads one from standard input.
ServiceAnswer recommend(const Call& c) {
  if (c.body.empty()) return invalidBody("");
  auto given = core::recommendationContextFromText(std::string(c.body));
  if (!given) return fromAnswer(std::move(given.error()));
  core::RecommendRequest request;
  request.given = std::move(*given);
  return fromAnswer(core::runRecommend(library(), request));
}

ServiceAnswer seed(const Call& c) {
  std::optional<json::Object> body = bodyObject(c.body.empty() ? std::string_view("{}") : c.body);
  if (!body) return invalidBody("");
  const json::Value* v = body->find("overwrite");
  return fromAnswer(core::runSeed(library(), {v && v->isBool() && v->asBool()}));
}

// A body that names only a path and the two switches is what the CLI sends
// for `import PATH` and `verify PATH`: it is answered as that command line
// is offline. Any other body is a full import request.
std::optional<core::ImportRequest> pathOnlyImport(const json::Object& body) {
  core::ImportRequest request;
  bool named = false;
  for (const json::Member& m : body.members()) {
    if (m.key == "file_path" || m.key == "dir_path") {
      if (!m.value.isString() || named) return std::nullopt;
      request.path = m.value.asString();
      named = !request.path.empty();
    } else if (m.key == "overwrite" || m.key == "dry_run") {
      if (!m.value.isBool()) return std::nullopt;
      (m.key == "overwrite" ? request.overwrite : request.dryRun) = m.value.asBool();
    } else {
      return std::nullopt;
    }
  }
  return request;
}

// Verify is always a dry run.
ServiceAnswer importOrVerify(bool verify, const Call& c) {
  std::optional<json::Object> body = bodyObject(c.body);
  if (!body) return invalidBody("");
  std::optional<core::ImportRequest> request = pathOnlyImport(*body);
  if (!request) {
    auto options = core::importOptionsFromText(std::string(c.body));
    if (!options) return fromAnswer(std::move(options.error()));
    request = core::ImportRequest{"", std::move(*options), false, false};
  }
  if (verify) return fromAnswer(core::runVerify(library(), {request->path, request->options, request->overwrite}));
  return fromAnswer(core::runImport(library(), *request));
}

// The request is the body; the directory must be absolute, as the
// service's working directory is not the caller's.
ServiceAnswer importTree(const Call& c) {
  auto request = core::importTreeRequestFromText(std::string(c.body));
  if (!request) return fromAnswer(std::move(request.error()));
  if (request->dir.empty() || request->dir.front() != '/')
    return errorAnswer(400, doclib::kInvalidTreeRequest, "dir must be the absolute path of the tree to import.");
  return fromAnswer(core::runImportTree(library(), *request));
}

ServiceAnswer verify(const Call& c) { return importOrVerify(true, c); }
ServiceAnswer import(const Call& c) { return importOrVerify(false, c); }

ServiceAnswer remove(const Call& c) {
  std::optional<json::Object> body = bodyObject(c.body);
  if (!body) return invalidBody("");
  const json::Value* id = body->find("doc_id");
  if (id && !id->isNull() && !id->isString()) return invalidBody(": 'doc_id' must be a string");
  return fromAnswer(core::runRemove(library(), {id && id->isString() ? id->asString() : std::string()}));
}

ServiceAnswer validate(const Call&) { return fromAnswer(core::runValidate(library(), {})); }

// The project endpoints answer what the offline inspection finds for the
// caller's project directory.
// The directory must be absolute: a relative one would be resolved against
// the service's own working directory, not the caller's.
std::expected<std::string, ServiceAnswer> projectDir(const Call& c) {
  std::string dir = queryValue(c.target, "project_dir");
  if (dir.empty())
    return std::unexpected(
        errorAnswer(400, "missing_project_dir", "The query needs project_dir, the project directory."));
  if (dir.front() != '/' || dir.find('\0') != std::string::npos)
    return std::unexpected(errorAnswer(400, "invalid_project_dir", "project_dir must be an absolute path: " + dir));
  return dir;
}

ServiceAnswer projectContext(const Call& c) {
  auto dir = projectDir(c);
  if (!dir) return dir.error();
  json::Object answer = core::runContext("", {*dir, queryValue(c.target, "target_profile")}).body;
  answer.set("mode", "attached");
  return {200, std::move(answer)};
}

ServiceAnswer validateTargets(const Call& c) {
  auto dir = projectDir(c);
  if (!dir) return dir.error();
  json::Object answer = core::runTargetValidate("", {*dir}).body;
  answer.set("mode", "attached");
  return {200, std::move(answer)};
}

// The manifest writes take their arguments from a JSON body.
template <ServiceAnswer (*Write)(const json::Object&)>
ServiceAnswer manifestWrite(const Call& c) {
  std::optional<json::Object> body = bodyObject(c.body);
  if (!body) return invalidBody("");
  return Write(*body);
}

constexpr Route kRoutes[] = {
    {"GET", "api/doc-library/guide", Access::kRead, guide},
    {"GET", "api/doc-library/index-map", Access::kRead, indexMap},
    {"GET", "api/doc-library/resources", Access::kRead, list},
    {"GET", "api/doc-library/search", Access::kRead, search},
    {"GET", "api/doc-library/resources/{id}/outline", Access::kRead, outline},
    {"GET", "api/doc-library/resources/{id}/manifest", Access::kRead, manifest},
    {"GET", "api/doc-library/resources/{id}/content", Access::kRead, content},
    {"POST", "api/doc-library/recommendations", Access::kRead, recommend},
    {"POST", "api/doc-library/seed", Access::kLibraryWrite, seed},
    {"POST", "api/doc-library/verify", Access::kRead, verify},
    {"POST", "api/doc-library/import", Access::kLibraryWrite, import},
    {"POST", "api/doc-library/import-tree", Access::kLibraryWrite, importTree},
    {"POST", "api/doc-library/delete", Access::kLibraryWrite, remove},
    {"GET", "api/doc-library/validate", Access::kRead, validate},
    {"GET", "api/projects/context", Access::kRead, projectContext},
    {"GET", "api/projects/targets/validate", Access::kRead, validateTargets},
    {"POST", "api/projects/targets/init", Access::kProjectWrite, manifestWrite<initManifest>},
    {"POST", "api/projects/targets/upsert", Access::kProjectWrite, manifestWrite<upsertTarget>},
    {"POST", "api/projects/targets/remove", Access::kProjectWrite, manifestWrite<removeTarget>},
};

// Matches raw segments against a pattern; fills id with the decoded {id}.
bool matches(std::string_view pattern, const std::vector<std::string>& segments, std::string& id) {
  size_t i = 0;
  while (!pattern.empty()) {
    size_t slash = pattern.find('/');
    std::string_view part = pattern.substr(0, slash);
    pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
    if (i >= segments.size()) return false;
    const std::string& seg = segments[i++];
    if (part == "{id}") {
      // An empty id is the runner's to refuse, as it does offline.
      std::optional<std::string> decoded = url::percentDecode(seg, false);
      if (!decoded) return false;
      id = std::move(*decoded);
    } else if (part != seg) {
      return false;
    }
  }
  return i == segments.size();
}

}  // namespace

ServiceAnswer Router::handle(std::string_view method, std::string_view rawTarget, std::string_view body) {
  std::optional<Target> target = parseTarget(rawTarget);
  if (!target) return errorAnswer(400, "invalid_query", "The query string holds a malformed percent escape.");
  bool pathKnown = false;
  for (const Route& route : kRoutes) {
    std::string id;
    if (!matches(route.pattern, target->segments, id)) continue;
    pathKnown = true;
    if (route.method != method) continue;
    Call call{std::move(id), *target, body};
    if (route.access == Access::kRead) return route.handler(call);
    std::lock_guard lock(route.access == Access::kLibraryWrite ? libraryWrites_ : projectWrites_);
    return route.handler(call);
  }
  if (pathKnown) return errorAnswer(405, "method_not_allowed", "Method " + std::string(method) + " is not allowed here.");
  return errorAnswer(404, "not_found", "No endpoint at " + std::string(rawTarget.substr(0, rawTarget.find('?'))) + ".");
}

}  // namespace service
