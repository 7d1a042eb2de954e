/*
 * Entry point of the command line. run drops leading --json tokens, answers root help and version,
 * and reads the endpoints from the environment. It then dispatches on the first word to the
 * context, target or doc group. The doc group checks the sub-command, answers "context" itself,
 * and hands every other sub-command to runDocCommand with a core::Library built from the URL and
 * the data and repository environment values. Workbench groups and unknown names are refused with
 * one JSON envelope on err. Answers go to out, and the answer's exit code is returned.
 */
#include "cli/run.h"

#include <algorithm>
#include <string_view>

#include "base/brand.h"
#include "base/files.h"
#include "base/utf8.h"
#include "cli/doc_commands.h"
#include "cli/flags.h"
#include "cli/help_text.h"
#include "cli/output.h"
#include "cli/project_groups.h"
#include "core/loopback.h"

namespace cli {

namespace {

constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kRuntime = "native";

// The names accepted after "doc". Any other name is refused with exit 2 before a library is built.
bool isDocCommand(std::string_view name) {
  static constexpr std::string_view kDocCommands[] = {
      "help", "guide", "context", "index-map", "list", "outline", "manifest", "read", "recommend",
      "search", "verify", "import", "import-tree", "remove", "validate", "seed", "blob", "save-download", "manifests"};
  return std::find(std::begin(kDocCommands), std::end(kDocCommands), name) != std::end(kDocCommands);
}

bool isWorkbenchGroup(std::string_view name) {
  static constexpr std::string_view kWorkbenchGroups[] = {
      "config", "project", "agent", "hardware", "app", "git", "provider", "schema", "skill"};
  return std::find(std::begin(kWorkbenchGroups), std::end(kWorkbenchGroups), name) !=
         std::end(kWorkbenchGroups);
}

bool isHelpWord(std::string_view s) { return s == "--help" || s == "-h" || s == "help"; }

// Fills the single %s of a template, then brands it.
std::string branded(std::string_view tmpl, std::string_view arg) {
  // The argument is inserted before branding, so any "{cli}" or "{product}" inside it is branded
  // too. Only the first "%s" is filled.
  std::string text(tmpl);
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, arg);
  return brand::brandText(text);
}

// A front-end refusal: one compact line on standard error.
int refuse(std::FILE* err, json::Object envelope, int code) {
  writeJSON(err, json::Value(std::move(envelope)), false);
  return code;
}

// Probes the desktop first. Not running gives kelp_not_running with exit 3; running gives
// not_implemented_yet with exit 2. Either way, the group itself is never executed.
int refuseWorkbenchGroup(const std::string& group, const std::string& docLibURL, std::FILE* err) {
  if (!core::isKelpDesktopRunning(docLibURL)) {
    return refuse(err,
                  json::makeMap({{"ok", false},
                                 {"error_code", "kelp_not_running"},
                                 {"mode", "offline"},
                                 {"error", branded("{product} Desktop is not running. Full workbench "
                                                   "commands ('{cli} %s') require a running {product} "
                                                   "Desktop instance; offline mode provides '{cli} doc' "
                                                   "only.",
                                                   group)},
                                 {"hint", brand::brandText("Launch {product} Desktop to use full CLI "
                                                           "capabilities, or run '{cli} doc --help' "
                                                           "offline.")}}),
                  3);
  }
  return refuse(err,
                json::makeMap({{"ok", false},
                               {"error_code", "not_implemented_yet"},
                               {"mode", "attached"},
                               {"error", branded("Command group '{cli} %s' is planned for the {product} "
                                                 "Desktop control bridge (Phase 2). Currently available: "
                                                 "'{cli} doc'.",
                                                 group)}}),
                2);
}

// The mode comes from a live probe. doc_lib_url and data_dir echo the trimmed environment values,
// or JSON null when they are unset or blank. doc_lib_url is the raw KELP_DOC_LIB_URL, not the
// docLibURL passed in.
json::Object docContextAnswer(const std::string& docLibURL, bool agentMode, const core::AutoContext& ctx) {
  bool attached = core::isKelpDesktopRunning(docLibURL);
  std::string docLibSetting(utf8::trim(files::getEnv("KELP_DOC_LIB_URL")));
  std::string dataDir(utf8::trim(files::getEnv("KELP_DATA_DIR")));
  return json::makeMap({{"ok", true},
                        {"cli", "kelpcli"},
                        {"runtime", kRuntime},
                        {"version", kVersion},
                        {"group", "doc"},
                        {"mode", attached ? "attached" : "offline"},
                        {"agent_mode", agentMode},
                        {"context", ctx.toJson()},
                        {"doc_lib_url", docLibSetting.empty() ? json::Value() : json::Value(docLibSetting)},
                        {"data_dir", dataDir.empty() ? json::Value() : json::Value(dataDir)}});
}

int runDocGroup(const std::vector<std::string>& args, const std::string& docLibURL, std::FILE* in,
                std::FILE* out, std::FILE* err) {
  // args still holds "doc" at index 0, so args[1] is the sub-command. No sub-command, or a help
  // word in its place, prints the doc help with exit 0.
  if (args.size() < 2 || isHelpWord(args[1])) {
    printDocHelp(out);
    return 0;
  }
  const std::string& sub = args[1];
  ParsedArgs parsed = parseFlags(std::vector<std::string>(args.begin() + 2, args.end()));
  // The flags are checked for help before the name is checked, so "doc anything --help" prints
  // help even when the name is unsupported.
  if (parsed.on("help")) {
    printDocHelp(out);
    return 0;
  }
  if (!isDocCommand(sub)) {
    return refuse(err,
                  json::makeMap({{"ok", false},
                                 {"error_code", "unsupported_command"},
                                 {"error", branded("Command '{cli} doc %s' is not supported. Run '{cli} "
                                                   "doc --help'.",
                                                   sub)}}),
                  2);
  }
  if (sub == "context") {
    bool agentMode = files::getEnv("KELP_CLI_AGENT_MODE") == "1";
    // Agent mode is on only when KELP_CLI_AGENT_MODE is exactly "1".
    writeJSON(out, json::Value(docContextAnswer(docLibURL, agentMode, resolveAutoContext(parsed))), true);
    return 0;
  }
  // A command given its input on standard input is answered locally.
  core::Library library{parsed.on("stdin") ? std::string() : docLibURL, files::getEnv("KELP_DATA_DIR"),
                        files::getEnv("KELP_REPO_ROOT")};
  std::optional<core::Answer> answer = runDocCommand(sub, DocCall{parsed, std::move(library), in});
  // When runDocCommand gives no answer for an accepted name, an unknown_command answer is written
  // to out like any other answer.
  if (!answer) {
    answer = core::Answer::of(json::makeMap(
        {{"ok", false}, {"error_code", "unknown_command"}, {"error", "Unknown doc command: " + sub}}));
  }
  writeJSON(out, json::Value(answer->body), true);
  return answer->exitCode;
}

}  // namespace

void printRootHelp(std::FILE* out) { printLines(out, kRootHelpLines); }
void printDocHelp(std::FILE* out) { printLines(out, kDocHelpLines); }

int run(const std::vector<std::string>& rawArgs, std::FILE* in, std::FILE* out, std::FILE* err) {
  // Leading "--json" tokens are dropped; later ones reach the command.
  std::vector<std::string> args;
  // Only --json tokens before the first kept token are dropped: ["--json","doc","--json"] becomes
  // ["doc","--json"].
  for (const std::string& a : rawArgs)
    if (!(args.empty() && a == "--json")) args.push_back(a);

  if (args.empty() || isHelpWord(args[0])) {
    printRootHelp(out);
    return 0;
  }
  if (args[0] == "--version" || args[0] == "-v" || args[0] == "version") {
    // Prints the branded "{cli}" name, then "0.1.0 (native)".
    std::string line = branded("{cli} %s", kVersion) + " (" + std::string(kRuntime) + ")\n";
    std::fwrite(line.data(), 1, line.size(), out);
    return 0;
  }

  auto endpoints = core::endpointsFromEnvironment();
  // An endpoint error carries its own envelope and exit code, and it stops the run before any
  // group is entered.
  if (!endpoints) return refuse(err, std::move(endpoints.error().body), endpoints.error().exitCode);

  const std::string& group = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (group == "context") return runContextCommand(rest, endpoints->backendURL, out, err);
  if (group == "target") return runTargetCommand(rest, endpoints->backendURL, out, err);
  // The doc group gets the whole args, "doc" included, while context and target get only the words
  // after the group.
  if (group == "doc") return runDocGroup(args, endpoints->docLibURL, in, out, err);
  if (isWorkbenchGroup(group)) return refuseWorkbenchGroup(group, endpoints->docLibURL, err);
  return refuse(err,
                json::makeMap({{"ok", false},
                               {"error_code", "unknown_group"},
                               {"error", branded("Unknown command group '%s'. Run '{cli} --help'.", group)}}),
                2);
}

}  // namespace cli
