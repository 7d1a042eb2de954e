#include "service/routes.h"

#include <cstdio>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/url.h"
#include "cli/auto_context.h"
#include "cli/doc_offline.h"
#include "cli/flags.h"
#include "doclib/frontmatter/doc_error.h"
#include "project/offline_context.h"
#include "project/target_validation.h"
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

// The HTTP status of a runner answer: the envelope's own status on failure.
ServiceAnswer fromRunner(json::Object answer) {
  ServiceAnswer out{200, std::move(answer)};
  const json::Value* ok = out.body.find("ok");
  if (ok && ok->isBool() && !ok->asBool()) {
    const json::Value* status = out.body.find("status");
    out.status = status && status->isInt() && status->asInt() >= 400 && status->asInt() <= 599
                     ? static_cast<int>(status->asInt())
                     : 500;
  }
  return out;
}

ServiceAnswer runOffline(const std::string& sub, const cli::ParsedArgs& args, const cli::AutoContext& ctx,
                         std::FILE* input = nullptr) {
  return fromRunner(cli::runDocOffline(sub, args, ctx, input));
}

void setFlag(cli::ParsedArgs& args, const std::string& flag, const std::string& value) {
  if (value.empty()) return;
  args.values[flag] = value;
  args.seen.insert(flag);
}

// Copies query keys into flags of the same meaning (the key "max_bytes" is
// the flag "max-bytes", "project_type" is "project-type").
void flagsFromQuery(const Target& t, cli::ParsedArgs& args, std::span<const char* const> keys) {
  for (std::string_view key : keys) {
    auto it = t.query.find(std::string(key));
    if (it == t.query.end()) continue;
    std::string flag(key);
    for (char& c : flag)
      if (c == '_') c = '-';
    setFlag(args, flag, it->second);
  }
}

std::string queryValue(const Target& t, const std::string& key) {
  auto it = t.query.find(key);
  return it == t.query.end() ? std::string() : it->second;
}

// Persona and board arrive already resolved by the caller's active project;
// the service applies no project of its own.
cli::AutoContext contextFromQuery(const Target& t) {
  cli::AutoContext ctx;
  ctx.persona = queryValue(t, "persona");
  ctx.board = queryValue(t, "board");
  return ctx;
}

ServiceAnswer guide(const Call&) { return runOffline("guide", {}, {}); }

ServiceAnswer indexMap(const Call& c) {
  static constexpr const char* kKeys[] = {"project_type", "stack", "module", "kind", "catalog", "group", "tag",
                                          "source", "intent", "concept", "q", "cursor", "max_bytes"};
  cli::ParsedArgs args;
  flagsFromQuery(c.target, args, kKeys);
  return runOffline("index-map", args, contextFromQuery(c.target));
}

ServiceAnswer list(const Call& c) {
  static constexpr const char* kKeys[] = {"project_type", "kind", "catalog", "group", "tag", "source",
                                          "q", "limit", "cursor", "max_bytes"};
  cli::ParsedArgs args;
  flagsFromQuery(c.target, args, kKeys);
  return runOffline("list", args, contextFromQuery(c.target));
}

// The words arrive as q; the runner reads them as its positional argument.
ServiceAnswer search(const Call& c) {
  static constexpr const char* kKeys[] = {"project_type", "kind", "catalog", "group", "tag", "source",
                                          "limit", "cursor", "max_bytes"};
  cli::ParsedArgs args;
  flagsFromQuery(c.target, args, kKeys);
  args.positional.push_back(queryValue(c.target, "q"));
  return runOffline("search", args, contextFromQuery(c.target));
}

cli::ParsedArgs docArgs(const Call& c) {
  cli::ParsedArgs args;
  args.positional.push_back(c.id);
  return args;
}

ServiceAnswer outline(const Call& c) { return runOffline("outline", docArgs(c), {}); }
ServiceAnswer manifest(const Call& c) { return runOffline("manifest", docArgs(c), {}); }

ServiceAnswer content(const Call& c) {
  static constexpr const char* kKeys[] = {"section", "file", "cursor", "max_bytes"};
  cli::ParsedArgs args = docArgs(c);
  flagsFromQuery(c.target, args, kKeys);
  return runOffline("read", args, {});
}

std::optional<json::Object> bodyObject(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->isObject()) return std::nullopt;
  return std::move(value->asObject());
}

ServiceAnswer invalidBody(std::string_view what) {
  return errorAnswer(400, "invalid_json", "the request body must be a JSON object" + std::string(what));
}

// Runs a runner sub-command that reads its JSON request from standard input,
// with the body as that input.
ServiceAnswer runWithBody(const std::string& sub, std::string_view body, cli::ParsedArgs args = {}) {
  std::string text(body);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(fmemopen(text.data(), text.size(), "r"), std::fclose);
  if (!input) return errorAnswer(500, "internal_error", "cannot read the request body");
  args.seen.insert("stdin");
  return runOffline(sub, args, {}, input.get());
}

// The body is the recommendation context, read exactly as the runner reads
// one from standard input.
ServiceAnswer recommend(const Call& c) {
  if (c.body.empty()) return invalidBody("");
  return runWithBody("recommend", c.body);
}

ServiceAnswer seed(const Call& c) {
  std::optional<json::Object> body = bodyObject(c.body.empty() ? std::string_view("{}") : c.body);
  if (!body) return invalidBody("");
  cli::ParsedArgs args;
  if (const json::Value* v = body->find("overwrite"); v && v->isBool() && v->asBool()) args.seen.insert("overwrite");
  return runOffline("seed", args, {});
}

// A body that names only a path and the two switches is what the CLI sends
// for `import PATH` and `verify PATH`: it is answered as that command line
// is offline. Any other body is a full import request.
std::optional<cli::ParsedArgs> pathOnlyImport(const json::Object& body) {
  cli::ParsedArgs args;
  std::string path;
  for (const json::Member& m : body.members()) {
    if (m.key == "file_path" || m.key == "dir_path") {
      if (!m.value.isString() || !path.empty()) return std::nullopt;
      path = m.value.asString();
    } else if (m.key == "overwrite" || m.key == "dry_run") {
      if (!m.value.isBool()) return std::nullopt;
      if (m.value.asBool()) args.seen.insert(m.key == "overwrite" ? "overwrite" : "dry-run");
    } else {
      return std::nullopt;
    }
  }
  args.positional.push_back(path);
  return args;
}

// Verify is always a dry run.
ServiceAnswer importOrVerify(const std::string& sub, const Call& c) {
  std::optional<json::Object> body = bodyObject(c.body);
  if (!body) return invalidBody("");
  if (std::optional<cli::ParsedArgs> args = pathOnlyImport(*body)) return runOffline(sub, *args, {});
  return runWithBody(sub, c.body);
}

// The tree import takes its request as a JSON body; the directory must be
// absolute, as the service's working directory is not the caller's.
ServiceAnswer importTree(const Call& c) {
  std::optional<json::Object> body = bodyObject(c.body);
  if (!body) return invalidBody("");
  const json::Value* dir = body->find("dir");
  if (!dir) dir = body->find("dir_path");
  if (!dir || !dir->isString() || dir->asString().empty() || dir->asString().front() != '/')
    return errorAnswer(400, "invalid_tree_request", "dir must be the absolute path of the tree to import.");
  return runWithBody("import-tree", c.body);
}

ServiceAnswer verify(const Call& c) { return importOrVerify("verify", c); }
ServiceAnswer import(const Call& c) { return importOrVerify("import", c); }

ServiceAnswer remove(const Call& c) {
  std::optional<json::Object> body = bodyObject(c.body);
  if (!body) return invalidBody("");
  const json::Value* id = body->find("doc_id");
  if (id && !id->isNull() && !id->isString()) return invalidBody(": 'doc_id' must be a string");
  cli::ParsedArgs args;
  args.positional.push_back(id && id->isString() ? id->asString() : std::string());
  return runOffline("remove", args, {});
}

ServiceAnswer validate(const Call&) { return runOffline("validate", {}, {}); }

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
  json::Object answer = project::buildOfflineContext(*dir, queryValue(c.target, "target_profile"));
  answer.set("mode", "attached");
  return {200, std::move(answer)};
}

ServiceAnswer validateTargets(const Call& c) {
  auto dir = projectDir(c);
  if (!dir) return dir.error();
  json::Object answer = project::validateOfflineTargets(*dir).answer;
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

ServiceAnswer errorAnswer(int status, std::string code, std::string message) {
  return {status, json::toMapDeep(doclib::DocErrorEnvelope::make(status, std::move(code), std::move(message)).toValue())
                      .asObject()};
}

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
