/*
 * Sends one JSON request to the document-library URL over loopback with the read time-out and
 * wraps the reply's object as the answer. A transport error or a missing body gives nothing, which
 * lets attachedOrLocal fall back to the local store; the HTTP status is not looked at.
 */
#include "core/attached.h"

#include "base/url.h"
#include "core/loopback.h"

namespace core {

namespace {

std::optional<Answer> send(const std::string& docLibURL, const std::string& method, const std::string& path,
                           const json::Value* body) {
  LoopbackAnswer answer = requestLoopbackJSON(docLibURL + path, method, body, kReadTimeout);
  if (!answer.error.empty() || !answer.body) return std::nullopt;
  return Answer::of(std::move(*answer.body));
}

}  // namespace

std::optional<Answer> getFromBackend(const std::string& docLibURL, const std::string& path) {
  return send(docLibURL, "GET", path, nullptr);
}

std::optional<Answer> postToBackend(const std::string& docLibURL, const std::string& path, json::Object body) {
  json::Value value(std::move(body));
  return send(docLibURL, "POST", path, &value);
}

std::string resourcePath(const std::string& docId, std::string_view leaf) {
  return "/resources/" + url::escapePathSegment(docId) + std::string(leaf);
}

}  // namespace core
