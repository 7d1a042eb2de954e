// Helpers for end-to-end tests: run the real binary in a sandbox of
// temporary directories, and serve canned answers on loopback.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"

namespace harness {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
  // The standard output parsed as JSON (null when it is not JSON).
  json::Value json() const;
};

using Env = std::map<std::string, std::string>;

// The argument and environment vectors of a child program, as execve takes
// them: exactly env, plus a default PATH and the sanitizer settings.
class ExecArgs {
 public:
  ExecArgs(const std::string& binary, const std::vector<std::string>& args, const Env& env);
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> argStore_, envStore_;
  std::vector<char*> argv_, envp_;
};

// Runs `binary` with args, exactly the environment env (nothing inherited but
// PATH), the given standard input, in directory cwd (empty: unchanged).
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args, const Env& env,
                     std::string_view input = {}, const std::string& cwd = "");

// A directory removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string sub(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A temporary HOME, data directory and repository root for one test, and the
// environment that points the tool at them.
class Sandbox {
 public:
  Sandbox();
  const std::string& home() const { return home_; }
  const std::string& dataDir() const { return dataDir_; }
  const std::string& repoRoot() const { return repoRoot_; }
  const std::string& root() const { return dir_.path(); }
  // HOME, KELP_DATA_DIR and KELP_REPO_ROOT; tests may change or erase entries.
  Env env;

  // Runs build/dacecli with env plus extra (an empty value in extra unsets).
  RunResult run(const std::vector<std::string>& args, const Env& extra = {},
                std::string_view input = {}, const std::string& cwd = "") const;

  // Writes a file below the repository root (parents created).
  void writeRepoFile(const std::string& relPath, std::string_view content) const;

 private:
  TempDir dir_;
  std::string home_, dataDir_, repoRoot_;
};

// Path of the binary under test and of the source tree.
std::string binaryPath();
std::string sourceDir();

// Writes a file, creating parent directories.
void writeFile(const std::string& path, std::string_view content);
std::string readFile(const std::string& path);
// Rewrites an existing file in place (same inode), then puts its old access
// and modification times back, so that only its change time shows the edit.
// False when the file could not be examined or its times not restored.
bool rewriteKeepingTimes(const std::string& path, std::string_view content);

// One HTTP request as the server saw it.
struct Request {
  std::string method;
  std::string target;  // path and query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct Response {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  // Misbehaviours: never answer at all, or send the answer one byte at a
  // time with this pause between bytes.
  bool hang = false;
  int trickleMillis = 0;
};

// A small HTTP/1.1 server on 127.0.0.1 with a random port, one connection at
// a time, answering every request with the handler. Stops on destruction.
class LoopbackServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Requests seen so far.
  std::vector<Request> requests() const;

 private:
  void serve();
  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Request> seen_;
};

// A port on 127.0.0.1 where nothing listens.
int unusedPort();

}  // namespace harness
