// dace-mcp under malformed and hostile JSON-RPC: each message gets the
// standard error code, the server keeps serving, and standard output
// carries protocol messages only.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness/harness.h"

namespace {

// dace-mcp on a pair of pipes.
class McpProcess {
 public:
  // Starts the server as a child process and leaves the parent the write end of the server's
  // standard input and the read end of its standard output. The ExecArgs are built before fork, so
  // the child only rewires descriptors and calls execve, exiting with 127 if that fails.
  explicit McpProcess(const harness::Sandbox& sandbox, std::vector<std::string> args = {}) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    harness::ExecArgs exec(DACE_MCP_BINARY, args, sandbox.env);
    pid_ = ::fork();
    // The child closes its copy of the input pipe's write end: otherwise the server's standard
    // input would never reach end of file after finish closes toServer_.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execve(exec.argv()[0], exec.argv(), exec.envp());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // With the parent's copy of out[1] closed, a read on fromServer_ reports end of file once the
    // server exits. SIGPIPE is ignored so that writing to a server that has gone returns an error
    // to send instead of killing the test process.
    toServer_ = in[1];
    fromServer_ = out[0];
    std::signal(SIGPIPE, SIG_IGN);
  }
  // After finish, toServer_ is -1 and the child has already been reaped.
  ~McpProcess() {
    if (toServer_ >= 0) ::close(toServer_);
    ::close(fromServer_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // A pipe write may take only part of the text, so this loops until every byte is written. Any
  // write that returns zero or less fails the test.
  void send(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::write(toServer_, rest.data(), rest.size());
      ASSERT_GT(n, 0);
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }

  // The next line the server writes (within 30 seconds), parsed.
  json::Value receive() {
    // buffer_ keeps bytes read past the last newline, so a read that brings in two answers yields
    // them over two calls. Every line must parse as JSON with "jsonrpc" equal to "2.0"; that check
    // is what keeps standard output free of anything but protocol messages. A timeout of 30000 ms,
    // end of file or a read error returns a null json::Value.
    for (;;) {
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        auto value = json::parse(line);
        EXPECT_TRUE(value.has_value()) << "not JSON on standard output: " << line;
        EXPECT_TRUE(value && value->getString("jsonrpc") == "2.0") << line;
        return value ? *value : json::Value();
      }
      pollfd p{fromServer_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return json::Value();
      char chunk[65536];
      ssize_t n = ::read(fromServer_, chunk, sizeof chunk);
      if (n <= 0) return json::Value();
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Messages are newline-delimited, so each request ends with a newline.
  json::Value request(const std::string& text) {
    send(text + "\n");
    return receive();
  }

  // Closes standard input; the exit status and whatever else was written.
  int finish(std::string& rest) {
    ::close(toServer_);
    toServer_ = -1;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fromServer_, chunk, sizeof chunk)) > 0;) buffer_.append(chunk, static_cast<size_t>(n));
    rest = buffer_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int toServer_ = -1, fromServer_ = -1;
  std::string buffer_;
};

// Gives 0 when the answer has no "error" member or the error has no "code", so in these tests 0
// stands for success.
int64_t errorCode(const json::Value& answer) {
  const json::Value* error = answer.get("error");
  return error && error->get("code") ? static_cast<int64_t>(error->get("code")->asNumber()) : 0;
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
const std::string kPing = R"({"jsonrpc":"2.0","id":"alive","method":"ping"})";

// A request sent before initialize is refused with -32002. After initialize succeeds, the
// notification goes through send rather than request: it has no id, so no answer line follows it.
TEST(McpProtocol, HostileMessagesGetStandardErrorsAndTheServerKeepsServing) {
  harness::Sandbox sandbox;
  McpProcess server(sandbox, {"--max-message-bytes", "65536"});
  EXPECT_EQ(errorCode(server.request(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")), -32002);
  ASSERT_EQ(errorCode(server.request(kInitialize)), 0);
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");

  // The 20000 nested brackets must give a parse error and not exhaust the server. The huge ping
  // carries 1 << 20 = 1048576 bytes of "a", which exceeds the 65536 set by --max-message-bytes, so
  // it is refused as an invalid request (-32600) rather than parsed.
  std::string deep(20000, '[');
  std::string huge = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"x":")" + std::string(1 << 20, 'a') + "\"}}";
  struct Case {
    std::string message;
    int64_t code;
  } cases[] = {
      {"this is not json", -32700},
      {deep, -32700},
      {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"", -32700},
      {R"(["jsonrpc"])", -32600},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", -32600},
      {R"({"jsonrpc":2,"id":3,"method":"ping"})", -32600},
      {R"({"jsonrpc":"2.0","id":4,"method":{"x":1}})", -32600},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":"read"})", -32600},
      {R"({"jsonrpc":"2.0","id":6,"method":"sampling/createMessage"})", -32601},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"read","arguments":{"doc_id":["x"]}}})",
       -32602},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"import","arguments":{"path":"/etc/passwd"}}})",
       -32602},
      {huge, -32600},
  };
  // The ping with id "alive" after each case proves two things. The server is still serving, and
  // the bad message produced exactly one answer line; an extra line would be read here in place of
  // the pong.
  for (const Case& c : cases) {
    EXPECT_EQ(errorCode(server.request(c.message)), c.code) << c.message.substr(0, 120);
    EXPECT_EQ(server.request(kPing).getString("id"), "alive") << "after " << c.message.substr(0, 120);
  }

  // A library failure is a tool result, not a protocol error.
  json::Value missing =
      server.request(R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"outline","arguments":{"doc_id":"no.such"}}})");
  // An unknown document yields a normal result whose isError is true, with the reason in
  // structuredContent.error_code.
  ASSERT_NE(missing.get("result"), nullptr);
  EXPECT_TRUE(missing.get("result")->isTrue("isError"));
  EXPECT_EQ(missing.get("result")->get("structuredContent")->getString("error_code"), "document_not_found");

  // A prefix mark inside a quoted phrase is searched, not a way to end the server.
  json::Value search = server.request(
      R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"search","arguments":{"words":["\"device tree* overlay\""]}}})");
  // A '*' inside a quoted phrase must still produce an ordinary result with ok true. The ping
  // after it confirms the server is still running.
  ASSERT_NE(search.get("result"), nullptr) << json::writeCompact(search);
  EXPECT_TRUE(search.get("result")->get("structuredContent")->isTrue("ok")) << json::writeCompact(search);
  EXPECT_EQ(server.request(kPing).getString("id"), "alive");

  std::string rest;
  // End of input ends the server with status 0, and every line it wrote has already been consumed
  // by receive.
  EXPECT_EQ(server.finish(rest), 0);
  EXPECT_EQ(rest, "") << "nothing but answers on standard output";
}

// The ping is sent with no trailing newline. The server must still answer it after its input
// closes, so rest holds the initialize answer, then a newline, then the pong.
TEST(McpProtocol, AnUnterminatedLastMessageIsAnsweredBeforeTheServerEnds) {
  harness::Sandbox sandbox;
  McpProcess server(sandbox);
  server.send(kInitialize + "\n" + kPing);
  std::string rest;
  EXPECT_EQ(server.finish(rest), 0);
  size_t nl = rest.find('\n');
  ASSERT_NE(nl, std::string::npos) << rest;
  auto initialized = json::parse(std::string_view(rest).substr(0, nl));
  auto pong = json::parse(std::string_view(rest).substr(nl + 1));
  ASSERT_TRUE(initialized && pong) << rest;
  EXPECT_EQ(errorCode(*initialized), 0);
  EXPECT_EQ(pong->getString("id"), "alive");
}

}  // namespace
