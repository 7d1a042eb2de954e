/*
 * Turns library results into the answers that operations hand back. A success or a failure
 * envelope is first made map-shaped by toMap. Answer::of then sets exit code 1 only when "ok" is
 * the boolean false.
 */
#include "core/operation.h"

namespace core {

json::Object AutoContext::toJson() const {
  json::Object o = json::Object::Record();
  o.add("persona", persona);
  o.add("projectType", projectType);
  o.add("board", board);
  o.add("stacks", json::stringArray(stacks));
  o.add("modules", json::stringArray(modules));
  o.add("unscoped", unscoped);
  return o;
}

bool isOk(const json::Object& o) {
  const json::Value* ok = o.find("ok");
  return ok && ok->isBool() && ok->asBool();
}

Answer Answer::of(json::Object body) {
  const json::Value* ok = body.find("ok");
  // A missing or non-boolean "ok" counts as success; only an explicit false gives 1.
  int code = ok && ok->isBool() && !ok->asBool() ? 1 : 0;
  return {std::move(body), code, false};
}

json::Object toMap(const json::Value& value) {
  // An object that is already a map is returned as it stands; a non-object becomes an
  // unmarshal_error envelope whose "ok" is false.
  if (value.isObject() && !value.asObject().isRecord()) return value.asObject();
  if (!value.isObject()) {
    return json::makeMap({{"ok", false},
                          {"error_code", "unmarshal_error"},
                          {"error", "json: cannot unmarshal into a map: the value is not an object"}});
  }
  return json::toMapDeep(value).asObject();
}

Answer answerOf(std::expected<json::Object, doclib::DocErrorEnvelope> result) {
  if (!result) return Answer::of(toMap(result.error().toValue()));
  return Answer::of(toMap(json::Value(std::move(*result))));
}

Answer invalidJson(const std::string& message) {
  return Answer::of(toMap(doclib::DocErrorEnvelope::make(400, "invalid_json", message).toValue()));
}

}  // namespace core
