// A document body cut into the pieces search ranks: the text of each
// outline section up to the next heading of any level, as plain text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doclib::search {

struct SearchSection {
  std::string section_id;      // the outline's id; "" for text before the first heading
  std::string title;           // the heading; "" before the first heading
  std::string headings;        // the heading with those of its enclosing sections below the first level
  int64_t token_estimate = 0;  // of what `read --section` returns (subsections included); of
                               // the text itself before the first heading
  std::string text;            // plain text of the section's own lines, heading excluded
};

// The sections of a body in document order that hold text of their own
// (a heading followed at once by a subheading is found through its
// subsections, whose headings include it). Text before the first heading
// becomes a section without id when it holds any words.
std::vector<SearchSection> splitSections(std::string body);

// Markdown reduced to the words a reader sees: no fence lines, heading
// marks, quote or list markers, emphasis, code marks, table bars or link
// targets; white space collapsed. The noncharacters U+FDD0 to U+FDEF are
// dropped: they mark matches in snippets.
std::string plainText(std::string_view markdown);

}  // namespace doclib::search
