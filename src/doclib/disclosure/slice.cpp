#include "doclib/disclosure/slice.h"

namespace doclib {

namespace {

bool isContinuationByte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 0x80 && b <= 0xBF;
}

}  // namespace

Utf8Slice sliceUtf8CleanBoundary(std::string_view data, int64_t start, int64_t budget) {
  const auto length = static_cast<int64_t>(data.size());
  if (start < 0) start = 0;
  if (start >= length) return {std::string_view(), length};
  if (budget < 0) budget = 0;
  if (budget >= length - start) return {data.substr(static_cast<size_t>(start)), length};

  int64_t end = start + budget;
  // The byte at end is the first one not returned: it must start a character.
  while (end > start && isContinuationByte(data[static_cast<size_t>(end)])) --end;
  auto cut = [&](int64_t stop) {
    return Utf8Slice{data.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start)), stop};
  };
  if (end > start) {
    // Prefer ending after a line feed, but not by giving up more than 60%.
    int64_t floor = start + static_cast<int64_t>(static_cast<double>(end - start) * 0.4);
    for (int64_t i = end - 1; i >= floor; --i)
      if (data[static_cast<size_t>(i)] == '\n') return cut(i + 1);
    return cut(end);
  }
  // The window holds no character start: take the one character at start.
  int64_t stop = start + 1;
  while (stop < length && isContinuationByte(data[static_cast<size_t>(stop)])) ++stop;
  return cut(stop);
}

}  // namespace doclib
