/*
 * Checks target splitting: an escaped slash stays inside its segment, query values are decoded,
 * and a bad escape refuses the whole target.
 */
#include "service/query.h"

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(Query, TargetsSplitIntoRawSegmentsAndDecodedQuery) {
  auto t = parseTarget("/api/doc-library/resources/a%2Fb/content?section=s+1&max_bytes=%2B12&section=s2&flag&=x");
  ASSERT_TRUE(t);
  // The escaped slash stays inside its one segment.
  EXPECT_EQ(t->segments, (std::vector<std::string>{"api", "doc-library", "resources", "a%2Fb", "content"}));
  // Of the two section values, the later "s2" wins. The bare "flag" maps to "", and "=x" gives an
  // empty key.
  EXPECT_EQ(t->query, (std::map<std::string, std::string>{{"", "x"}, {"flag", ""}, {"max_bytes", "+12"}, {"section", "s2"}}));

  EXPECT_EQ(parseTarget("/a//b/")->segments, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(parseTarget("/")->segments, std::vector<std::string>{});
  EXPECT_FALSE(parseTarget("/a?q=%zz"));
}

}  // namespace
}  // namespace service
