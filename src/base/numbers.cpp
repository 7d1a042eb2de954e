/*
 * Turns option and setting text into whole numbers with std::from_chars: readPositive takes plain
 * digits above zero only, while readInteger also takes a sign, maps malformed text to 0 and clamps
 * overflow to the int64 bounds.
 */
#include "base/numbers.h"

#include <charconv>
#include <limits>

namespace numbers {

bool readPositive(std::string_view text, size_t& out) {
  size_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "12x" or " 12" fail; "0" parses but is refused, and out is
  // left untouched on any failure.
  if (ec != std::errc() || ptr != text.data() + text.size() || v == 0) return false;
  out = v;
  return true;
}

int64_t readInteger(std::string_view text) {
  if (text.empty()) return 0;
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (ec == std::errc::result_out_of_range || value > kMax + (negative ? 1 : 0))
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  // "-9223372036854775808" gives kMax + 1, which is mapped straight to min because negating it as
  // int64 would overflow.
  if (negative) return value == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

}  // namespace numbers
