#include "doclib/search/snippet.h"

#include <algorithm>

#include "base/utf8.h"

namespace doclib::search {

namespace {

constexpr std::string_view kEllipsis = "…";

// The text without marks, and where its first match begins (0 if none).
std::string unmark(std::string_view marked, size_t& firstMatch) {
  std::string out;
  out.reserve(marked.size());
  bool found = false;
  firstMatch = 0;
  for (size_t i = 0; i < marked.size();) {
    std::string_view rest = marked.substr(i);
    if (rest.starts_with(kMatchOpen)) {
      if (!found) firstMatch = out.size();
      found = true;
      i += kMatchOpen.size();
    } else if (rest.starts_with(kMatchClose)) {
      i += kMatchClose.size();
    } else {
      out += marked[i++];
    }
  }
  return out;
}

size_t charStartAtOrAfter(std::string_view s, size_t i) {
  while (i < s.size() && !utf8::isCharStart(s, i)) ++i;
  return i;
}

size_t charStartAtOrBefore(std::string_view s, size_t i) {
  while (i > 0 && !utf8::isCharStart(s, i)) --i;
  return i;
}

}  // namespace

std::string boundSnippet(std::string_view marked, size_t max) {
  size_t match = 0;
  std::string text = unmark(marked, match);
  if (text.size() <= max) return text;
  const size_t room = max > 2 * kEllipsis.size() ? max - 2 * kEllipsis.size() : 0;
  // Some words before the match, most of the room after it.
  const size_t lead = room / 4;
  size_t start = match > lead ? match - lead : 0;
  start = std::min(start, text.size() - std::min(text.size(), room));
  start = charStartAtOrAfter(text, start);
  size_t end = charStartAtOrBefore(text, std::min(text.size(), start + room));
  // Whole words at the ends where a space is near; a long word is cut.
  const size_t near = room / 8;
  if (start > 0) {
    size_t space = text.find(' ', start);
    if (space != std::string::npos && space < match && space - start < near) start = space + 1;
  }
  if (end < text.size()) {
    size_t space = text.rfind(' ', end);
    if (space != std::string::npos && space > std::max(start, match) && end - space < near) end = space;
  }
  std::string out;
  if (start > 0) out += kEllipsis;
  out.append(text, start, end - start);
  if (end < text.size()) out += kEllipsis;
  return out;
}

}  // namespace doclib::search
