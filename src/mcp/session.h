// One MCP session over JSON-RPC 2.0: the lifecycle (initialize, version
// negotiation), ping, tools/list and tools/call. Takes one message at a time
// and answers with what to send back, if anything.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace mcp {

// The protocol revisions spoken, newest first.
inline constexpr std::string_view kLatestRevision = "2025-06-18";
inline constexpr std::string_view kPreviousRevision = "2025-03-26";

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// A request other than ping before initialize (the code language servers use).
inline constexpr int kNotInitialized = -32002;

struct SessionOptions {
  bool allowWrites = false;
};

class Session {
 public:
  explicit Session(SessionOptions options) : options_(options) {}

  // Answers one message (one line of input, without its line feed): the
  // response to send, or nothing for notifications and client responses.
  std::optional<json::Value> handleText(std::string_view text);

  // The answer to a message longer than the size limit.
  static json::Value tooLarge(size_t limit);

  // The negotiated revision, "" before initialize.
  const std::string& revision() const { return revision_; }

 private:
  std::optional<json::Value> handleMessage(const json::Value& message, bool inBatch);
  json::Value handleRequest(const json::Value& id, const std::string& method, const json::Value* params,
                            bool inBatch);
  json::Value initialize(const json::Value& id, const json::Value* params);
  json::Value callTool(const json::Value& id, const json::Value* params);

  SessionOptions options_;
  std::string revision_;
};

// Reads one message, keeping integers (request ids) exactly as sent.
std::expected<json::Value, std::string> parseMessage(std::string_view text);

// The error response of a request (id null when it cannot be known).
json::Value errorResponse(const json::Value& id, int code, std::string message);

}  // namespace mcp
