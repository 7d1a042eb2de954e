/*
 * Reads newline-framed messages from a descriptor into one buffer whose unread part begins at
 * start_, and writes answers back. next() blocks through fill() until a line is complete, while
 * readAvailable() and hasLine() let the Inbox take only what has already arrived. The Inbox queues
 * each result in arrival order and, after reading ahead, removes queued requests that a queued
 * cancellation names.
 */
#include "mcp/framing.h"

#include <cerrno>
#include <string_view>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "mcp/session.h"

namespace mcp {

bool LineReader::fill() {
  // After end of input, reads stop for good, so later next() calls fall through to its
  // end-of-input branch.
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
  // Where the search for a line feed resumes, so bytes already searched are not searched again.
  size_t scanned = start_;
  for (;;) {
    size_t nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      size_t end = nl;
      if (end > start_ && buffer_[end - 1] == '\r') --end;
      // The limit applies after a trailing carriage return is cut: with a limit of 10, ten bytes
      // plus \r\n still pass, eleven bytes do not.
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

void LineReader::readAvailable() {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  char chunk[65536];
  while (!eof_ && buffer_.size() <= maxBytes_) {
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout only checks; hang-up and error also count as readable, so the read below
    // meets them and marks end of input.
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) eof_ = true;
  }
}

bool LineReader::hasLine() const {
  // A line still arriving is not waited for here.
  return buffer_.find('\n', start_) != std::string::npos || (eof_ && buffer_.size() > start_);
}

LineReader::Result Inbox::next(std::string& line) {
  if (queue_.empty()) {
    queue_.emplace_back();
    // With nothing queued, waits for one result so the call always has something to return.
    queue_.back().first = reader_.next(queue_.back().second);
  }
  if (queue_.back().first != LineReader::Result::kEnd) {
    reader_.readAvailable();
    while (reader_.hasLine()) {
      queue_.emplace_back();
      queue_.back().first = reader_.next(queue_.back().second);
    }
    dropCancelled();
  }
  // Starts over when nothing is left in the queue after dropping.
  if (queue_.empty()) return next(line);
  auto [result, text] = std::move(queue_.front());
  queue_.pop_front();
  line = std::move(text);
  return result;
}

namespace {

// The request id a cancellation names, if the line is one.
std::optional<json::Value> cancelledId(const std::string& line) {
  // A cheap substring test spares a full parse of most lines.
  if (line.find("notifications/cancelled") == std::string::npos) return std::nullopt;
  auto message = parseMessage(line);
  if (!message || message->getString("method") != "notifications/cancelled" || message->get("id")) return std::nullopt;
  const json::Value* params = message->get("params");
  const json::Value* id = params ? params->get("requestId") : nullptr;
  if (!id || !(id->isString() || id->isNumber())) return std::nullopt;
  return *id;
}

}  // namespace

void Inbox::dropCancelled() {
  std::vector<json::Value> cancelled;
  for (const auto& [result, text] : queue_)
    if (result == LineReader::Result::kLine)
      if (auto id = cancelledId(text)) cancelled.push_back(std::move(*id));
  if (cancelled.empty()) return;
  std::erase_if(queue_, [&](const std::pair<LineReader::Result, std::string>& item) {
    if (item.first != LineReader::Result::kLine) return false;
    auto message = parseMessage(item.second);
    // Only requests, messages with both a method and an id, are removed; responses and the
    // cancellations themselves stay in the queue.
    if (!message || !message->isObject() || !message->get("method")) return false;
    const json::Value* id = message->get("id");
    // Ids compare as values parsed with exact integers, so 9007199254740993 does not match
    // 9007199254740992.
    return id && std::find(cancelled.begin(), cancelled.end(), *id) != cancelled.end();
  });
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
