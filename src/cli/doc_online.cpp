/*
 * Turns a document sub-command into one HTTP request for the desktop backend and returns the
 * backend's JSON answer. forwardFor picks the method, the path below the document-library URL and
 * an optional body. filterQuery, recommendBody and intakeBody build the query and the bodies from
 * the parsed flags and the auto context. runDocOnline then sends the request through the loopback
 * client with the read time-out. A sub-command forwardFor does not know produces no request, only
 * an error text.
 */
#include "cli/doc_online.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/loopback.h"
#include "base/url.h"

namespace cli {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One request to the backend: what runDocOnline sends for a sub-command.
struct Forward {
  std::string method;
  std::string path;  // below the document-library URL, query included
  // Set only for the POST sub-commands; the GET requests built here carry no body.
  std::optional<json::Value> body;
};

// The first positional argument goes in escaped as a single path segment, between "/resources/"
// and the leaf.
std::string resourcePath(const ParsedArgs& args, std::string_view leaf) {
  return "/resources/" + url::escapePathSegment(args.first()) + std::string(leaf);
}

// The filter keys shared by list and index map; stack, module, intent and
// concept only go out for the index map, limit only for the list.
Pairs filterQuery(const ParsedArgs& a, const AutoContext& ctx, bool indexMap) {
  // Empty values are kept here because buildQuery drops them. It also sorts by key, so the order
  // of these pushes does not decide the order on the wire.
  Pairs q = {{"persona", ctx.persona}, {"project_type", a.value("project-type")}, {"board", ctx.board}};
  if (indexMap) {
    q.emplace_back("stack", a.value("stack"));
    q.emplace_back("module", a.value("module"));
  }
  for (const char* key : {"kind", "catalog", "group", "tag", "source"}) q.emplace_back(key, a.value(key));
  if (indexMap) {
    q.emplace_back("intent", a.value("intent"));
    q.emplace_back("concept", a.value("concept"));
  }
  q.emplace_back("q", a.value("q"));
  if (!indexMap) q.emplace_back("limit", a.value("limit"));
  q.emplace_back("cursor", a.value("cursor"));
  q.emplace_back("max_bytes", a.value("max-bytes"));
  return q;
}

json::Value recommendBody(const ParsedArgs& a, const AutoContext& ctx) {
  // An empty persona falls back to "kelp-desktop". project_type and board_id are left out entirely
  // when empty, rather than sent as empty strings.
  json::Object body = json::makeMap({{"persona", ctx.persona.empty() ? "kelp-desktop" : ctx.persona},
                                     {"stacks", json::stringArray(ctx.stacks)},
                                     {"modules", json::stringArray(ctx.modules)},
                                     {"include_drafts", a.on("include-drafts")}});
  if (!ctx.projectType.empty()) body.set("project_type", ctx.projectType);
  if (!ctx.board.empty()) body.set("board_id", ctx.board);
  return body;
}

// The body of verify and import: the path goes out absolute, under the key
// that says whether it names a directory.
json::Value intakeBody(const ParsedArgs& a, bool dryRun) {
  std::string path = a.first();
  if (!path.empty()) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // When making the path absolute fails, it goes out as typed.
    if (!ec) path = absolute.string();
  }
  std::error_code ec;
  // An empty path, or one that is not a directory (a failed check included), is sent as file_path.
  bool isDir = !path.empty() && std::filesystem::is_directory(path, ec);
  return json::makeMap({{"overwrite", a.on("overwrite")},
                        {"dry_run", dryRun},
                        {isDir ? "dir_path" : "file_path", path}});
}

// Only the names tested here are forwarded; any other returns nullopt. For example, "list" with
// only --q "x" and an empty context gives GET "/resources?q=x".
std::optional<Forward> forwardFor(const std::string& sub, const ParsedArgs& a, const AutoContext& ctx) {
  if (sub == "guide") return Forward{"GET", "/guide", std::nullopt};
  if (sub == "index-map") return Forward{"GET", "/index-map" + buildQuery(filterQuery(a, ctx, true)), std::nullopt};
  if (sub == "list") return Forward{"GET", "/resources" + buildQuery(filterQuery(a, ctx, false)), std::nullopt};
  if (sub == "outline") return Forward{"GET", resourcePath(a, "/outline"), std::nullopt};
  if (sub == "manifest") return Forward{"GET", resourcePath(a, "/manifest"), std::nullopt};
  // The content read passes section, file, cursor and max_bytes as a query; empty ones are dropped
  // by buildQuery.
  if (sub == "read") {
    Pairs q = {{"section", a.value("section")},
               {"file", a.value("file")},
               {"cursor", a.value("cursor")},
               {"max_bytes", a.value("max-bytes")}};
    return Forward{"GET", resourcePath(a, "/content") + buildQuery(std::move(q)), std::nullopt};
  }
  if (sub == "recommend") return Forward{"POST", "/recommendations", recommendBody(a, ctx)};
  // verify always sends dry_run true.
  if (sub == "verify") return Forward{"POST", "/verify", intakeBody(a, true)};
  if (sub == "import") {
    bool dryRun = a.on("dry-run");
    // With --dry-run, import is sent to /verify with dry_run true, exactly as verify is; otherwise
    // it goes to /import.
    return Forward{"POST", dryRun ? "/verify" : "/import", intakeBody(a, dryRun)};
  }
  // remove sends the document id in a JSON body, not in the path.
  if (sub == "remove") return Forward{"POST", "/delete", json::makeMap({{"doc_id", a.first()}})};
  if (sub == "seed") return Forward{"POST", "/seed", json::makeMap({{"overwrite", a.on("overwrite")}})};
  if (sub == "validate") return Forward{"GET", "/validate", std::nullopt};
  return std::nullopt;
}

}  // namespace

std::expected<json::Object, std::string> runDocOnline(const std::string& docLibURL, const std::string& sub,
                                                      const ParsedArgs& args, const AutoContext& ctx) {
  std::optional<Forward> f = forwardFor(sub, args, ctx);
  if (!f) return std::unexpected("unknown doc command: " + sub);
  // Only a transport error or a null body counts as failure. An answer with an HTTP error status
  // is still returned as the answer object.
  LoopbackAnswer answer =
      requestLoopbackJSON(docLibURL + f->path, f->method, f->body ? &*f->body : nullptr, kReadTimeout);
  if (!answer.error.empty()) return std::unexpected(answer.error);
  if (!answer.body) return std::unexpected("the backend answered null");
  return std::move(*answer.body);
}

}  // namespace cli
