// The error envelope every failing library operation returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace doclib {

// The next call or step that helps the agent. JSON members in this order:
// type, method (omitted when empty), href (omitted when empty), note
// (omitted when empty).
struct DocActionHint {
  std::string type;
  std::string method;
  std::string href;
  std::string note;

  json::Object toJson() const;  // a record

  // The hint types in use.
  // type "lookup_index_map", method "GET", href "/api/doc-library/index-map".
  static DocActionHint lookupIndexMap();
  // type "inspect_outline", method "GET", href as given (an outline or
  // manifest path of the document-library API).
  static DocActionHint inspectOutline(std::string href);
  // type "review_security" with a note.
  static DocActionHint reviewSecurity(std::string note);
  // type "fix_manifest" with a note.
  static DocActionHint fixManifest(std::string note);
};

// A library failure. JSON members in this order: ok (always false), status,
// error_code, error, retryable, details (omitted when empty), action_hint
// (omitted when absent).
struct DocErrorEnvelope {
  int64_t status = 0;
  std::string error_code;
  std::string error;
  bool retryable = false;
  json::Object details = json::Object::Map();  // written with sorted keys
  std::optional<DocActionHint> action_hint;

  // ok false, retryable false, no details, no hint.
  static DocErrorEnvelope make(int64_t status, std::string code, std::string message);

  // Chainable setters: DocErrorEnvelope::make(404, "document_not_found", msg)
  //   .withDetail("doc_id", id).withHint(DocActionHint::lookupIndexMap())
  DocErrorEnvelope& withDetails(json::Object details);
  DocErrorEnvelope& withDetail(std::string key, json::Value value);
  DocErrorEnvelope& withHint(DocActionHint hint);
  DocErrorEnvelope& withRetryable(bool retryable = true);

  json::Object toJson() const;  // a record
  json::Value toValue() const { return json::Value(toJson()); }
};

}  // namespace doclib
