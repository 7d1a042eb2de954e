// The search query language: words, "phrases in double quotes" and
// prefixes with a trailing *, turned into an FTS5 match expression that we
// build ourselves, so that no user text is ever read as query syntax.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace doclib::search {

// One term: a single token, or several that must appear next to each other
// (a quoted phrase, or a word the tokenizer splits, such as "wi-fi").
struct SearchTerm {
  std::vector<std::string> tokens;  // letters and digits only
  bool prefix = false;              // the last token may be a word's start
  bool quoted = false;

  bool operator==(const SearchTerm&) const = default;
};

// Input beyond these bounds is ignored; no question needs more.
inline constexpr size_t kMaxQueryBytes = 2048;
inline constexpr size_t kMaxTerms = 32;

// The part of a query text that is read: its first kMaxQueryBytes bytes, cut
// at a character boundary. Parsing it gives the terms of the whole text.
std::string_view usedQueryText(std::string_view text);

// Splits the text into terms. Tokens are runs of Unicode letters and digits,
// as the index's tokenizer cuts them; everything else separates them. Common
// English words are dropped unless nothing else is left; then the first
// kMaxTerms terms are kept.
std::vector<SearchTerm> parseSearchQuery(std::string_view text);

// The FTS5 expression matching any of the terms, each one quoted; "" when
// there are none.
std::string matchExpression(const std::vector<SearchTerm>& terms);

// The phrases of an expression matchExpression built, each as it is written
// there ("tokens", or "tokens" * for a prefix), in their order: FTS5 numbers
// them so.
std::vector<std::string> matchPhrases(std::string_view expression);

}  // namespace doclib::search
