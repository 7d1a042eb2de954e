// Helpers for end-to-end tests of the backend service: start the real
// binary on a free loopback port, and talk raw HTTP to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace harness {

std::string serviceBinaryPath();

// How the service's process is set up beyond its arguments.
struct ServiceSetup {
  // Standard error goes to a pipe that nobody reads until readLogPipe.
  bool logToUnreadPipe = false;
  // The most descriptors the process may hold (0: inherited).
  unsigned maxOpenFiles = 0;
};

// A running dace-backend. The constructor starts it with exactly env (plus
// PATH) and reads the URLs from its first line; the destructor stops it with
// SIGTERM (SIGKILL if it lingers).
class ServiceProcess {
 public:
  explicit ServiceProcess(const Env& env, std::vector<std::string> args = {"--listen", "127.0.0.1:0"},
                          ServiceSetup setup = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& docLibURL() const { return docLibURL_; }
  const std::string& backendURL() const { return backendURL_; }
  const std::string& firstLine() const { return firstLine_; }

  void signal(int sig) const;
  // Waits for the process to end; its exit status as from waitpid, or -1
  // when it is still running after the limit.
  int wait(std::chrono::milliseconds limit);
  // What the service wrote to standard error so far.
  std::string log() const;
  // With logToUnreadPipe: reads the pipe until text appears in what was
  // read or the limit passes; all that was read.
  std::string readLogPipe(std::string_view text, std::chrono::milliseconds limit) const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int logPipe_ = -1;
  bool reaped_ = false;
  int port_ = 0;
  std::string docLibURL_, backendURL_, firstLine_, logPath_;
  TempDir logDir_;
};

// An open TCP connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool connected() const { return fd_ >= 0; }
  void send(std::string_view bytes) const;
  // Sends bytes and the end of the stream in the same segment, so that the
  // peer finds the client gone as soon as it has the request.
  void sendAndHangUp(std::string_view bytes) const;
  // Reads until the peer closes or the limit passes; what arrived.
  std::string readUntilClosed(std::chrono::milliseconds limit) const;
  // True when the peer closed the connection within the limit.
  bool closedWithin(std::chrono::milliseconds limit) const;
  // Reads one whole answer (its header and a body of Content-Length bytes);
  // what arrived when the limit passed or the peer closed first.
  std::string readResponse(std::chrono::milliseconds limit) const;

 private:
  int fd_ = -1;
};

// One raw request on a fresh connection; the whole answer as sent.
std::string rawExchange(int port, std::string_view request,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The status code of a raw HTTP answer ("HTTP/1.1 403 ..."), 0 when none.
int statusOf(std::string_view answer);
// The body of a raw HTTP answer (after the blank line).
std::string bodyOf(std::string_view answer);

}  // namespace harness
