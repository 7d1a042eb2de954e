/*
 * Checks trim's White_Space set, Unicode categories and case mapping, and that decode refuses
 * stray, truncated, overlong, surrogate and out-of-range sequences.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace utf8 {
namespace {

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  \t\n x y \r\n"), "x y");
  EXPECT_EQ(trim("\u00a0\u3000x\u2003"), "x");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim("   "), "");
  // The invalid byte stops trimming from the front, yet the trailing blank is still removed.
  EXPECT_EQ(trim("\xff "), "\xff");
}

TEST(Utf8, CategoriesAndCase) {
  EXPECT_TRUE(isLetter(U'é'));
  EXPECT_TRUE(isLetter(U'中'));
  EXPECT_FALSE(isLetter(U'-'));
  EXPECT_TRUE(isNumber(U'٣'));
  EXPECT_TRUE(isNumber(U'½'));
  EXPECT_EQ(toLower("ÀÉ Straße ΣX"), "àé straße σx");
  EXPECT_TRUE(equalFold("Kelp-ARM", "kelp-arm"));
  EXPECT_FALSE(equalFold("kelp", "kelpx"));
}

TEST(Utf8, DecodeRejectsMalformedSequences) {
  EXPECT_TRUE(isValid("héllo 😀"));
  for (const char* bad : {"\x80", "\xc3", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8"})
    EXPECT_FALSE(isValid(bad)) << bad;
}

}  // namespace
}  // namespace utf8
