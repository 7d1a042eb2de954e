// Newline-delimited messages on a file descriptor, with a size limit: a
// longer message is skipped to its line feed and reported, so the stream
// stays in step and the server keeps serving.
#pragma once

#include <deque>
#include <string>
#include <utility>

namespace mcp {

class LineReader {
 public:
  LineReader(int fd, size_t maxBytes) : fd_(fd), maxBytes_(maxBytes) {}

  enum class Result { kLine, kTooLong, kEnd };
  // The next line without its line feed (and without a carriage return
  // before it). At the end of input an unterminated last line still counts.
  Result next(std::string& line);

  // Reads, without waiting, whatever input has already arrived (up to about
  // the size limit beyond what is buffered).
  void readAvailable();
  // True when next() can answer without waiting.
  bool hasLine() const;

 private:
  bool fill();

  int fd_;
  size_t maxBytes_;
  std::string buffer_;
  size_t start_ = 0;
  bool eof_ = false;
};

// The messages to handle, in order: every line that has already arrived is
// read ahead, and a request whose cancellation is among them is dropped
// unanswered, as the protocol asks for a request cancelled before it runs.
class Inbox {
 public:
  Inbox(int fd, size_t maxBytes) : reader_(fd, maxBytes) {}
  LineReader::Result next(std::string& line);

 private:
  void dropCancelled();

  LineReader reader_;
  std::deque<std::pair<LineReader::Result, std::string>> queue_;
};

// Writes all of text to fd; false when the reader went away.
bool writeAll(int fd, std::string_view text);

}  // namespace mcp
