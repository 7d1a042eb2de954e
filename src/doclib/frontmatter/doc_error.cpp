/*
 * Implements the error envelope and its action hints. The hint factories fill in fixed types,
 * methods and hrefs, and make sets status, code and message. The with-setters change the same
 * envelope and return it, so calls chain on a temporary. toJson writes members in a fixed order,
 * leaving out an empty details map and an absent hint.
 */
#include "doclib/frontmatter/doc_error.h"

#include <utility>

namespace doclib {

json::Object DocActionHint::toJson() const {
  json::Object o = json::Object::Record();
  o.add("type", type);
  // Empty members are skipped, so a review_security hint prints only type and note, and a bare
  // hint prints only type.
  if (!method.empty()) o.add("method", method);
  if (!href.empty()) o.add("href", href);
  if (!note.empty()) o.add("note", note);
  return o;
}

DocActionHint DocActionHint::lookupIndexMap() {
  return DocActionHint{"lookup_index_map", "GET", "/api/doc-library/index-map", ""};
}

DocActionHint DocActionHint::inspectOutline(std::string href) {
  return DocActionHint{"inspect_outline", "GET", std::move(href), ""};
}

DocActionHint DocActionHint::reviewSecurity(std::string note) {
  return DocActionHint{"review_security", "", "", std::move(note)};
}

DocActionHint DocActionHint::fixManifest(std::string note) {
  return DocActionHint{"fix_manifest", "", "", std::move(note)};
}

DocErrorEnvelope DocErrorEnvelope::make(int64_t status, std::string code, std::string message) {
  DocErrorEnvelope e;
  e.status = status;
  e.error_code = std::move(code);
  e.error = std::move(message);
  return e;
}

DocErrorEnvelope& DocErrorEnvelope::withDetails(json::Object d) {
  details = std::move(d);
  return *this;
}

DocErrorEnvelope& DocErrorEnvelope::withDetail(std::string key, json::Value value) {
  // details is a map, so keys added here print sorted no matter the call order.
  details.set(std::move(key), std::move(value));
  return *this;
}

DocErrorEnvelope& DocErrorEnvelope::withHint(DocActionHint hint) {
  action_hint = std::move(hint);
  return *this;
}

// The header defaults the argument to true, so withRetryable() with no argument marks the failure
// as retryable.
DocErrorEnvelope& DocErrorEnvelope::withRetryable(bool r) {
  retryable = r;
  return *this;
}

json::Object DocErrorEnvelope::toJson() const {
  json::Object o = json::Object::Record();
  o.add("ok", false);
  o.add("status", status);
  o.add("error_code", error_code);
  o.add("error", error);
  o.add("retryable", retryable);
  // details and action_hint come last and only when present, so a minimal envelope has exactly
  // five members.
  if (!details.empty()) o.add("details", details);
  if (action_hint) o.add("action_hint", action_hint->toJson());
  return o;
}

}  // namespace doclib
