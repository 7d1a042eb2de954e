/*
 * Both printers build the whole text in memory first, then hand it over in one fwrite and flush.
 */
#include "base/output.h"

#include "base/brand.h"

namespace output {

void writeJSON(std::FILE* out, const json::Value& value, bool indent) {
  std::string text = json::write(value, indent);
  if (!indent) text += '\n';
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void printLines(std::FILE* out, std::span<const char* const> lines) {
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += '\n';
  }
  text = brand::brandText(text);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace output
