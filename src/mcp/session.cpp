/*
 * Answers JSON-RPC 2.0 messages for one MCP session. handleText parses a line with exact integers
 * and passes a single message, or each batch element, to handleMessage, which checks the envelope,
 * drops notifications and client responses and hands requests to handleRequest for routing.
 * initialize sets revision_, which every method but initialize and ping requires, and which
 * decides batch support, the server title and whether tool results carry structuredContent.
 * callTool finds the tool, write tools only when allowed, runs it and wraps its answer as text
 * content.
 */
#include "mcp/session.h"

#include <cmath>

#include "base/brand.h"
#include "mcp/tools.h"

namespace mcp {

namespace {

constexpr std::string_view kServerVersion = "0.1.0";

constexpr std::string_view kInstructions =
    "Tools over the local document library and the current project. Walk the ladder to spend few tokens: "
    "index_map (L0) first, then search or list (L1) to pick documents, outline (L2) to see a document's "
    "sections, read (L3) for one section, following continuation cursors for more. context tells you about "
    "the project. Failures come back as tool results with isError and an envelope with error_code.";

json::Value response(const json::Value& id, json::Value result) {
  return json::makeRecord({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// Ids are texts or numbers. Integers arrive exact (the message is read with
// exact integers); a whole number written with a fraction or an exponent is
// echoed without them.
std::optional<json::Value> validId(const json::Value& id) {
  // Integers pass unchanged; a whole double becomes an integer, so 5.0 and 1e3 echo as 5 and 1000,
  // while 2.5 or 1e19 echo as given. Null, booleans, arrays and objects are rejected.
  if (id.isString() || id.isInt()) return id;
  if (id.isDouble()) {
    double d = id.asDouble();
    // The bound keeps the cast in range: every double smaller than 2^63 in size fits in int64.
    if (d == std::floor(d) && std::fabs(d) < 0x1p63) return json::Value(static_cast<int64_t>(d));
    return id;
  }
  return std::nullopt;
}

bool supportsRevision(std::string_view revision) {
  return revision == kLatestRevision || revision == kPreviousRevision;
}

}  // namespace

std::expected<json::Value, std::string> parseMessage(std::string_view text) {
  // Exact integers keep ids past 2^53 distinct, which echoing ids and matching cancellations rely
  // on.
  return json::parse(text, json::ParseOptions{.exactIntegers = true});
}

json::Value errorResponse(const json::Value& id, int code, std::string message) {
  return json::makeRecord(
      {{"jsonrpc", "2.0"},
       {"id", id},
       {"error", json::makeRecord({{"code", code}, {"message", std::move(message)}})}});
}

json::Value Session::tooLarge(size_t limit) {
  // No id can be echoed because the message was never parsed.
  return errorResponse(nullptr, kInvalidRequest,
                       "Invalid Request: message longer than " + std::to_string(limit) + " bytes");
}

std::optional<json::Value> Session::handleText(std::string_view text) {
  auto parsed = parseMessage(text);
  // An unparseable line gets a null id, since its id cannot be known.
  if (!parsed) return errorResponse(nullptr, kParseError, "Parse error: " + parsed.error());
  // Batches are refused before initialize too, as revision_ is then empty.
  if (!parsed->isArray()) return handleMessage(*parsed, false);
  // Batches belong to the previous revision only.
  if (revision_ != kPreviousRevision)
    return errorResponse(nullptr, kInvalidRequest, "Invalid Request: batches are not part of this protocol revision");
  if (parsed->asArray().empty()) return errorResponse(nullptr, kInvalidRequest, "Invalid Request: empty batch");
  json::Array responses;
  for (const json::Value& message : parsed->asArray())
    if (auto answer = handleMessage(message, true)) responses.push_back(std::move(*answer));
  // A batch of only notifications and client responses gets no reply at all, not an empty array.
  if (responses.empty()) return std::nullopt;
  return json::Value(std::move(responses));
}

std::optional<json::Value> Session::handleMessage(const json::Value& message, bool inBatch) {
  if (!message.isObject()) return errorResponse(nullptr, kInvalidRequest, "Invalid Request: not an object");
  const json::Object& m = message.asObject();
  const json::Value* rawId = m.find("id");
  const json::Value* method = m.find("method");
  std::optional<json::Value> id;
  // The id is checked first so that later envelope errors can echo it; an invalid id is answered
  // with a null id.
  if (rawId) {
    id = validId(*rawId);
    if (!id) return errorResponse(nullptr, kInvalidRequest, "Invalid Request: id must be a string or a number");
  }
  const json::Value* version = m.find("jsonrpc");
  if (!version || !version->isString() || version->asString() != "2.0")
    return errorResponse(id.value_or(nullptr), kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
  if (!method) {
    // A response from the client: this server sends no requests, so none is awaited.
    if (id && (m.contains("result") || m.contains("error"))) return std::nullopt;
    return errorResponse(id.value_or(nullptr), kInvalidRequest, "Invalid Request: no method");
  }
  if (!method->isString())
    return errorResponse(id.value_or(nullptr), kInvalidRequest, "Invalid Request: method must be a string");
  const json::Value* params = m.find("params");
  // Arrays pass here and are refused as invalid params in handleRequest, so only a request, not a
  // notification, gets that error.
  if (params && !params->isObject() && !params->isArray())
    return errorResponse(id.value_or(nullptr), kInvalidRequest, "Invalid Request: params must be an object");
  // Notifications are never answered; none of them needs an action here.
  if (!id) return std::nullopt;
  return handleRequest(*id, method->asString(), params, inBatch);
}

json::Value Session::handleRequest(const json::Value& id, const std::string& method, const json::Value* params,
                                   bool inBatch) {
  if (params && !params->isObject()) return errorResponse(id, kInvalidParams, "Invalid params: params must be an object");
  if (method == "initialize") {
    if (inBatch) return errorResponse(id, kInvalidRequest, "Invalid Request: initialize must not be batched");
    return initialize(id, params);
  }
  // ping is answered even before initialize, with an empty object.
  if (method == "ping") return response(id, json::Object::Record());
  if (revision_.empty()) return errorResponse(id, kNotInitialized, "Server not initialized: send initialize first");
  if (method == "tools/list") {
    json::Array tools;
    // Under the latest revision each listing is built with structured output; write tools appear
    // only with allowWrites.
    bool structured = revision_ == kLatestRevision;
    for (const ToolSpec& tool : toolTable())
      if (!tool.writes || options_.allowWrites) tools.emplace_back(toolListing(tool, structured));
    return response(id, json::makeRecord({{"tools", std::move(tools)}}));
  }
  if (method == "tools/call") return callTool(id, params);
  return errorResponse(id, kMethodNotFound, "Method not found: " + method);
}

json::Value Session::initialize(const json::Value& id, const json::Value* params) {
  // Only the first initialize counts; a repeat cannot change the revision.
  if (!revision_.empty()) return errorResponse(id, kInvalidRequest, "Invalid Request: already initialized");
  const json::Value* requested = params ? params->get("protocolVersion") : nullptr;
  // A missing or non-text protocolVersion leaves revision_ empty, so the client can try again.
  if (!requested || !requested->isString())
    return errorResponse(id, kInvalidParams, "Invalid params: protocolVersion must be a string");
  // The client's revision when spoken here, else the newest one spoken.
  revision_ = supportsRevision(requested->asString()) ? requested->asString() : std::string(kLatestRevision);
  json::Object serverInfo = json::Object::Record();
  serverInfo.add("name", std::string(brand::cliName()) + "-mcp");
  if (revision_ == kLatestRevision) serverInfo.add("title", std::string(brand::productName()) + " document library");
  serverInfo.add("version", kServerVersion);
  // The chosen revision is echoed, and it differs from the requested one when that was not
  // supported.
  return response(id, json::makeRecord({{"protocolVersion", revision_},
                                        {"capabilities", json::makeRecord({{"tools", json::makeRecord({{"listChanged", false}})}})},
                                        {"serverInfo", std::move(serverInfo)},
                                        {"instructions", kInstructions}}));
}

json::Value Session::callTool(const json::Value& id, const json::Value* params) {
  const json::Value* name = params ? params->get("name") : nullptr;
  if (!name || !name->isString()) return errorResponse(id, kInvalidParams, "Invalid params: name must be a string");
  // Write tools are found only with allowWrites; a second lookup with writes allowed tells a
  // hidden tool apart from an unknown name.
  const ToolSpec* tool = findTool(name->asString(), options_.allowWrites);
  if (!tool) {
    std::string message = "Invalid params: unknown tool '" + name->asString() + "'";
    if (findTool(name->asString(), true)) message += " (writes are off: start the server with --allow-writes)";
    return errorResponse(id, kInvalidParams, message);
  }
  const json::Value* arguments = params->get("arguments");
  if (arguments && !arguments->isNull() && !arguments->isObject())
    return errorResponse(id, kInvalidParams, "Invalid params: arguments must be an object");
  static const json::Object kNoArguments;
  // Absent or null arguments read as an empty object.
  auto args = readArguments(*tool, arguments && arguments->isObject() ? arguments->asObject() : kNoArguments);
  if (!args) return errorResponse(id, kInvalidParams, "Invalid params: " + args.error());
  core::Answer answer = runTool(*tool, *args);
  const json::Value* ok = answer.body.find("ok");
  // A tool fails through the answer's own status or through ok: false in its body; either way the
  // reply is a JSON-RPC result with isError set, not an error response.
  bool failed = answer.failed() || (ok && ok->isBool() && !ok->asBool());
  json::Object result = json::Object::Record();
  // The text is written before the body is moved into structuredContent below; writing it after
  // the move would read a moved-from body.
  json::Object text = json::makeRecord({{"type", "text"}, {"text", json::writeCompact(json::Value(answer.body))}});
  result.add("content", json::Array{json::Value(std::move(text))});
  if (revision_ == kLatestRevision) result.add("structuredContent", std::move(answer.body));
  result.add("isError", failed);
  return response(id, std::move(result));
}

}  // namespace mcp
