// Cutting a byte-budgeted chunk out of a text without splitting a character.
#pragma once

#include <cstdint>
#include <string_view>

namespace doclib {

struct Utf8Slice {
  std::string_view chunk;
  int64_t end = 0;  // exclusive; the next chunk starts here
};

// The chunk of data from start within budget bytes: it never ends inside a
// UTF-8 sequence, ends after a line feed when one lies in the last 60% of
// the window, and always holds at least one character when start is inside
// data (so repeated reads progress).
Utf8Slice sliceUtf8CleanBoundary(std::string_view data, int64_t start, int64_t budget);

}  // namespace doclib
