// dace-mcp: the document library and the project commands as MCP tools, over
// standard input and output (JSON-RPC 2.0, one message per line).
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <new>

#include "base/brand.h"
#include "base/files.h"
#include "base/numbers.h"
#include "base/output.h"
#include "doclib/store/seed_memo.h"
#include "doclib/store/store.h"
#include "mcp/framing.h"
#include "mcp/session.h"

namespace {

constexpr size_t kDefaultMaxMessageBytes = 4 << 20;

// Printed for --help, and the source of the manual page.
constexpr const char* kHelpLines[] = {
    "dace-mcp — MCP server for the {product} document library and project commands",
    "",
    "Usage: dace-mcp [options]",
    "",
    "Speaks the Model Context Protocol (revisions 2025-06-18 and 2025-03-26) as JSON-RPC 2.0,",
    "one message per line, on standard input and output. Each tool runs the same library call",
    "as the matching '{cli}' command and answers with the object that command prints.",
    "",
    "Options:",
    "  --allow-writes              Offer the import tool, which writes to the local library",
    "  --max-message-bytes <n>     Longest message accepted (default 4194304); a longer one gets an error",
    "  -h, --help                  Show this help",
    "  -v, --version               Show the version",
    "",
    "Tools:",
    "  index_map, list, search, outline, read    The L0-L3 ladder over the library",
    "  recommend, verify, import                  Recommendations, import checks, import",
    "  context, target_list, target_validate      The project in the working directory, or --project",
    "",
    "Settings: KELP_DATA_DIR, KELP_REPO_ROOT, KELP_DOC_LIB_URL and the other KELP_ variables, as for {cli}.",
    "Logs go to standard error only.",
};

int usage(const std::string& problem) {
  std::fprintf(stderr, "dace-mcp: %s (see dace-mcp --help)\n", problem.c_str());
  return 2;
}

// Keeps the protocol streams for the server alone: anything else in the
// process that writes to standard output lands on standard error, and
// nothing reads the client's messages from standard input.
bool takeProtocolStreams(int& in, int& out) {
  in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (in < 0 || out < 0) return false;
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return false;
  ::close(devNull);
  return true;
}

// One line on standard error when the library cannot be written where the
// settings put it: every read would otherwise answer an empty library with
// no hint why.
void warnAboutDataDir() {
  doclib::Store store = doclib::NewStore(files::getEnv("KELP_DATA_DIR"), files::getEnv("KELP_REPO_ROOT"));
  doclib::DataDirStatus status = doclib::checkDataDirWritable(store);
  if (!status.writable) std::fprintf(stderr, "dace-mcp: warning: %s\n", status.message.c_str());
}

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unexpected exception";
  }
}

// The answer to a message whose handling failed: an internal error for its
// request id, nothing for a notification. The session carries on.
std::optional<json::Value> internalError(const std::string& line, const std::string& what) {
  std::fprintf(stderr, "dace-mcp: internal error: %s\n", what.c_str());
  json::Value id = nullptr;
  try {
    auto parsed = json::parse(line);
    if (parsed && parsed->isObject()) {
      const json::Value* found = parsed->get("id");
      if (!found) return std::nullopt;
      id = *found;
    }
  } catch (...) {
    // The id stays unknown.
  }
  return mcp::errorResponse(id, mcp::kInternalError, "Internal error: " + what);
}

// Answers one line; no failure of a handler ends the server.
std::optional<json::Value> answerLine(mcp::Session& session, const std::string& line) {
  std::string what;
  try {
    return session.handleText(line);
  } catch (...) {
    what = describe(std::current_exception());
  }
  return internalError(line, what);
}

int serve(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  mcp::SessionOptions options;
  size_t maxBytes = kDefaultMaxMessageBytes;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      output::printLines(stdout, kHelpLines);
      return 0;
    }
    if (arg == "--version" || arg == "-v") {
      std::printf("dace-mcp 0.1.0 (%s)\n", std::string(brand::cliName()).c_str());
      return 0;
    }
    if (arg == "--allow-writes") {
      options.allowWrites = true;
    } else if (arg == "--max-message-bytes" && i + 1 < argc && numbers::readPositive(argv[i + 1], maxBytes)) {
      ++i;
    } else {
      return usage("bad option " + std::string(arg));
    }
  }

  int in = -1, out = -1;
  if (!takeProtocolStreams(in, out)) return usage("cannot set up standard input and output");
  warnAboutDataDir();
  // A long-lived process serving many reads: the seeding check need not
  // re-read the shipped tree while nothing it reads has changed.
  doclib::setSeedCheckMemo(true);

  mcp::Session session(options);
  mcp::Inbox reader(in, maxBytes);
  std::string line;
  for (;;) {
    mcp::LineReader::Result got = reader.next(line);
    if (got == mcp::LineReader::Result::kEnd) break;
    std::optional<json::Value> answer;
    if (got == mcp::LineReader::Result::kTooLong) {
      answer = mcp::Session::tooLarge(maxBytes);
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      answer = answerLine(session, line);
    }
    if (!answer) continue;
    std::string text = json::writeCompact(*answer);
    text += '\n';
    if (!mcp::writeAll(out, text)) break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return serve(argc, argv);
  } catch (...) {
    std::fprintf(stderr, "dace-mcp: internal error: %s\n", describe(std::current_exception()).c_str());
    return 1;
  }
}
