/*
 * Runs the context command: it parses flags, resolves the project directory and the board, and
 * asks the desktop backend when a URL is given. Without a backend, or when no usable answer comes
 * back, it prints the offline context built from the project's files and exits with 0.
 */
#include "base/utf8.h"
#include "cli/flags.h"
#include "cli/loopback.h"
#include "cli/output.h"
#include "project/commands.h"
#include "project/help_text.h"
#include "project/offline_context.h"
#include "project/paths.h"

namespace project {

void printContextHelp(std::FILE* out) { cli::printLines(out, kContextHelpLines); }

int runContextCommand(const std::vector<std::string>& args, const std::string& backendURL, std::FILE* out,
                      std::FILE* /*err*/) {
  cli::ParsedArgs parsed = cli::parseFlags(args);
  if (parsed.on("help")) {
    printContextHelp(out);
    return 0;
  }
  std::string projectDir = resolveProjectDir(parsed);
  std::string board(utf8::trim(parsed.value("board")));
  // The board flag wins; profile is read only when board is blank.
  if (board.empty()) board = utf8::trim(parsed.value("profile"));
  // The json flag selects compact output; without it the output is indented.
  bool indent = !parsed.on("json");

  if (!backendURL.empty()) {
    std::string url = backendURL + "/api/projects/context" +
                      cli::buildQuery({{"project_dir", projectDir}, {"target_profile", board}});
    cli::LoopbackAnswer answer = cli::requestLoopbackJSON(url, "GET", nullptr, cli::kReadTimeout);
    // A transport error or a body that is not an object falls through to the offline answer; any
    // other reply, even with an error status, is printed as received.
    if (answer.error.empty() && answer.body) {
      json::Object& body = *answer.body;
      // A backend answer without a mode is labelled attached; a mode the backend set is kept.
      if (!body.contains("mode")) body.set("mode", "attached");
      const json::Value* ok = body.find("ok");
      // Exit codes: status 400 gives 2; otherwise 0 only when ok is the boolean true, else 1. For
      // example, an answer with no ok key gives 1.
      int code = answer.status == 400 ? 2 : ok && ok->isBool() && ok->asBool() ? 0 : 1;
      cli::writeJSON(out, json::Value(std::move(body)), indent);
      return code;
    }
  }
  // No backend, or it gave no usable answer: the project's own files.
  cli::writeJSON(out, json::Value(buildOfflineContext(projectDir, board)), indent);
  return 0;
}

}  // namespace project
