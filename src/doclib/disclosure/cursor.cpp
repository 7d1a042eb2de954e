/*
 * Clamps byte budgets, parses "i_" and "b_" cursors and prints them. Both parsers share one
 * routine that differs only in the prefix letter, and the printers produce text the parsers read
 * back.
 */
#include "doclib/disclosure/cursor.h"

#include <charconv>

#include "base/utf8.h"

namespace doclib {

int64_t clampBudget(int64_t requested) {
  if (requested <= 0) return kDefaultBudget;
  if (requested < kMinBudget) return kMinBudget;
  if (requested > kMaxBudget) return kMaxBudget;
  return requested;
}

namespace {

// The whole trimmed text must be prefix "_" followed by ASCII digits only.
ParsedCursor parseCursor(std::string_view text, char prefix) {
  std::string_view s = utf8::trim(text);
  if (s.empty()) return {0, true};
  // At least one digit must follow the prefix, so "b_" alone is invalid.
  if (s.size() < 3 || s[0] != prefix || s[1] != '_') return {};
  std::string_view digits = s.substr(2);
  // Digits are checked by hand first because from_chars would accept a leading minus sign.
  // from_chars then rejects values past INT64_MAX with an error.
  for (char c : digits)
    if (c < '0' || c > '9') return {};
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return {};
  return {value, true};
}

}  // namespace

ParsedCursor parseItemCursor(std::string_view text) { return parseCursor(text, 'i'); }
ParsedCursor parseByteCursor(std::string_view text) { return parseCursor(text, 'b'); }

std::string itemCursor(int64_t offset) { return "i_" + std::to_string(offset); }
std::string byteCursor(int64_t offset) { return "b_" + std::to_string(offset); }

}  // namespace doclib
