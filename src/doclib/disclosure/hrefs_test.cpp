/*
 * Pins the exact text of query strings and per-document paths, so link formats stay stable.
 */
#include "doclib/disclosure/hrefs.h"

#include <gtest/gtest.h>

namespace doclib {
namespace {

TEST(BuildQueryString, DropsEmptySortsAndEscapes) {
  EXPECT_EQ(buildQueryString({}), "");
  EXPECT_EQ(buildQueryString({{"a", ""}, {"b", ""}}), "");
  // Keys come out sorted, so persona comes before q, and a space is escaped as '+'.
  EXPECT_EQ(buildQueryString({{"q", "a b"}, {"persona", "kelp-arm"}}), "?persona=kelp-arm&q=a+b");
  // A later pair replaces an earlier one; an empty later value does not.
  EXPECT_EQ(buildQueryString({{"k", "1"}, {"k", "2"}, {"k", ""}}), "?k=2");
  EXPECT_EQ(buildQueryString({{"q", "a&b=c/d?é"}}), "?q=a%26b%3Dc%2Fd%3F%C3%A9");
}

TEST(Hrefs, DocIdIsOnePathSegment) {
  EXPECT_EQ(outlineHref("common.agent-workflow"), "/api/doc-library/resources/common.agent-workflow/outline");
  EXPECT_EQ(manifestHref("a/b c?"), "/api/doc-library/resources/a%2Fb%20c%3F/manifest");
  // ':', '=' and '@' are allowed in a path segment and stay as they are, unlike '/', ' ' and '?'
  // above.
  EXPECT_EQ(contentHref("x:y=z@w"), "/api/doc-library/resources/x:y=z@w/content");
}

}  // namespace
}  // namespace doclib
