/*
 * Runs the binary under test as a child process with an environment built from scratch, feeding
 * its standard input and collecting both outputs through one poll loop. It also provides temporary
 * directories that delete themselves, a sandbox that points the tool at them, and a loopback HTTP
 * server. The server's background thread accepts one connection at a time, records each request
 * under a mutex so `requests` can copy it from the test thread, and answers it with the handler.
 * The destructor sets `stop_`, then shuts down the listening socket, then joins that thread.
 */
#include "harness/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

namespace fs = std::filesystem;

// A parse failure yields a default-constructed value instead of throwing.
json::Value RunResult::json() const {
  auto v = json::parse(out);
  return v ? *v : json::Value();
}

std::string binaryPath() { return DACE_BINARY; }
std::string sourceDir() { return DACE_SOURCE_DIR; }

void writeFile(const std::string& path, std::string_view content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The file is examined first, so a missing file returns false without being created; the
// truncating rewrite keeps the inode, and `utimensat` restores access and modification times.
bool rewriteKeepingTimes(const std::string& path, std::string_view content) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return false;
  writeFile(path, content);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The `argv_` and `envp_` pointers point into the strings held in the stores, so those vectors
// must not grow after the pointers are taken.
ExecArgs::ExecArgs(const std::string& binary, const std::vector<std::string>& args, const Env& env) {
  argStore_.push_back(binary);
  argStore_.insert(argStore_.end(), args.begin(), args.end());
  // Pointers are taken only after `argStore_` is complete, because a later `push_back` could
  // reallocate it and leave them dangling.
  for (std::string& a : argStore_) argv_.push_back(a.data());
  argv_.push_back(nullptr);

  // The default PATH is added only when `env` has none; map iteration then adds the caller's
  // entries in key order.
  if (!env.contains("PATH")) envStore_.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  for (const auto& [k, v] : env) envStore_.push_back(k + "=" + v);
  // Sanitizer settings pass through so that the sanitizer build reports.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name); v && !env.contains(name))
      envStore_.push_back(std::string(name) + "=" + v);
  for (std::string& e : envStore_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

// Failure of `chdir` or `execve` in the child shows up as exit code 127, which looks the same as
// the program itself exiting with 127.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args, const Env& env,
                     std::string_view input, const std::string& cwd) {
  ExecArgs exec(binary, args, env);

  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // `dup2` clears close-on-exec on the new descriptors, so only 0, 1 and 2 survive the exec,
    // while the original pipe ends close.
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(exec.argv()[0], exec.argv(), exec.envp());
    _exit(127);
  }
  // The parent drops the child's ends; otherwise the output pipes would never report end of file
  // and the loop below would not finish.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult result;
  size_t written = 0;
  int inFd = inPipe[1];
  // With no input, the child sees end of file at once.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // Non-blocking writes let the loop keep draining the outputs while the pipe is full, so the
    // child never stalls on a full output pipe while the parent waits to write.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  char buf[65536];
  // The loop ends only when both outputs are closed; input that the child never reads is abandoned
  // and closed afterwards.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // A failed `poll`, such as one interrupted by a signal, is simply retried; timeout -1 waits
    // without limit.
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == inFd) {
        // Short writes advance `written`: for example, 100000 bytes might go in as 65536 and then
        // 34464 on the next POLLOUT. Any failed write abandons the rest of the input.
        ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      // End of file (0) or an error closes that stream; `revents` also covers POLLHUP, which leads
      // here.
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) {
        close(fd);
        (fd == outFd ? outFd : errFd) = -1;
      } else {
        (fd == outFd ? result.out : result.err).append(buf, static_cast<size_t>(r));
      }
    }
  }
  if (inFd >= 0) close(inFd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A killed child is reported as the shell reports it: SIGKILL (9) gives 137.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "dace-test-XXXXXX").string();
  // `mkdtemp` replaces the XXXXXX in place and creates the directory with a unique name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

// `dir_` is declared before the three paths, so it already exists when they are built from it.
// Only home and the repository root are created; the data directory is left absent.
Sandbox::Sandbox()
    : home_(dir_.sub("home")), dataDir_(dir_.sub("data")), repoRoot_(dir_.sub("repo")) {
  fs::create_directories(home_);
  fs::create_directories(repoRoot_);
  env = {{"HOME", home_}, {"KELP_DATA_DIR", dataDir_}, {"KELP_REPO_ROOT", repoRoot_}};
}

// For example, extra {"HOME", ""} runs without HOME, while `ExecArgs` still adds its default PATH.
// Without `cwd`, the child runs in the sandbox root.
RunResult Sandbox::run(const std::vector<std::string>& args, const Env& extra, std::string_view input,
                       const std::string& cwd) const {
  Env e = env;
  for (const auto& [k, v] : extra) {
    if (v.empty()) e.erase(k);
    else e[k] = v;
  }
  return runProgram(binaryPath(), args, e, input, cwd.empty() ? dir_.path() : cwd);
}

void Sandbox::writeRepoFile(const std::string& relPath, std::string_view content) const {
  writeFile(repoRoot_ + "/" + relPath, content);
}

// ---- LoopbackServer --------------------------------------------------------

namespace {

// Reads until the blank line ends the headers, keeps any bytes already read past it as the start
// of the body, then reads until the body reaches Content-Length. It returns false if the peer
// closes first. Repeated header names keep the last value, and there is no chunked decoding.
bool readRequest(int fd, Request& req) {
  std::string data;
  char buf[4096];
  size_t headerEnd = std::string::npos;
  while (headerEnd == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
    headerEnd = data.find("\r\n\r\n");
  }
  std::istringstream head(data.substr(0, headerEnd));
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  std::string version;
  first >> req.method >> req.target >> version;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t v = line.find_first_not_of(' ', colon + 1);
    req.headers[name] = v == std::string::npos ? "" : line.substr(v);
  }
  // `+ 4` skips the CRLFCRLF separator itself.
  req.body = data.substr(headerEnd + 4);
  // A missing or non-numeric Content-Length counts as zero, so no further body is read.
  size_t length = req.headers.contains("content-length")
                      ? std::strtoul(req.headers["content-length"].c_str(), nullptr, 10)
                      : 0;
  while (req.body.size() < length) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    req.body.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE; the rest is then
    // dropped silently.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port, which `getsockname` then reveals. The
// thread starts last, once the socket and port are set.
LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) || listen(listenFd_, 16))
    throw std::runtime_error("listen failed");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  // The shutdown wakes a pending `poll`; the 100 ms poll timeout in `serve` also bounds how long
  // `stop_` goes unnoticed.
  shutdown(listenFd_, SHUT_RDWR);
  close(listenFd_);
  thread_.join();
}

std::vector<Request> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

// Each connection carries exactly one request and is closed after the answer. The request is
// recorded before the handler runs, so it is visible even when the answer hangs.
void LoopbackServer::serve() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Request req;
    if (readRequest(fd, req)) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(req);
      }
      Response resp = handler_(req);
      if (resp.hang) {
        // Hold the connection open without answering until the client gives up.
        char c;
        while (!stop_ && recv(fd, &c, 1, 0) > 0) {
        }
      } else {
        // The reason phrase is always "X"; Connection: close matches the close that follows.
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " X\r\nContent-Type: " +
                          resp.contentType + "\r\nContent-Length: " + std::to_string(resp.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + resp.body;
        // One byte per send: a 200-byte answer at 10 ms takes about two seconds, and it is cut
        // short on stop or a failed send.
        if (resp.trickleMillis > 0) {
          for (char c : out) {
            if (stop_ || send(fd, &c, 1, MSG_NOSIGNAL) <= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(resp.trickleMillis));
          }
        } else {
          writeAll(fd, out);
        }
      }
    }
    close(fd);
  }
}

// Binding to port 0 and reading back the port yields one the kernel considered free at that
// moment.
int unusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);  // bound but never listening, then released: nothing answers there
  return port;
}

}  // namespace harness
