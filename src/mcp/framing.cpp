#include "mcp/framing.h"

#include <cerrno>
#include <string_view>

#include <unistd.h>

namespace mcp {

bool LineReader::fill() {
  if (eof_) return false;
  // Drop what was consumed before growing the buffer.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    eof_ = true;
    return false;
  }
}

LineReader::Result LineReader::next(std::string& line) {
  bool skipping = false;
  size_t scanned = start_;
  for (;;) {
    size_t nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      size_t end = nl;
      if (end > start_ && buffer_[end - 1] == '\r') --end;
      bool tooLong = skipping || end - start_ > maxBytes_;
      if (!tooLong) line.assign(buffer_, start_, end - start_);
      start_ = nl + 1;
      return tooLong ? Result::kTooLong : Result::kLine;
    }
    // No line feed yet: a line already past the limit is thrown away as it
    // arrives, so a huge message never sits in memory whole.
    if (buffer_.size() - start_ > maxBytes_) {
      skipping = true;
      buffer_.clear();
      start_ = 0;
    }
    scanned = buffer_.size();
    size_t before = start_;
    if (!fill()) {
      if (skipping) {
        start_ = buffer_.size();
        return Result::kTooLong;
      }
      if (buffer_.size() > start_) {
        line.assign(buffer_, start_, std::string::npos);
        start_ = buffer_.size();
        return Result::kLine;
      }
      return Result::kEnd;
    }
    // fill() moved the unread part to the front.
    scanned -= before;
  }
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace mcp
