#include "doclib/search/query.h"

#include <gtest/gtest.h>

#include <random>

namespace doclib::search {
namespace {

TEST(SearchQuery, ExpressionsQuoteEveryToken) {
  struct Case {
    std::string text, expression;
  } cases[] = {
      {"flash board", R"("flash" OR "board")"},
      {"how do I flash the board", R"("flash" OR "board")"},  // question words dropped
      {"how to", R"("how" OR "to")"},                         // unless nothing else is left
      {"\"device tree\" overlay", R"("device tree" OR "overlay")"},
      {"\"the end\"", R"("the end")"},  // phrases keep every word
      {"conf* setup", R"("conf" * OR "setup")"},
      {"\"boot mode\"*", R"("boot mode" *)"},
      {"wi-fi", R"("wi fi")"},  // split words stay adjacent
      {"Ünïcødé straße", R"("Ünïcødé" OR "straße")"},
      {"\"unclosed phrase", R"("unclosed phrase")"},
      // Query syntax of the index is plain text here; punctuation inside a
      // word joins its parts like the hyphen of "wi-fi".
      {"a AND b OR NOT c NEAR(d)", R"("b" OR "c" OR "NEAR d")"},
      {"col:term ^start -x +y (z) {a b}", R"("col term" OR "start" OR "x" OR "y" OR "z" OR "b")"},
      {"* ** \"\" \"*\" ---", ""},
      {std::string("nul\0byte", 8), R"("nul byte")"},
      {std::string("nul \0 byte", 10), R"("nul" OR "byte")"},
  };
  for (const Case& c : cases) EXPECT_EQ(matchExpression(parseSearchQuery(c.text)), c.expression) << c.text;
}

// A * inside quotes ends a prefix term when it follows a word; the words
// after it start the next term of the same phrase. Elsewhere it is text.
TEST(SearchQuery, StarsInsidePhrases) {
  struct Case {
    std::string text, expression;
  } cases[] = {
      {"\"overlay* board\"", R"("overlay" * OR "board")"},
      {"\"device tree* overlay\"", R"("device tree" * OR "overlay")"},
      {"\"a* b* c*\"", R"("a" * OR "b" * OR "c" *)"},
      {"\"a*b\"", R"("a" * OR "b")"},
      {"\"a**b c\"", R"("a" * OR "b c")"},
      {"\"device tree *\"", R"("device tree")"},  // after white space: text
      {"\"* device\"", R"("device")"},
      {"\"wi-fi* setup\"", R"("wi fi" * OR "setup")"},
      {"\"overlay* board", R"("overlay" * OR "board")"},  // unclosed
      {"\"a* \"b c\"", R"("a" * OR "b" OR "c")"},  // the second quote closes the phrase
      {"conf *", R"("conf")"},
      {"\"boot mode\" *", R"("boot mode")"},
  };
  for (const Case& c : cases) EXPECT_EQ(matchExpression(parseSearchQuery(c.text)), c.expression) << c.text;
}

// Random text of the characters that steer the parser always parses into
// bounded terms of non-empty tokens.
TEST(SearchQuery, RandomQueriesParse) {
  const std::string alphabet[] = {"\"", "*", " ", "a", "bc", "-", "\xc3\xa9", "\xff", "\t", "the"};
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t length = random() % 24;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % std::size(alphabet)];
    std::vector<SearchTerm> terms = parseSearchQuery(text);
    EXPECT_LE(terms.size(), kMaxTerms) << text;
    for (const SearchTerm& t : terms) {
      ASSERT_FALSE(t.tokens.empty()) << text;
      for (const std::string& token : t.tokens) EXPECT_FALSE(token.empty()) << text;
    }
    // The expression's phrases are the terms, one each, in order.
    const std::vector<std::string> phrases = matchPhrases(matchExpression(terms));
    ASSERT_EQ(phrases.size(), terms.size()) << text;
    for (size_t i = 0; i < terms.size(); ++i) EXPECT_EQ(phrases[i], matchExpression({terms[i]})) << text;
  }
}

TEST(SearchQuery, CapKeepsTheWordsThatMatter) {
  std::string common;
  for (int i = 0; i < 12; ++i) common += "how do I get the ";
  std::vector<SearchTerm> terms = parseSearchQuery(common + "serial console recover bricking eMMC");
  EXPECT_EQ(matchExpression(terms), R"("serial" OR "console" OR "recover" OR "bricking" OR "eMMC")");

  // Only common words: the first of them are kept, up to the cap.
  terms = parseSearchQuery(common);
  ASSERT_EQ(terms.size(), kMaxTerms);
  EXPECT_EQ(terms.front().tokens, std::vector<std::string>{"how"});
}

TEST(SearchQuery, BoundsLongInput) {
  std::string many;
  for (int i = 0; i < 500; ++i) many += "word" + std::to_string(i) + " ";
  std::vector<SearchTerm> terms = parseSearchQuery(many);
  EXPECT_EQ(terms.size(), kMaxTerms);
  EXPECT_EQ(terms.front().tokens, std::vector<std::string>{"word0"});

  // A multi-byte character cut by the byte bound is dropped, not split.
  std::string wide(kMaxQueryBytes - 1, 'a');
  wide += "é";
  terms = parseSearchQuery(wide);
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].tokens[0].size(), kMaxQueryBytes - 1);
  EXPECT_EQ(usedQueryText(wide), std::string(kMaxQueryBytes - 1, 'a'));
  EXPECT_EQ(usedQueryText("short"), "short");
  // Invalid UTF-8 separates tokens.
  EXPECT_EQ(matchExpression(parseSearchQuery("ab\xff\xfe" "cd")), R"("ab cd")");
}

}  // namespace
}  // namespace doclib::search
