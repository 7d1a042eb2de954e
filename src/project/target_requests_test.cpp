/*
 * Checks which web port texts are sent as JSON integers and which stay text, by the compact JSON
 * written for each.
 */
#include "project/target_requests.h"

#include <gtest/gtest.h>

namespace project {
namespace {

TEST(TargetRequests, WebPortIsANumberOnlyWhenItReadsAsOne) {
  struct Case {
    std::string raw;
    std::string want;  // compact JSON
  };
  // Leading zeros and a plus sign are dropped, a minus kept; a sign alone, hex or a value past the
  // int64 range stays text.
  const Case cases[] = {
      {"8080", "8080"},
      {" 8080 ", "8080"},
      {"+7", "7"},
      {"-5", "-5"},
      {"0080", "80"},
      {"abc", "\"abc\""},
      {" 80.5 ", "\"80.5\""},
      {"8080x", "\"8080x\""},
      {"8 080", "\"8 080\""},
      {"+-1", "\"+-1\""},
      {"--1", "\"--1\""},
      {"-", "\"-\""},
      {"+", "\"+\""},
      {"  ", "\"\""},
      {"", "\"\""},
      {"0x50", "\"0x50\""},
      {"9223372036854775807", "9223372036854775807"},
      {"99999999999999999999", "\"99999999999999999999\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json::writeCompact(webPortValue(c.raw)), c.want) << c.raw;
}

}  // namespace
}  // namespace project
