#include "doclib/search/query.h"

#include <algorithm>

#include "base/utf8.h"

namespace doclib::search {

namespace {

// Words that say how a question is asked rather than what it is about.
bool isStopword(std::string_view token) {
  static constexpr std::string_view kWords[] = {
      "a",     "about", "an",    "and",   "are",   "as",    "at",    "be",    "by",    "can",
      "do",    "does",  "for",   "from",  "get",   "how",   "i",     "if",    "in",    "into",
      "is",    "it",    "its",   "me",    "my",    "of",    "on",    "or",    "should", "so",
      "that",  "the",   "their", "there", "these", "this",  "to",    "use",   "was",   "we",
      "what",  "when",  "where", "which", "while", "who",   "why",   "will",  "with",  "you",
      "your",  "need",  "want",  "them",  "then",  "than",  "our",   "am",    "has",   "have",
      "any",   "some",  "not",   "no",    "did",   "would", "could"};
  return std::find(std::begin(kWords), std::end(kWords), token) != std::end(kWords);
}

bool isTokenChar(const utf8::Decoded& d) { return d.valid && (utf8::isLetter(d.code) || utf8::isNumber(d.code)); }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(usedQueryText(text)) {}

  std::vector<SearchTerm> run() {
    size_t i = 0;
    while (i < text_.size()) {
      utf8::Decoded d = utf8::decode(text_, i);
      bool closing = false;
      if (d.valid && d.code == '"') {
        closing = quoted_;
        quoted_ = !quoted_;
        finishTerm();
      } else if (isTokenChar(d)) {
        token_.append(text_, i, d.length);
      } else if (d.valid && d.code == '*') {
        // A mark after white space is plain text: it ends no word.
        const bool afterWord = !token_.empty() || !afterSpace_;
        finishToken();
        if (afterWord && !term_.tokens.empty()) {
          term_.prefix = true;
        } else if (justClosed_ && !terms_.empty()) {
          terms_.back().prefix = true;  // "a phrase"*
        }
        if (!quoted_) finishTerm();
      } else {
        finishToken();
        if (!quoted_ && d.valid && utf8::isSpace(d.code)) finishTerm();
      }
      justClosed_ = closing;
      afterSpace_ = d.valid && utf8::isSpace(d.code);
      i += d.length;
    }
    finishTerm();
    return dropStopwords();
  }

 private:
  void finishToken() {
    if (token_.empty()) return;
    // A token after a prefix mark starts a new term: the mark ends a word.
    if (term_.prefix) pushTerm();
    term_.tokens.push_back(std::move(token_));
    token_.clear();
  }

  void finishTerm() {
    finishToken();
    pushTerm();
  }

  // Keeps the term being built, if it holds a token, and starts the next.
  void pushTerm() {
    if (!term_.tokens.empty()) {
      term_.quoted = term_.quoted || quoted_;
      terms_.push_back(std::move(term_));
    }
    term_ = SearchTerm{};
    term_.quoted = quoted_;
  }

  // The cap counts the words that say what the question is about: a long
  // question must not lose them to its "the"s.
  std::vector<SearchTerm> dropStopwords() {
    std::vector<SearchTerm> kept;
    for (const SearchTerm& t : terms_) {
      bool plain = !t.quoted && !t.prefix && t.tokens.size() == 1;
      if (!(plain && isStopword(utf8::toLower(t.tokens[0])))) kept.push_back(t);
    }
    if (kept.empty()) kept = std::move(terms_);
    if (kept.size() > kMaxTerms) kept.resize(kMaxTerms);
    return kept;
  }

  std::string_view text_;
  bool quoted_ = false;
  bool justClosed_ = false;
  bool afterSpace_ = false;
  std::string token_;
  SearchTerm term_;
  std::vector<SearchTerm> terms_;
};

}  // namespace

std::string_view usedQueryText(std::string_view text) {
  if (text.size() <= kMaxQueryBytes) return text;
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::decode(text, i);
    if (i + d.length > kMaxQueryBytes) break;
    i += d.length;
    end = i;
  }
  return text.substr(0, end);
}

std::vector<SearchTerm> parseSearchQuery(std::string_view text) { return Parser(text).run(); }

std::string matchExpression(const std::vector<SearchTerm>& terms) {
  std::string out;
  for (const SearchTerm& term : terms) {
    if (!out.empty()) out += " OR ";
    out += '"';
    for (size_t i = 0; i < term.tokens.size(); ++i) {
      if (i) out += ' ';
      out += term.tokens[i];  // letters and digits: nothing to escape
    }
    out += '"';
    if (term.prefix) out += " *";
  }
  return out;
}

std::vector<std::string> matchPhrases(std::string_view expression) {
  // Tokens hold letters and digits only: " OR " never occurs inside a phrase.
  constexpr std::string_view kOr = " OR ";
  std::vector<std::string> phrases;
  while (!expression.empty()) {
    const size_t end = expression.find(kOr);
    phrases.emplace_back(expression.substr(0, end));
    if (end == std::string_view::npos) break;
    expression.remove_prefix(end + kOr.size());
  }
  return phrases;
}

}  // namespace doclib::search
