// Newline-delimited messages on a file descriptor, with a size limit: a
// longer message is skipped to its line feed and reported, so the stream
// stays in step and the server keeps serving.
#pragma once

#include <string>

namespace mcp {

class LineReader {
 public:
  LineReader(int fd, size_t maxBytes) : fd_(fd), maxBytes_(maxBytes) {}

  enum class Result { kLine, kTooLong, kEnd };
  // The next line without its line feed (and without a carriage return
  // before it). At the end of input an unterminated last line still counts.
  Result next(std::string& line);

 private:
  bool fill();

  int fd_;
  size_t maxBytes_;
  std::string buffer_;
  size_t start_ = 0;
  bool eof_ = false;
};

// Writes all of text to fd; false when the reader went away.
bool writeAll(int fd, std::string_view text);

}  // namespace mcp
