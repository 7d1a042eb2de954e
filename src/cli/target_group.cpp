/*
 * Runs the `target` command group. A bare call, a help word as the sub-command, or a help flag
 * after it prints the help text and exits 0. Otherwise the words after the sub-command are parsed
 * as flags, and runSub resolves the project directory and hands a request built from those flags
 * to the matching core target operation. runTargetCommand then writes the answer as JSON and
 * returns its exit code; refusals, such as an unknown sub-command, go to the error stream instead
 * of the output.
 */
#include <optional>

#include "base/utf8.h"
#include "cli/flags.h"
#include "cli/output.h"
#include "cli/project_groups.h"
#include "cli/project_help_text.h"
#include "core/targets.h"
#include "project/messages.h"
#include "project/paths.h"

namespace cli {

namespace {

std::string trimmedValue(const ParsedArgs& args, const std::string& flag) {
  return std::string(utf8::trim(args.value(flag)));
}

// A flag given in any form sends its raw value; alternative serves when
// flag is absent.
std::optional<std::string> given(const ParsedArgs& args, const char* flag, const char* alternative = nullptr) {
  // The optional keeps an absent flag apart from one typed empty; when both forms are given, flag
  // wins, so --board x --profile y yields "x".
  if (args.on(flag)) return args.value(flag);
  if (alternative && args.on(alternative)) return args.value(alternative);
  return std::nullopt;
}

// Each field stays nullopt unless its flag or alias was typed, so only typed fields reach the set
// request; create-manifest alone is a plain switch.
core::TargetSetRequest setRequest(const ParsedArgs& a, std::string projectDir) {
  core::TargetSetRequest r;
  r.projectDir = std::move(projectDir);
  r.id = targetId(a);
  r.name = given(a, "name");
  r.targetProfile = given(a, "board", "profile");
  r.lang = given(a, "lang");
  r.projectType = given(a, "type", "project-type");
  r.mode = given(a, "mode");
  r.abi = given(a, "abi");
  r.cwd = given(a, "cwd");
  r.buildCmd = given(a, "build-cmd");
  r.runCmd = given(a, "run-cmd");
  r.hostArtifact = given(a, "artifact", "host-artifact");
  r.targetBinPath = given(a, "target-bin-path");
  r.framebuffer = given(a, "framebuffer");
  r.webPort = given(a, "web-port");
  r.safeStateCmd = given(a, "safe-state-cmd");
  r.createManifest = a.on("create-manifest");
  return r;
}

core::Answer runSub(const std::string& sub, const ParsedArgs& a, const std::string& backendURL) {
  std::string projectDir = project::resolveProjectDir(a.value("project"));
  if (sub == "init") {
    // The board is trimmed before the fallback, so --board "  " --profile p gives "p"; set, by
    // contrast, takes a typed --board even when blank.
    std::string profile = trimmedValue(a, "board");
    if (profile.empty()) profile = trimmedValue(a, "profile");
    return core::runTargetInit(backendURL, {projectDir, profile, a.on("force"), trimmedValue(a, "project-id")});
  }
  if (sub == "set") return core::runTargetSet(backendURL, setRequest(a, projectDir));
  if (sub == "remove") return core::runTargetRemove(backendURL, {projectDir, targetId(a)});
  if (sub == "list") return core::runTargetList(backendURL, {projectDir});
  if (sub == "validate") return core::runTargetValidate(backendURL, {projectDir});
  // The sub-command is quoted as typed: no placeholder in it is replaced.
  return {json::makeMap({{"ok", false},
                         {"error_code", "unsupported_command"},
                         {"error", project::fillTemplate(
                                       "Command 'kelpcli target %s' is not supported. Run 'kelpcli target --help'.",
                                       sub)}}),
          2, true};
}

}  // namespace

// --id wins; without it the first positional word serves, both trimmed, and "" comes back when
// neither is given.
std::string targetId(const ParsedArgs& args) {
  std::string id = trimmedValue(args, "id");
  if (id.empty()) id = utf8::trim(args.first());
  return id;
}

void printTargetHelp(std::FILE* out) {
  std::string text;
  for (const char* line : kTargetHelpLines) {
    text += line;
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

int runTargetCommand(const std::vector<std::string>& args, const std::string& backendURL, std::FILE* out,
                   std::FILE* err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printTargetHelp(out);
    return 0;
  }
  // args[0] is the sub-command and is left out of the flags, so --help after it prints help even
  // when that sub-command is unknown.
  ParsedArgs parsed = parseFlags(std::vector<std::string>(args.begin() + 1, args.end()));
  if (parsed.on("help")) {
    printTargetHelp(out);
    return 0;
  }
  core::Answer answer = runSub(args[0], parsed, backendURL);
  // Refusals go to the error stream on one line.
  writeJSON(answer.refusal ? err : out, json::Value(std::move(answer.body)), !answer.refusal);
  return answer.exitCode;
}

}  // namespace cli
