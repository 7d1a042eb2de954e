// Byte budgets and the item and byte cursors that page the views.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace doclib {

// The budget every view uses when none is asked for; hrefs leave it out.
inline constexpr int64_t kDefaultBudget = 16384;
inline constexpr int64_t kMinBudget = 256;
inline constexpr int64_t kMaxBudget = 262144;

// 0 or less -> the default; otherwise clamped to [kMinBudget, kMaxBudget].
int64_t clampBudget(int64_t requested);

struct ParsedCursor {
  int64_t offset = 0;
  bool valid = false;
};

// "i_<digits>" (item cursors) and "b_<digits>" (byte cursors), blanks around
// allowed; blank text is offset 0. Digits beyond the 64-bit range are invalid.
ParsedCursor parseItemCursor(std::string_view text);
ParsedCursor parseByteCursor(std::string_view text);

// The cursor texts the views hand out.
std::string itemCursor(int64_t offset);
std::string byteCursor(int64_t offset);

}  // namespace doclib
