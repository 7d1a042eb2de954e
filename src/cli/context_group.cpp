/*
 * Handles the context command: prints help on --help, or builds a request from the project
 * directory and board and prints the backend's answer, returning its exit code.
 */
#include "base/utf8.h"
#include "cli/flags.h"
#include "cli/output.h"
#include "cli/project_groups.h"
#include "cli/project_help_text.h"
#include "core/context.h"
#include "project/paths.h"

namespace cli {

void printContextHelp(std::FILE* out) { printLines(out, kContextHelpLines); }

int runContextCommand(const std::vector<std::string>& args, const std::string& backendURL, std::FILE* out,
                    std::FILE* /*err*/) {
  ParsedArgs parsed = parseFlags(args);
  if (parsed.on("help")) {
    printContextHelp(out);
    return 0;
  }
  core::ContextRequest request{project::resolveProjectDir(parsed.value("project")),
                               std::string(utf8::trim(parsed.value("board")))};
  // --board wins; --profile is used only when the board is blank after trimming.
  if (request.board.empty()) request.board = utf8::trim(parsed.value("profile"));
  core::Answer answer = core::runContext(backendURL, request);
  // --json prints the answer on one line.
  writeJSON(out, json::Value(std::move(answer.body)), !parsed.on("json"));
  return answer.exitCode;
}

}  // namespace cli
