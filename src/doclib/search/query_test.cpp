#include "doclib/search/query.h"

#include <gtest/gtest.h>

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
      // Query syntax of the index is plain text here.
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
  // Invalid UTF-8 separates tokens.
  EXPECT_EQ(matchExpression(parseSearchQuery("ab\xff\xfe" "cd")), R"("ab cd")");
}

}  // namespace
}  // namespace doclib::search
