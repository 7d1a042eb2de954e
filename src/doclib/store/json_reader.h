// Reading typed records out of decoded JSON with one set of rules: a member
// that is missing or null leaves the field as it is; a member of another type
// than the field's is an error for the whole record.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace doclib {

class JsonFieldReader {
 public:
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

  void text(const json::Object& o, std::string_view key, std::string& out) {
    const json::Value* v = member(o, key);
    if (!v) return;
    if (v->isString()) out = v->asString();
    else fail(key, "string");
  }

  void integer(const json::Object& o, std::string_view key, int64_t& out) {
    const json::Value* v = member(o, key);
    if (!v) return;
    if (auto i = asInteger(*v)) out = *i;
    else fail(key, "int64");
  }

  void optionalInteger(const json::Object& o, std::string_view key, std::optional<int64_t>& out) {
    const json::Value* v = member(o, key);
    if (!v) return;
    if (auto i = asInteger(*v)) out = *i;
    else fail(key, "int64");
  }

  void textList(const json::Object& o, std::string_view key, std::vector<std::string>& out) {
    const json::Value* v = member(o, key);
    if (!v) return;
    if (!v->isArray()) return fail(key, "[]string");
    out.clear();
    out.reserve(v->asArray().size());
    for (const json::Value& item : v->asArray()) {
      if (item.isString()) out.push_back(item.asString());
      else if (item.isNull()) out.emplace_back();
      else return fail(key, "string");
    }
  }

  // The object at key, or nullptr (missing, null, or a type error).
  const json::Object* object(const json::Object& o, std::string_view key) {
    const json::Value* v = member(o, key);
    if (!v) return nullptr;
    if (v->isObject()) return &v->asObject();
    fail(key, "object");
    return nullptr;
  }

  // Calls each(element) for every element of the list at key; a null element
  // stands for an empty record.
  template <typename Each>
  void list(const json::Object& o, std::string_view key, Each each) {
    const json::Value* v = member(o, key);
    if (!v) return;
    if (!v->isArray()) return fail(key, "array");
    static const json::Object kEmpty = json::Object::Map();
    for (const json::Value& item : v->asArray()) {
      if (item.isNull()) each(kEmpty);
      else if (item.isObject()) each(item.asObject());
      else return fail(key, "object");
      if (failed()) return;
    }
  }

 private:
  static const json::Value* member(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    return v && !v->isNull() ? v : nullptr;
  }

  static std::optional<int64_t> asInteger(const json::Value& v) {
    if (v.isInt()) return v.asInt();
    if (!v.isDouble()) return std::nullopt;
    double d = v.asDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(d);
  }

  void fail(std::string_view key, std::string_view type) {
    if (error_.empty()) error_ = "member " + std::string(key) + ": expected " + std::string(type);
  }

  std::string error_;
};

}  // namespace doclib
