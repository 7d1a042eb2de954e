// The reader of a document's YAML front-matter block: a fixed subset of
// YAML, never failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace doclib {

// Hostile-input bound, two separate limits of kMaxYamlDepth levels each:
// - inline collections ("[...]", "{...}") nest at most 64 levels inside one
//   scalar token; a token that would open level 65 is kept as its plain text
//   (rule 9 of unquoteScalar);
// - indented blocks nest at most 64 levels (the top-level block is level 1);
//   a nested block that would open level 65 reads as null, and its lines
//   (every following line indented deeper than the line that owns the
//   value) are consumed and dropped, like deeper lines no value took.
// A value tree is therefore at most 128 levels deep.
inline constexpr int kMaxYamlDepth = 64;

// What ParseYamlFrontmatter returns.
struct ParsedFrontmatter {
  json::Object values = json::Object::Map();  // the front matter (a map; nested objects are maps too)
  std::string body;                           // the Markdown after the block
};

// The only operation used outside this file. Never fails; without front matter
// `values` is empty and `body` is the text after BOM removal and CRLF -> LF.
ParsedFrontmatter ParseYamlFrontmatter(std::string_view text);

// Only the body of ParseYamlFrontmatter (the block is located but not parsed).
std::string frontmatterBody(std::string_view text);

// The same body as a view, without copying when the text holds no carriage
// return (the view then points into `text`, which must outlive it).
class FrontmatterBody {
 public:
  explicit FrontmatterBody(std::string_view text);
  std::string_view view() const;

 private:
  std::string owned_;  // the normalised text, when normalising changed it
  bool copied_ = false;
  const char* base_ = nullptr;
  size_t offset_ = 0, size_ = 0;
};

// ---- Helpers, exposed for tests ------------------------------------------

// One significant line of the block.
struct rawYamlLine {
  int64_t indent = 0;  // leading spaces and tabs (a tab counts as one column)
  std::string text;    // the line trimmed (Unicode White_Space)
};

struct YamlBlockResult {
  json::Value value;  // an object (map) or a list
  size_t next = 0;    // index of the first line not consumed
};

// The block starting at lines[start] whose lines sit at indent `base`.
// `depth` is the nesting level of this block (0 at top level, < kMaxYamlDepth).
YamlBlockResult parseYamlBlock(const std::vector<rawYamlLine>& lines, size_t start, int64_t base,
                               int depth = 0);

// One token's value: null, bool, int64, double, text, or an inline collection.
// `depth` is the number of inline collections around the token (0 for a
// value written in a block).
json::Value unquoteScalar(std::string_view token, int depth = 0);

// The comma-separated, trimmed, non-empty parts of an inline collection's inside.
std::vector<std::string> splitTopLevelCommas(std::string_view inside);

// The inside of "[...]" as a list / of "{...}" as an object (map).
json::Array parseInlineArray(std::string_view inside, int depth = 0);
json::Object parseInlineObject(std::string_view inside, int depth = 0);

// Index of the ":" ending the key (outside quotes, followed by space/tab or at
// the end), or -1.
int64_t findKeyValueSeparator(std::string_view text);

// The value text without a trailing " #comment" (trailing spaces/tabs removed
// when a comment was cut).
std::string_view stripTrailingComment(std::string_view text);

}  // namespace doclib
