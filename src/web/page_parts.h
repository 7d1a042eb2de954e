// Pieces the pages share: reading answer members and drawing common bits.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "web/html.h"

namespace web {

// The text at key of an object value, or "".
std::string_view text(const json::Value* object, std::string_view key);
std::string_view text(const json::Object& object, std::string_view key);
// The integer at key, or 0.
int64_t integer(const json::Object& object, std::string_view key);
// The array at key, or an empty one.
const json::Array& array(const json::Object& object, std::string_view key);
const json::Object& object(const json::Object& object, std::string_view key);

// <a href="/doc/ID">label</a> (the id when label is empty).
std::string docLink(std::string_view id, std::string_view label = "");
// Texts of an array as tags; "" when none.
std::string tagList(const json::Array& items);
// A command to copy, with its copy button.
std::string commandBox(std::string_view command);
// "1,234".
std::string grouped(int64_t n);
// A table of counts (a map of text to count) with a caption.
std::string countTable(std::string_view caption, const json::Object& counts);

}  // namespace web
