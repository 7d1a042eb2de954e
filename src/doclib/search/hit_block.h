// Where in its section a hit's best match lies: the Markdown block
// (paragraph, list item, table or code block) that holds the most of the
// query's terms, so that a hit can be read from there rather than from its
// heading. Computed for the hits of one page, after ranking, from the
// documents' current text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doclib/frontmatter/outline.h"
#include "doclib/search/index.h"
#include "doclib/search/query.h"
#include "doclib/store/store.h"

namespace doclib::search {

// A block of Markdown: [begin, end) in the text it was cut from, end just
// after its last line's line feed. Blank lines between blocks belong to
// none.
struct TextBlock {
  size_t begin = 0;
  size_t end = 0;
};

// The blocks of a Markdown text in order. A run of non-blank lines is one
// block, except that a fence opens a code block running to its closing
// fence, and a list marker or a heading starts a block of its own.
std::vector<TextBlock> splitBlocks(std::string_view markdown);

// Where a hit's reading starts within its read target (the section, or the
// whole body for text before the first heading).
struct BlockLocation {
  int64_t cursor = 0;      // byte offset of the block within the target
  int64_t bytes = 0;       // the block's size
  int64_t max_bytes = 0;   // a read budget from cursor that returns whole blocks where they fit
  size_t match_begin = 0;  // the first match within plainText of the block
  std::string plain;       // plainText of the block
};

// The block of `target` between `ownBegin` and `ownEnd` (the section's own
// text, without its heading and subsections) holding the most distinct
// terms, the earliest among equals; nothing when no block holds any.
std::optional<BlockLocation> locateBlock(std::string_view target, size_t ownBegin, size_t ownEnd,
                                         const std::vector<SearchTerm>& terms);

// The budget, at least the read's minimum, that reads from blocks[i] to the
// end of a block: the block alone when it is that large, else the following
// blocks as far as the minimum budget reaches, or one more when the read
// would otherwise stop inside it and it is not much larger. The default
// budget when the rest of the target is within the minimum.
int64_t wholeBlockBudget(std::string_view target, const std::vector<TextBlock>& blocks, size_t i);

// Places the hits of one page in their blocks, reading each document's
// text once however many of its sections are hits.
class HitPlacer {
 public:
  HitPlacer(const Store& store, std::vector<SearchTerm> terms);
  // Fills the hit's block_cursor, block_bytes, block_max_bytes and, from the
  // block, its snippet: true then. False, the hit left as it was, when its
  // document or section cannot be read now or none of its blocks holds a
  // term; the hit keeps its section-level reading and needs the index's
  // snippet.
  bool place(SectionHit& hit);

 private:
  const Store& store_;
  std::vector<SearchTerm> terms_;
  // By document and primary digest: a page often holds one document twice.
  std::map<std::pair<std::string, std::string>, std::optional<MarkdownOutline>> outlines_;
};

}  // namespace doclib::search
