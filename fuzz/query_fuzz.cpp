// Search query parser: any text gives at most kMaxTerms terms of letter and
// digit tokens, and a match expression in which every term is quoted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "doclib/search/query.h"
#include "fuzz_common.h"

namespace {

bool isTokenText(std::string_view token) {
  if (token.empty() || !utf8::isValid(token)) return false;
  for (size_t i = 0; i < token.size();) {
    utf8::Decoded d = utf8::decode(token, i);
    if (!utf8::isLetter(d.code) && !utf8::isNumber(d.code)) return false;
    i += d.length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto terms = doclib::search::parseSearchQuery(text);
  FUZZ_CHECK(terms.size() <= doclib::search::kMaxTerms);
  size_t prefixes = 0;
  for (const doclib::search::SearchTerm& t : terms) {
    FUZZ_CHECK(!t.tokens.empty());
    for (const std::string& token : t.tokens) FUZZ_CHECK(isTokenText(token) && text.find(token) != std::string_view::npos);
    prefixes += t.prefix;
  }
  std::string expr = doclib::search::matchExpression(terms);
  size_t quotes = 0, stars = 0;
  for (char c : expr) {
    quotes += c == '"';
    stars += c == '*';
  }
  FUZZ_CHECK(quotes == 2 * terms.size() && stars == prefixes);
  FUZZ_CHECK(terms.empty() == expr.empty());
  // The same text parses the same way every time.
  FUZZ_CHECK(doclib::search::parseSearchQuery(text) == terms);
  return 0;
}
