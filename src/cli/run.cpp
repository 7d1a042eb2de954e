#include "cli/run.h"

#include <algorithm>
#include <string_view>

#include "base/brand.h"
#include "base/files.h"
#include "base/utf8.h"
#include "cli/auto_context.h"
#include "cli/doc_offline.h"
#include "cli/doc_online.h"
#include "cli/flags.h"
#include "cli/help_text.h"
#include "cli/loopback.h"
#include "cli/output.h"
#include "project/commands.h"

namespace cli {

namespace {

constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kRuntime = "native";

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

// A tree import that refused the tree or its request: exit 2, as a policy
// refusal or invalid arguments.
bool isTreeRefusal(const json::Object& answer) {
  const json::Value* code = answer.find("error_code");
  return code && code->isString() && (code->asString() == "tree_refused" || code->asString() == "invalid_tree_request");
}

bool isHelpWord(std::string_view s) { return s == "--help" || s == "-h" || s == "help"; }

// Fills the single %s of a template, then brands it.
std::string branded(std::string_view tmpl, std::string_view arg) {
  std::string text(tmpl);
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, arg);
  return brand::brandText(text);
}

// A front-end refusal: one compact line on standard error.
int refuse(std::FILE* err, json::Object envelope, int code) {
  writeJSON(err, json::Value(std::move(envelope)), false);
  return code;
}

int refuseWorkbenchGroup(const std::string& group, const std::string& docLibURL, std::FILE* err) {
  if (!isKelpDesktopRunning(docLibURL)) {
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

json::Object docContextAnswer(const std::string& docLibURL, bool agentMode, const AutoContext& ctx) {
  bool attached = isKelpDesktopRunning(docLibURL);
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
                std::FILE* out, std::FILE* err, const RunOptions& options) {
  if (args.size() < 2 || isHelpWord(args[1])) {
    printDocHelp(out);
    return 0;
  }
  const std::string& sub = args[1];
  ParsedArgs parsed = parseFlags(std::vector<std::string>(args.begin() + 2, args.end()));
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
  bool agentMode = files::getEnv("KELP_CLI_AGENT_MODE") == "1";
  AutoContext ctx = resolveAutoContext(parsed, options.projectDir);
  if (sub == "context") {
    writeJSON(out, json::Value(docContextAnswer(docLibURL, agentMode, ctx)), true);
    return 0;
  }

  std::optional<json::Object> answer;
  // Search and the tree import are ours alone: the desktop backend does not
  // know them.
  bool forward = !docLibURL.empty() && sub != "blob" && sub != "save-download" && sub != "search" &&
                 sub != "import-tree" && !parsed.on("stdin");
  if (forward) {
    if (auto online = runDocOnline(docLibURL, sub, parsed, ctx)) answer = std::move(*online);
  }
  if (!answer) answer = runDocOffline(sub, parsed, ctx, in);
  if (sub == "outline") attachCliCmdToOutline(*answer);
  writeJSON(out, json::Value(*answer), true);
  const json::Value* ok = answer->find("ok");
  if (sub == "import-tree" && isTreeRefusal(*answer)) return 2;
  return ok && ok->isBool() && !ok->asBool() ? 1 : 0;
}

}  // namespace

void printRootHelp(std::FILE* out) { printLines(out, kRootHelpLines); }
void printDocHelp(std::FILE* out) { printLines(out, kDocHelpLines); }

int run(const std::vector<std::string>& rawArgs, std::FILE* in, std::FILE* out, std::FILE* err) {
  return run(rawArgs, in, out, err, RunOptions{});
}

int run(const std::vector<std::string>& rawArgs, std::FILE* in, std::FILE* out, std::FILE* err,
        const RunOptions& options) {
  // Leading "--json" tokens are dropped; later ones reach the command.
  std::vector<std::string> args;
  for (const std::string& a : rawArgs)
    if (!(args.empty() && a == "--json")) args.push_back(a);

  if (args.empty() || isHelpWord(args[0])) {
    printRootHelp(out);
    return 0;
  }
  if (args[0] == "--version" || args[0] == "-v" || args[0] == "version") {
    std::string line = branded("{cli} %s", kVersion) + " (" + std::string(kRuntime) + ")\n";
    std::fwrite(line.data(), 1, line.size(), out);
    return 0;
  }

  UrlCheck docLib = validateLoopbackBaseURL(files::getEnv("KELP_DOC_LIB_URL"));
  if (!docLib.error.empty()) {
    return refuse(err, json::makeMap({{"ok", false}, {"error_code", "unsafe_doc_lib_url"}, {"error", docLib.error}}),
                  2);
  }
  UrlCheck backend = resolveBackendBaseURL(docLib.url);
  if (!backend.error.empty()) {
    return refuse(err, json::makeMap({{"ok", false}, {"error_code", "unsafe_backend_url"}, {"error", backend.error}}),
                  2);
  }

  const std::string& group = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (group == "context") return project::runContextCommand(rest, backend.url, out, err);
  if (group == "target") return project::runTargetCommand(rest, backend.url, out, err);
  if (group == "doc") return runDocGroup(args, docLib.url, in, out, err, options);
  if (isWorkbenchGroup(group)) return refuseWorkbenchGroup(group, docLib.url, err);
  return refuse(err,
                json::makeMap({{"ok", false},
                               {"error_code", "unknown_group"},
                               {"error", branded("Unknown command group '%s'. Run '{cli} --help'.", group)}}),
                2);
}

}  // namespace cli
