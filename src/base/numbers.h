// Whole numbers written as text, as options and settings give them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace numbers {

// A whole decimal number above zero, as the programs' numeric options take.
bool readPositive(std::string_view text, size_t& out);

// A decimal integer with an optional sign, as the document commands read
// their counts and budgets: blank or malformed text (blanks included) gives
// 0, and a value beyond the 64-bit range saturates.
int64_t readInteger(std::string_view text);

}  // namespace numbers
