/*
 * Tests LineReader and Inbox by pushing text through a pipe and collecting each result, with
 * too-long lines shown as a marker. The cases cover line splitting, the length limit at its edge
 * and far past the read chunk, and requests dropped by a cancellation queued with them.
 */
#include "mcp/framing.h"

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace mcp {
namespace {

// Feeds text through a pipe and collects what the reader makes of it.
template <typename Reader = LineReader>
std::vector<std::string> readAll(const std::string& text, size_t maxBytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // A separate writer keeps a megabyte of text from blocking on a full pipe before anything reads;
  // closing the write end gives the reader its end of input.
  std::thread writer([&] {
    writeAll(fds[1], text);
    ::close(fds[1]);
  });
  Reader reader(fds[0], maxBytes);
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
  // Ten bytes is exactly the limit and passes; eleven bytes is over it.
  EXPECT_EQ(readAll("0123456789\n01234567890\nok\n", 10), (Lines{"0123456789", "<too long>", "ok"}));
  // Far larger than the reader's chunks: dropped as it arrives, and the
  // stream stays in step.
  std::string huge(1 << 20, 'x');
  // Each huge line is 1 MiB against a 1000-byte limit; the last has no line feed, so end of input
  // closes it as too long.
  EXPECT_EQ(readAll("a\n" + huge + "\nb\n" + huge, 1000), (Lines{"a", "<too long>", "b", "<too long>"}));
}

TEST(Framing, ARequestCancelledWhileQueuedIsDropped) {
  using Lines = std::vector<std::string>;
  const std::string ping1 = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string call = R"({"jsonrpc":"2.0","id":9007199254740993,"method":"tools/call","params":{}})";
  const std::string pingS = R"({"jsonrpc":"2.0","id":"s","method":"ping"})";
  const std::string cancel =
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9007199254740993}})";
  // Differs from the cancelled id only past 2^53.
  const std::string ping2 = R"({"jsonrpc":"2.0","id":9007199254740992,"method":"ping"})";
  const std::string cancelS = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"s"}})";
  // The call with id 2^53+1 is dropped while its cancellation is still handed out.
  EXPECT_EQ(readAll<Inbox>(ping1 + "\n" + call + "\n" + pingS + "\n" + cancel + "\n" + ping2 + "\n", 1000),
            (Lines{ping1, pingS, cancel, ping2}));
  EXPECT_EQ(readAll<Inbox>(pingS + "\n" + cancelS + "\n" + "x" + std::string(2000, 'x') + "\n" + ping1, 1000),
            (Lines{cancelS, "<too long>", ping1}));
}

}  // namespace
}  // namespace mcp
