// Message templates of the project commands.
#pragma once

#include <string>
#include <string_view>

namespace project {

// Fills the single %s of a message template; the argument is not scanned
// for placeholders.
inline std::string fillTemplate(std::string_view tmpl, std::string_view arg) {
  size_t at = tmpl.find("%s");
  if (at == std::string_view::npos) return std::string(tmpl);
  std::string text;
  text.reserve(tmpl.size() + arg.size());
  text.append(tmpl.substr(0, at)).append(arg).append(tmpl.substr(at + 2));
  return text;
}

}  // namespace project
