// The MCP session: a fresh session per input, one message per line. Every
// reply is valid JSON-RPC 2.0 (a response object, or a non-empty array of
// them for a batch), echoes the id of the request it answers, and a
// notification gets no reply. A tool result's text is the JSON of its
// structured content.
//
// The first byte turns writes on (odd) or off; "@@" stands for the private
// directory the store and a small project live in (see sandbox.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "fuzz_common.h"
#include "mcp/session.h"
#include "sandbox.h"

namespace {

// Every path a tool call hands to the file system stays in the sandbox.
bool staysInSandbox(const json::Value& message) {
  const fuzz::Sandbox& box = fuzz::Sandbox::get();
  if (message.isArray()) {
    for (const json::Value& m : message.asArray())
      if (!staysInSandbox(m)) return false;
    return true;
  }
  const json::Value* params = message.get("params");
  const json::Value* args = params ? params->get("arguments") : nullptr;
  if (!args || !args->isObject()) return true;
  for (const char* key : {"path", "project"})
    if (const json::Value* v = args->get(key); v && v->isString() && !box.contains(v->asString())) return false;
  const json::Value* request = args->get("request");
  for (const char* key : {"file_path", "dir_path"})
    if (const json::Value* v = request ? request->get(key) : nullptr; v && v->isString() && !box.contains(v->asString()))
      return false;
  return true;
}

void checkError(const json::Value& error) {
  FUZZ_CHECK(error.isObject());
  const json::Value* code = error.get("code");
  FUZZ_CHECK(code && code->isNumber() && code->asNumber() == static_cast<double>(static_cast<int64_t>(code->asNumber())));
  const json::Value* message = error.get("message");
  FUZZ_CHECK(message && message->isString());
}

// A tool result: content with one text that is the answer as JSON, the
// same answer as structured content when that is sent, and isError.
void checkToolResult(const json::Value& result) {
  const json::Value* content = result.get("content");
  if (!content) return;  // not a tool result
  FUZZ_CHECK(content->isArray() && content->asArray().size() == 1);
  const json::Value& text = content->asArray()[0];
  FUZZ_CHECK(text.getString("type") == "text");
  auto answer = json::parse(text.getString("text"));
  FUZZ_CHECK(answer && answer->isObject());
  if (const json::Value* structured = result.get("structuredContent"))
    FUZZ_CHECK(json::writeCompact(*structured) == json::writeCompact(*answer));
  const json::Value* isError = result.get("isError");
  FUZZ_CHECK(isError && isError->isBool());
}

void checkResponse(const json::Value& r) {
  FUZZ_CHECK(r.isObject());
  for (const json::Member& m : r.asObject().members())
    FUZZ_CHECK(m.key == "jsonrpc" || m.key == "id" || m.key == "result" || m.key == "error");
  FUZZ_CHECK(r.getString("jsonrpc") == "2.0");
  const json::Value* id = r.get("id");
  FUZZ_CHECK(id && (id->isString() || id->isNumber() || id->isNull()));
  const json::Value* result = r.get("result");
  const json::Value* error = r.get("error");
  FUZZ_CHECK((result == nullptr) != (error == nullptr));
  if (error) return checkError(*error);
  FUZZ_CHECK(result->isObject());
  checkToolResult(*result);
}

// A well-formed request with a text id is answered under that id.
std::optional<std::string> textIdOf(const json::Value& message) {
  const json::Value* id = message.isObject() ? message.get("id") : nullptr;
  if (!id || !id->isString() || message.getString("jsonrpc") != "2.0") return std::nullopt;
  return id->asString();
}

bool isNotification(const json::Value& message) {
  if (!message.isObject() || message.get("id") || message.getString("jsonrpc") != "2.0") return false;
  const json::Value* method = message.get("method");
  const json::Value* params = message.get("params");
  return method && method->isString() && (!params || params->isObject() || params->isArray());
}

void checkReply(std::string_view line, const std::optional<json::Value>& reply) {
  auto message = json::parse(line);
  if (message && isNotification(*message)) FUZZ_CHECK(!reply.has_value());
  if (!reply) return;
  // What is sent is the written reply: it must read back as JSON-RPC.
  auto sent = json::parse(json::writeCompact(*reply));
  FUZZ_CHECK(sent.has_value());
  if (sent->isArray()) {
    FUZZ_CHECK(!sent->asArray().empty());
    for (const json::Value& r : sent->asArray()) checkResponse(r);
    return;
  }
  checkResponse(*sent);
  if (std::optional<std::string> id = message ? textIdOf(*message) : std::nullopt)
    FUZZ_CHECK(sent->get("id")->isString() && sent->get("id")->asString() == *id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::enterSandbox(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fuzz::Sandbox& box = fuzz::Sandbox::get();
  std::string text = box.expand(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  // Check every message first, so that a skipped input runs nothing.
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + start, nl - start);
    if (auto message = json::parse(line); message && !staysInSandbox(*message)) return -1;
    lines.push_back(line);
    start = nl + 1;
  }
  bool writes = (data[0] & 1) != 0;
  // A store that imports for minutes grows slow; start it afresh now and then.
  static int writeRuns = 0;
  if (writes && ++writeRuns % 1000 == 0) box.resetStore();
  mcp::Session session(mcp::SessionOptions{.allowWrites = writes});
  for (std::string_view line : lines) checkReply(line, session.handleText(line));
  return 0;
}
