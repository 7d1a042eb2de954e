/*
 * Reads members out of parsed JSON answers, with defaults for anything absent or of the wrong
 * type, and builds small HTML pieces from them. The readers return shared empty values by
 * reference, so callers can chain them and iterate without null checks. Each piece that inserts
 * text passes it through escape first.
 */
#include "web/page_parts.h"

namespace web {

namespace {
// Shared empty results for array and object, so the references they return stay valid for the
// program's life.
const json::Array kNoItems;
const json::Object kNoObject;
}  // namespace

std::string_view text(const json::Value* object, std::string_view key) {
  return object ? object->getString(key) : std::string_view();
}

std::string_view text(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->isString() ? std::string_view(v->asString()) : std::string_view();
}

int64_t integer(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v) return 0;
  if (v->isInt()) return v->asInt();
  // A double is truncated toward zero: 3.9 gives 3.
  if (v->isDouble()) return static_cast<int64_t>(v->asDouble());
  return 0;
}

const json::Array& array(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->isArray() ? v->asArray() : kNoItems;
}

const json::Object& object(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && v->isObject() ? v->asObject() : kNoObject;
}

std::string docLink(std::string_view id, std::string_view label) {
  return "<a href=\"" + escape(docHref(id)) + "\">" + escape(label.empty() ? id : label) + "</a>";
}

std::string tagList(const json::Array& items) {
  std::string out;
  for (const json::Value& v : items)
    if (v.isString()) out += "<span class=\"tag\">" + escape(v.asString()) + "</span>";
  return out;
}

std::string commandBox(std::string_view command) {
  return "<div class=\"cmd\"><code>" + escape(command) +
         "</code><button type=\"button\" data-copy=\"" + escape(command) + "\">Copy</button></div>";
}

// A comma goes before each digit whose count of digits to its right is a multiple of three. For
// 1234567, digits.size() is 7, so commas go before index 1 and index 4, giving 1,234,567.
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string countTable(std::string_view caption, const json::Object& counts) {
  std::string out = "<table class=\"counts\"><caption>" + escape(caption) +
                    "</caption><thead><tr><th scope=\"col\">Value</th><th scope=\"col\" class=\"num\">Documents</th>"
                    "</tr></thead><tbody>";
  for (const json::Member& m : counts.members()) {
    // Counts that are not integers show as 0.
    int64_t n = m.value.isInt() ? m.value.asInt() : 0;
    out += "<tr><td>" + escape(m.key) + "</td><td class=\"num\">" + grouped(n) + "</td></tr>";
  }
  out += "</tbody></table>";
  return out;
}

}  // namespace web
