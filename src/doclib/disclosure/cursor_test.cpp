/*
 * Table tests for clampBudget and the cursor parsers. They cover the edges of the budget range and
 * the int64 extremes. They also cover the cursor texts that must be rejected: a wrong prefix or
 * case, signs, trailing text, non-ASCII digits and one past INT64_MAX.
 */
#include "doclib/disclosure/cursor.h"

#include <gtest/gtest.h>

namespace doclib {
namespace {

TEST(ClampBudget, DefaultsAndBounds) {
  const std::pair<int64_t, int64_t> cases[] = {
      {-5, 16384}, {0, 16384},           {1, 256},           {255, 256},
      {256, 256},  {16384, 16384},       {262144, 262144},   {262145, 262144},
      {INT64_MIN, 16384}, {INT64_MAX, 262144},
  };
  // The requested value is streamed on failure so that the failing case is named.
  for (auto [requested, want] : cases) EXPECT_EQ(clampBudget(requested), want) << requested;
}

TEST(Cursors, ItemAndByteForms) {
  struct Case {
    const char* text;
    bool valid;
    int64_t offset;
  };
  const Case items[] = {
      {"", true, 0},          {"   ", true, 0},       {" i_7 \t", true, 7},
      {"i_007", true, 7},     {"i_9223372036854775807", true, INT64_MAX},
      {"i_", false, 0},       {"i_-1", false, 0},     {"I_7", false, 0},
      {"i_7x", false, 0},     {"b_7", false, 0},      {"i_9223372036854775808", false, 0},
      {"i_+7", false, 0},     {"i 7", false, 0},      {"i_\xd9\xa3", false, 0},  // Arabic-Indic three
  };
  for (const Case& c : items) {
    ParsedCursor p = parseItemCursor(c.text);
    EXPECT_EQ(p.valid, c.valid) << c.text;
    // Offsets are compared only for valid cases; an invalid parse's offset is not part of the
    // contract.
    if (c.valid) {
      EXPECT_EQ(p.offset, c.offset) << c.text;
    }
  }
  EXPECT_EQ(parseByteCursor(" b_12 ").offset, 12);
  EXPECT_TRUE(parseByteCursor("").valid);
  EXPECT_FALSE(parseByteCursor("i_12").valid);
  // Twenty digits overflow int64, so this must be rejected rather than wrapped.
  EXPECT_FALSE(parseByteCursor("b_99999999999999999999").valid);
  // What the views hand out reads back.
  EXPECT_EQ(parseItemCursor(itemCursor(42)).offset, 42);
  EXPECT_EQ(parseByteCursor(byteCursor(42)).offset, 42);
}

}  // namespace
}  // namespace doclib
