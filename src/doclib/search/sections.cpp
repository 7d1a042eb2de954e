/*
 * Turns markdown into the plain text search indexes and cuts a body into its sections. plainText
 * takes the body one line at a time: FenceTracker drops fence lines, other lines lose their
 * leading block markers unless they fall inside a fence, every line loses its inline markup, and
 * the lines are joined with single spaces. splitSections parses the outline and makes the text
 * before the first heading one section. Each heading's section runs from the line after the
 * heading up to the start of the next heading. A stack of enclosing sections builds each section's
 * path of headings.
 */
#include "doclib/search/sections.h"

#include "doclib/frontmatter/outline.h"

namespace doclib::search {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// U+FDD0 to U+FDEF, the noncharacters set aside for a program's own use:
// search marks matches with them (snippet.h).
bool isInternalNoncharacter(std::string_view line, size_t i) {
  // The three bytes EF B7 90 to EF B7 AF encode U+FDD0 to U+FDEF; the bound check makes sure all
  // three bytes are there before any is read.
  return i + 2 < line.size() && line[i] == '\xEF' && line[i + 1] == '\xB7' &&
         static_cast<unsigned char>(line[i + 2]) >= 0x90 && static_cast<unsigned char>(line[i + 2]) <= 0xAF;
}

// Drops the block markers at the start of a line: quote marks, heading
// marks, list bullets and ordered-list numbers.
std::string_view stripLineMarkers(std::string_view line) {
  // Repeats until a pass strips nothing, so stacked markers all go: "> - 1. item" loses ">", then
  // "- ", then "1. ", leaving "item".
  for (bool changed = true; changed;) {
    changed = false;
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (line.starts_with(">") || line.starts_with("#")) {
      while (!line.empty() && (line.front() == '>' || line.front() == '#')) line.remove_prefix(1);
      changed = true;
    } else if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && isBlank(line[1])) {
      line.remove_prefix(2);
      changed = true;
    } else {
      size_t digits = 0;
      while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9') ++digits;
      if (digits > 0 && digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') &&
          isBlank(line[digits + 1])) {
        line.remove_prefix(digits + 2);
        changed = true;
      }
    }
  }
  return line;
}

// Inline markup of one line: "[text](target)" and "![alt](target)" keep
// their text, emphasis and code marks and table bars go.
void appendInline(std::string_view line, std::string& out) {
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ']' && i + 1 < line.size() && line[i + 1] == '(') {
      size_t close = line.find(')', i + 2);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    // Skips all three bytes of the mark, with the loop's own increment.
    if (isInternalNoncharacter(line, i)) {
      i += 2;
      continue;
    }
    if (c == '!' && i + 1 < line.size() && line[i + 1] == '[') continue;
    if (c == '[' || c == ']' || c == '*' || c == '`' || c == '~') continue;
    if (c == '|' || isBlank(c)) c = ' ';
    // The check reads the shared output, so a run of blanks collapses even across lines, and the
    // output never starts with a space.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
}

}  // namespace

std::string plainText(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  FenceTracker fences;
  while (!markdown.empty()) {
    size_t nl = markdown.find('\n');
    std::string_view line = markdown.substr(0, nl);
    markdown = nl == std::string_view::npos ? std::string_view() : markdown.substr(nl + 1);
    // A line that consume accepts is dropped, together with a fence's info string such as "sh".
    if (fences.consume(line)) continue;
    if (fences.inFence) {
      appendInline(line, out);  // code is searched as written
    } else {
      appendInline(stripLineMarkers(line), out);
    }
    // Keeps the last word of one line from running into the first word of the next.
    if (!out.empty() && out.back() != ' ') out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<SearchSection> splitSections(std::string body) {
  // The section start_byte offsets index outline.body, so all cuts below use b, not the string
  // passed in.
  MarkdownOutline outline = ParseMarkdownOutlineOfBody(std::move(body), "");
  std::string_view b = outline.body;
  std::vector<SearchSection> out;
  const size_t firstHeading = outline.sections.empty() ? b.size()
                                                       : static_cast<size_t>(outline.sections[0].start_byte);
  std::string preamble = plainText(b.substr(0, firstHeading));
  if (!preamble.empty())
    out.push_back({"", "", "", estimateTokens(static_cast<int64_t>(firstHeading)), std::move(preamble)});
  std::vector<const DocOutlineSection*> open;  // enclosing sections
  for (size_t k = 0; k < outline.sections.size(); ++k) {
    const DocOutlineSection& s = outline.sections[k];
    while (!open.empty() && open.back()->level >= s.level) open.pop_back();
    std::string headings;
    for (const DocOutlineSection* parent : open)
      if (parent->level > 1) headings += parent->title + " / ";
    headings += s.title;
    open.push_back(&s);
    size_t start = static_cast<size_t>(s.start_byte);
    size_t end = k + 1 < outline.sections.size() ? static_cast<size_t>(outline.sections[k + 1].start_byte) : b.size();
    size_t afterHeading = b.find('\n', start);
    afterHeading = afterHeading == std::string_view::npos || afterHeading > end ? end : afterHeading + 1;
    std::string text = plainText(b.substr(afterHeading, end - afterHeading));
    if (!text.empty()) out.push_back({s.section_id, s.title, std::move(headings), s.token_estimate, std::move(text)});
  }
  return out;
}

}  // namespace doclib::search
