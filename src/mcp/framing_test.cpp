#include "mcp/framing.h"

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace mcp {
namespace {

// Feeds text through a pipe and collects what the reader makes of it.
std::vector<std::string> readAll(const std::string& text, size_t maxBytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    writeAll(fds[1], text);
    ::close(fds[1]);
  });
  LineReader reader(fds[0], maxBytes);
  std::vector<std::string> got;
  std::string line;
  for (;;) {
    LineReader::Result r = reader.next(line);
    if (r == LineReader::Result::kEnd) break;
    got.push_back(r == LineReader::Result::kTooLong ? "<too long>" : line);
  }
  writer.join();
  ::close(fds[0]);
  return got;
}

TEST(Framing, SplitsLinesAndSkipsTooLongOnesToTheirLineFeed) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(readAll("a\nbb\r\n\nlast", 10), (Lines{"a", "bb", "", "last"}));
  EXPECT_EQ(readAll("0123456789\n01234567890\nok\n", 10), (Lines{"0123456789", "<too long>", "ok"}));
  // Far larger than the reader's chunks: dropped as it arrives, and the
  // stream stays in step.
  std::string huge(1 << 20, 'x');
  EXPECT_EQ(readAll("a\n" + huge + "\nb\n" + huge, 1000), (Lines{"a", "<too long>", "b", "<too long>"}));
}

}  // namespace
}  // namespace mcp
