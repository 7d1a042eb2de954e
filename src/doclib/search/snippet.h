// The snippet of a hit, bounded in bytes: a section can hold a "word" of
// tens of kilobytes (an encoded blob, a long run of a script without
// spaces), and FTS5 cuts its snippets by tokens only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace doclib::search {

// At most this many bytes, ellipses included.
inline constexpr size_t kMaxSnippetBytes = 300;

// What FTS5 puts around each match of the snippet it is asked for: two
// noncharacters, which plainText (sections.h) keeps out of the indexed text.
inline constexpr std::string_view kMatchOpen = "\xEF\xB7\x90";   // U+FDD0
inline constexpr std::string_view kMatchClose = "\xEF\xB7\x91";  // U+FDD1

// The snippet without its match marks, cut to at most `max` bytes at
// character boundaries around its first match (at white space where there
// is some nearby), with "…" where text was cut away.
std::string boundSnippet(std::string_view marked, size_t max = kMaxSnippetBytes);

// The sentence of plain text that holds the byte `match`, with the sentences
// after it (then before it) that still fit in `max` bytes; a sentence
// longer than that is cut around the match as boundSnippet cuts.
std::string sentenceSnippet(std::string_view text, size_t match, size_t max = kMaxSnippetBytes);

}  // namespace doclib::search
