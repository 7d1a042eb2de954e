/*
 * Starts the service binary as a child, with standard input from /dev/null, standard error going
 * either to a log file or to a deliberately small pipe the test may leave unread, and an optional
 * limit on open files. Its standard output is read only for the first line, which is JSON naming
 * the service's URLs; the backend port is taken from that line. The process is stopped on
 * destruction with SIGTERM, then SIGKILL after ten seconds, and `wait` records whether it has been
 * reaped so it is never waited on or signalled twice. `RawConnection` is a loopback TCP client for
 * sending raw bytes and reading answers under deadlines, and `statusOf` and `bodyOf` pick apart
 * the answers.
 */
#include "harness/service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace harness {

std::string serviceBinaryPath() { return DACE_SERVICE_BINARY; }

// If the first line is not a JSON object, the URLs and port are left as they were.
ServiceProcess::ServiceProcess(const Env& env, std::vector<std::string> args, ServiceSetup setup) {
  logPath_ = logDir_.sub("service.log");
  ExecArgs exec(serviceBinaryPath(), args, env);

  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  int logFd = -1;
  if (setup.logToUnreadPipe) {
    int logPipe[2];
    if (pipe2(logPipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    // The smallest pipe the system allows fills after a few dozen lines.
    fcntl(logPipe[1], F_SETPIPE_SZ, 4096);
    logPipe_ = logPipe[0];
    logFd = logPipe[1];
  } else {
    logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Standard input comes from /dev/null, so the service sees end of file rather than waiting on
    // the test's terminal.
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(outPipe[1], 1);
    dup2(logFd, 2);
    // The soft and hard limits are made equal and set before exec, so the service cannot raise its
    // own limit.
    if (setup.maxOpenFiles > 0) {
      rlimit limit{setup.maxOpenFiles, setup.maxOpenFiles};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execve(exec.argv()[0], exec.argv(), exec.envp());
    _exit(127);
  }
  close(outPipe[1]);
  // The parent drops its copy of the log writer, so the service holds the only one.
  close(logFd);
  // The first line, read within a generous limit (the sanitizer build is slow).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char c;
  // Reads one byte at a time so nothing past the newline is consumed. It stops at the newline, at
  // end of file, or at the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{outPipe[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (read(outPipe[0], &c, 1) != 1 || c == '\n') break;
    firstLine_.push_back(c);
  }
  close(outPipe[0]);  // later output (there is none) would only get EPIPE
  auto line = json::parse(firstLine_);
  if (!line || !line->isObject()) return;
  docLibURL_ = std::string(line->getString("doc_lib_url"));
  backendURL_ = std::string(line->getString("backend_url"));
  size_t colon = backendURL_.rfind(':');
  if (colon != std::string::npos) port_ = std::atoi(backendURL_.c_str() + colon + 1);
}

ServiceProcess::~ServiceProcess() {
  // Closing the reader first makes a service blocked on a full log pipe fail its write instead of
  // staying stuck, so SIGTERM can take effect.
  if (logPipe_ >= 0) close(logPipe_);
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGTERM);
  if (wait(std::chrono::seconds(10)) == -1) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Once the child is reaped, its pid may belong to another process, so it is no longer signalled.
void ServiceProcess::signal(int sig) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

// Polls with WNOHANG every 10 ms and returns the raw wait status, to be decoded with the W macros,
// or -1 at the deadline.
int ServiceProcess::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ServiceProcess::log() const { return readFile(logPath_); }

// Returns everything read during this call, including bytes after `text`. It stops at the text,
// the deadline, or end of file, and what it reads is consumed, not kept for later calls.
std::string ServiceProcess::readLogPipe(std::string_view text, std::chrono::milliseconds limit) const {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (logPipe_ >= 0 && out.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{logPipe_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(logPipe_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A failed connect leaves `fd_` at -1, after which sends do nothing, reads return empty, and
// `closedWithin` reports true.
RawConnection::RawConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

void RawConnection::send(std::string_view bytes) const {
  while (!bytes.empty() && fd_ >= 0) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void RawConnection::sendAndHangUp(std::string_view bytes) const {
  // Held back by MSG_MORE, the bytes are still queued when the shutdown
  // adds the FIN, which then rides on their last segment.
  while (!bytes.empty() && fd_ >= 0) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_MORE);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Only the write half closes, so the answer can still be read.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

namespace {

// What one read gives before the deadline: bytes (n > 0), the peer's close
// (0), or nothing in time (-1).
ssize_t receiveBefore(int fd, char* buf, size_t size, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return -1;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
  ssize_t n = recv(fd, buf, size, 0);
  // A receive error is reported like a close (0), which ends the callers' loops.
  return n < 0 ? 0 : n;
}

}  // namespace

// At the deadline it returns whatever has arrived so far.
std::string RawConnection::readUntilClosed(std::chrono::milliseconds limit) const {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (fd_ >= 0) {
    ssize_t n = receiveBefore(fd_, buf, sizeof buf, deadline);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Received data is discarded; only a close within the limit counts.
bool RawConnection::closedWithin(std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (fd_ >= 0) {
    ssize_t n = receiveBefore(fd_, buf, sizeof buf, deadline);
    if (n < 0) return false;
    if (n == 0) return true;
  }
  return true;
}

// Stops as soon as the headers and Content-Length bytes of body have arrived, so it also works on
// connections left open. For example, with the blank line at 40 and "Content-Length: 5", it needs
// 49 bytes. The header match is case-sensitive, and without it the body counts as empty.
std::string RawConnection::readResponse(std::chrono::milliseconds limit) const {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (fd_ >= 0) {
    size_t headerEnd = out.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      size_t length = 0;
      size_t at = out.find("Content-Length: ");
      if (at != std::string::npos && at < headerEnd) length = std::strtoul(out.c_str() + at + 16, nullptr, 10);
      if (out.size() >= headerEnd + 4 + length) break;
    }
    ssize_t n = receiveBefore(fd_, buf, sizeof buf, deadline);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string rawExchange(int port, std::string_view request, std::chrono::milliseconds limit) {
  RawConnection conn(port);
  conn.send(request);
  return conn.readUntilClosed(limit);
}

// "HTTP/1.1 404 Not Found" gives 404; any other start, or fewer than 12 bytes, gives 0.
int statusOf(std::string_view answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::atoi(std::string(answer.substr(9, 3)).c_str());
}

// Everything after the first blank line, with no trimming by Content-Length; empty when there is
// no blank line.
std::string bodyOf(std::string_view answer) {
  size_t at = answer.find("\r\n\r\n");
  return at == std::string_view::npos ? std::string() : std::string(answer.substr(at + 4));
}

}  // namespace harness
