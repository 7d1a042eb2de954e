// The service's log on standard error, written by a thread of its own so
// that a slow or stalled reader of that stream never holds up a request:
// lines that do not fit in the queue are dropped and counted, and the count
// is written as soon as the stream takes lines again.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace service {

class RequestLog {
 public:
  // The process's log; it lives until the process ends.
  static RequestLog& instance();

  // Queues one whole line (with its line feed); never blocks on the stream.
  void write(std::string line);
  // Waits up to limit for the queued lines to be written (at exit).
  void flush(std::chrono::milliseconds limit);

  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

 private:
  RequestLog(int fd, size_t capacity);
  struct Impl;
  Impl* impl_;
};

}  // namespace service
