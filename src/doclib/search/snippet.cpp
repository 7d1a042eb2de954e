/*
 * Cuts a snippet to a byte limit. boundSnippet strips the match marks, notes where the first match
 * begins, opens a window with a quarter of the room before that point and moves its ends to nearby
 * spaces. sentenceSnippet finds the sentence holding a byte and adds whole sentences after it,
 * then before it, while the text still fits. When one sentence alone is too long, it marks the
 * match and hands the text to boundSnippet.
 */
#include "doclib/search/snippet.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace doclib::search {

namespace {

// Three bytes in UTF-8; room keeps space for one at each end.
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
      // Only the first open mark sets the offset; close marks are dropped, and text with no mark
      // is cut from its start.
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
  // The text is known to be longer than max here, so this pulls the window back to end at the
  // text's end when a match lies near it.
  start = std::min(start, text.size() - std::min(text.size(), room));
  start = charStartAtOrAfter(text, start);
  size_t end = charStartAtOrBefore(text, std::min(text.size(), start + room));
  // Whole words at the ends where a space is near; a long word is cut.
  const size_t near = room / 8;
  if (start > 0) {
    size_t space = text.find(' ', start);
    // With max 300: room 294, lead 73, near 36. A match at byte 1000 gives start 927; a space at
    // 940 moves start to 941. A space at 1200 moves end back from 1221 to 1200. The result is 3 +
    // 259 + 3 = 265 bytes.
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

namespace doclib::search {

namespace {

// Offsets where sentences begin: after ".", "!" or "?" and a blank, and
// after the full-width stops, which need none.
std::vector<size_t> sentenceStarts(std::string_view text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // In "One. Two." the sentences start at 0 and 5; a full-width stop that ends the text adds no
    // start, so no empty last sentence appears.
    if ((c == '.' || c == '!' || c == '?') && i + 1 < text.size() && text[i + 1] == ' ') {
      starts.push_back(i + 2);
    } else {
      for (std::string_view stop : {"。", "！", "？"}) {
        if (text.substr(i).starts_with(stop) && i + stop.size() < text.size()) {
          starts.push_back(i + stop.size());
          break;
        }
      }
    }
  }
  starts.push_back(text.size());
  return starts;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string sentenceSnippet(std::string_view text, size_t match, size_t max) {
  match = std::min(match, text.size());
  const std::vector<size_t> starts = sentenceStarts(text);
  size_t k = 0;  // the sentence [starts[k], starts[k + 1]) holds the match
  while (k + 2 < starts.size() && starts[k + 1] <= match) ++k;
  size_t first = k, last = k + 1;
  auto width = [&](size_t a, size_t b) { return trimBlanks(text.substr(starts[a], starts[b] - starts[a])).size(); };
  if (width(first, last) > max) {
    // Only an open mark is added, since unmark needs nothing more to find the match.
    std::string marked(text.substr(0, match));
    marked += kMatchOpen;
    marked.append(text.substr(match));
    return boundSnippet(marked, max);
  }
  while (last + 1 < starts.size() && width(first, last + 1) <= max) ++last;
  while (first > 0 && width(first - 1, last) <= max) --first;
  return std::string(trimBlanks(text.substr(starts[first], starts[last] - starts[first])));
}

}  // namespace doclib::search
