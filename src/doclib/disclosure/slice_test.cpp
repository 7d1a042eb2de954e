#include "doclib/disclosure/slice.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/utf8.h"

namespace doclib {
namespace {

bool isCharStart(std::string_view s, int64_t i) { return utf8::isCharStart(s, static_cast<size_t>(i)); }

TEST(SliceUtf8CleanBoundary, ShortLinesEndAfterTheLastLineFeedInTheWindow) {
  std::string data;
  while (data.size() < 40000) data += "line " + std::to_string(data.size()) + "\n";
  Utf8Slice s = sliceUtf8CleanBoundary(data, 0, 16384);
  EXPECT_GE(s.end, 6553);
  EXPECT_LT(s.end, 16384);
  EXPECT_EQ(data[static_cast<size_t>(s.end) - 1], '\n');
  EXPECT_EQ(data.find('\n', static_cast<size_t>(s.end)), data.find('\n', 16383))
      << "no later line feed inside the window";
}

TEST(SliceUtf8CleanBoundary, WithoutLineFeedsCutsAtTheBudgetOrBeforeASplitCharacter) {
  std::string ascii(1000, 'a');
  EXPECT_EQ(sliceUtf8CleanBoundary(ascii, 0, 256).end, 256);
  EXPECT_EQ(sliceUtf8CleanBoundary(ascii, 900, 256).end, 1000);
  // "é" is two bytes: 255 a's then é puts its first byte at 255, its second at 256.
  std::string mixed = std::string(255, 'a') + "é" + std::string(100, 'b');
  EXPECT_EQ(sliceUtf8CleanBoundary(mixed, 0, 256).end, 255);
  // A line feed too early in the window (before 40%) is not used.
  std::string early = "ab\n" + std::string(500, 'c');
  EXPECT_EQ(sliceUtf8CleanBoundary(early, 0, 256).end, 256);
}

TEST(SliceUtf8CleanBoundary, EndsAndTinyBudgets) {
  EXPECT_EQ(sliceUtf8CleanBoundary("abc", 3, 256).end, 3);
  EXPECT_EQ(sliceUtf8CleanBoundary("abc", 3, 256).chunk, "");
  EXPECT_EQ(sliceUtf8CleanBoundary("abc", 9, 256).end, 3);
  // A window smaller than the character at start still returns that character.
  Utf8Slice emoji = sliceUtf8CleanBoundary("\xF0\x9F\x98\x80z", 0, 2);
  EXPECT_EQ(emoji.chunk, "\xF0\x9F\x98\x80");
  EXPECT_EQ(emoji.end, 4);
}

// Chunks of any text at any budget join to the text, end on character
// starts and always progress.
TEST(SliceUtf8CleanBoundary, ChunksJoinAndProgress) {
  std::mt19937 rng(7);
  const std::string pieces[] = {"a", "é", "漢", "\xF0\x9F\x98\x80", "\n", " ", "\xE2\x80\xA8"};
  for (int round = 0; round < 50; ++round) {
    std::string data;
    const size_t n = rng() % 3000;
    for (size_t i = 0; i < n; ++i) data += pieces[rng() % std::size(pieces)];
    for (int64_t budget : {1, 3, 256, 777}) {
      std::string joined;
      int64_t at = 0;
      while (at < static_cast<int64_t>(data.size())) {
        Utf8Slice s = sliceUtf8CleanBoundary(data, at, budget);
        ASSERT_GT(s.end, at);
        ASSERT_TRUE(isCharStart(data, s.end));
        if (budget >= 4) {
          ASSERT_LE(s.end - at, budget);
        }
        joined += s.chunk;
        at = s.end;
      }
      ASSERT_EQ(joined, data);
    }
  }
}

}  // namespace
}  // namespace doclib
