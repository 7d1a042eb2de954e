/*
 * Maps each document sub-command name to a handler that builds the core operation's request from
 * the parsed flags, the active-project filter and, for some commands, JSON read from standard
 * input, then runs it against the library. runDocCommand looks the name up in a fixed table and
 * returns nothing for names without a handler, leaving those to the caller. When standard input
 * cannot be read or decoded, a handler returns the decoding error answer instead of running the
 * operation. The filter here comes from the core resolver, not from the one in auto_context.cpp.
 */
#include "cli/doc_commands.h"

#include <map>

#include "core/active_context.h"
#include "core/doc_intake.h"
#include "core/doc_views.h"

namespace cli {

namespace {

// The filter of index map, list and search as typed.
core::DocFilter filterOf(const ParsedArgs& a) {
  // Values are passed as typed, untrimmed; max-bytes stays text for the core operation to
  // interpret.
  core::DocFilter f;
  f.projectType = a.value("project-type");
  f.stack = a.value("stack");
  f.module = a.value("module");
  f.kind = a.value("kind");
  f.catalog = a.value("catalog");
  f.group = a.value("group");
  f.tag = a.value("tag");
  f.source = a.value("source");
  f.q = a.value("q");
  f.cursor = a.value("cursor");
  f.maxBytes = a.value("max-bytes");
  return f;
}

// The whole input stream; nothing when there is none or it cannot be read.
std::optional<std::string> readAllInput(std::FILE* input) {
  if (!input) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, input)) > 0) out.append(buf, n);
  // ferror tells the two apart: a read error gives nothing even if some bytes were already read.
  if (std::ferror(input)) return std::nullopt;
  return out;
}

core::Answer guide(const DocCall& c) { return core::runGuide(c.library, {}); }

core::Answer indexMap(const DocCall& c) {
  // The index map adds intent and concept to the shared filter; list adds only the limit.
  return core::runIndexMap(c.library, {resolveAutoContext(c.args), filterOf(c.args), c.args.value("intent"),
                                       c.args.value("concept")});
}

core::Answer list(const DocCall& c) {
  return core::runList(c.library, {resolveAutoContext(c.args), filterOf(c.args), c.args.value("limit")});
}

// The words are the positional arguments; --q serves when there are none
// (the continuation hrefs carry the query as q).
core::Answer search(const DocCall& c) {
  std::string words;
  // Words are joined with single spaces: positional "spi" and "clock" give "spi clock".
  for (const std::string& word : c.args.positional) words += (words.empty() ? "" : " ") + word;
  if (words.empty()) words = c.args.value("q");
  return core::runSearch(c.library, {resolveAutoContext(c.args), filterOf(c.args), words, c.args.value("limit")});
}

// Outline and manifest take the first positional argument as the document id.
core::Answer outline(const DocCall& c) { return core::runOutline(c.library, {c.args.first()}); }
core::Answer manifest(const DocCall& c) { return core::runManifest(c.library, {c.args.first()}); }

core::Answer read(const DocCall& c) {
  const ParsedArgs& a = c.args;
  return core::runRead(c.library, {a.first(), a.value("section"), a.value("file"), a.value("cursor"),
                                   a.value("max-bytes")});
}

// With --stdin the context is read from standard input and used as it stands.
core::Answer recommend(const DocCall& c) {
  // given starts empty, so the core operation uses the flag-built context unless --stdin supplies
  // one.
  core::RecommendRequest request{resolveAutoContext(c.args), c.args.value("soc-family"), c.args.on("include-drafts"),
                                 c.args.value("limit"), std::nullopt};
  if (c.args.on("stdin")) {
    auto given = core::recommendationContextFromText(readAllInput(c.input));
    // Unreadable or invalid input returns its error answer, and the recommendation is not run.
    if (!given) return std::move(given.error());
    request.given = std::move(*given);
  }
  return core::runRecommend(c.library, request);
}

// With --stdin the import request is read from standard input (nothing
// without it); the flags can switch its overwrite and dry_run on, never off.
std::expected<std::optional<doclib::ImportDocumentOptions>, core::Answer> importOptions(const DocCall& c) {
  // Without --stdin there are no options and no error, so import and verify work from the
  // positional argument alone.
  if (!c.args.on("stdin")) return std::nullopt;
  auto options = core::importOptionsFromText(readAllInput(c.input));
  if (!options) return std::unexpected(std::move(options.error()));
  return std::move(*options);
}

core::Answer import(const DocCall& c) {
  auto options = importOptions(c);
  if (!options) return std::move(options.error());
  // The flags travel beside the options; the core operation applies them on top of what standard
  // input gave.
  return core::runImport(c.library,
                         {c.args.first(), std::move(*options), c.args.on("overwrite"), c.args.on("dry-run")});
}

core::Answer verify(const DocCall& c) {
  auto options = importOptions(c);
  if (!options) return std::move(options.error());
  // Verify passes no dry-run flag.
  return core::runVerify(c.library, {c.args.first(), std::move(*options), c.args.on("overwrite")});
}

// Every value of a flag that may repeat, each split at commas.
std::vector<std::string> everyListed(const ParsedArgs& a, const std::string& name) {
  std::vector<std::string> out;
  // "--tag a,b --tag c" gives {"a", "b", "c"}: order is kept and repeats are not removed.
  for (const std::string& given : a.every(name))
    for (std::string& one : splitCSV(given)) out.push_back(std::move(one));
  return out;
}

// With --stdin the request is read from standard input; the flags can
// switch its dry_run and skip_refused on, never off.
core::Answer importTree(const DocCall& c) {
  const ParsedArgs& a = c.args;
  if (a.on("stdin")) {
    auto request = core::importTreeRequestFromText(readAllInput(c.input));
    if (!request) return std::move(request.error());
    // Set only when the flag is on; a dry_run or skip_refused already true in the input stays
    // true.
    if (a.on("dry-run")) request->dry_run = true;
    if (a.on("skip-refused")) request->skip_refused = true;
    return core::runImportTree(c.library, *request);
  }
  // Without --stdin, the request is built from flags alone, with the first positional argument as
  // the directory.
  return core::runImportTree(c.library, {.dir = a.first(),
                                         .prefix = a.value("prefix"),
                                         .version = a.value("version"),
                                         .personas = everyListed(a, "persona"),
                                         .tags = everyListed(a, "tag"),
                                         .group = a.value("group"),
                                         .dry_run = a.on("dry-run"),
                                         .skip_refused = a.on("skip-refused"),
                                         .cursor = a.value("cursor"),
                                         .max_bytes = numbers::readInteger(a.value("max-bytes"))});
}

// Standard input is read whether or not --stdin is given.
core::Answer saveDownload(const DocCall& c) {
  core::SaveDownloadRequest request{std::nullopt, c.args.on("dry-run")};
  // The stream is read whenever one exists, even without --stdin; with no stream, the request has
  // no input.
  if (c.input) {
    auto input = core::saveDownloadInputFromText(readAllInput(c.input));
    if (!input) return std::move(input.error());
    request.input = std::move(*input);
  }
  return core::runSaveDownload(c.library, request);
}

core::Answer remove(const DocCall& c) { return core::runRemove(c.library, {c.args.first()}); }
core::Answer validate(const DocCall& c) { return core::runValidate(c.library, {}); }
core::Answer seed(const DocCall& c) { return core::runSeed(c.library, {c.args.on("overwrite")}); }
core::Answer blob(const DocCall& c) { return core::runBlob(c.library, {c.args.first(), c.args.value("range")}); }
core::Answer manifests(const DocCall& c) { return core::runManifests(c.library, {}); }

}  // namespace

core::AutoContext resolveAutoContext(const ParsedArgs& args) {
  // Flags are passed raw; --all arrives as the last field, and the defaults come from the
  // environment and the working directory.
  core::AutoContextFlags flags{args.value("persona"), args.value("project-type"), args.value("board"),
                               args.value("stack"),   args.value("module"),       args.on("all")};
  return core::resolveAutoContext(flags, core::AutoContextDefaults::fromEnvironment(), core::workingDirectory());
}

std::optional<core::Answer> runDocCommand(const std::string& sub, const DocCall& call) {
  using Handler = core::Answer (*)(const DocCall&);
  // A function-local static, built once on first use and shared by every later call.
  static const std::map<std::string, Handler, std::less<>> kHandlers = {
      {"guide", guide},         {"index-map", indexMap},     {"list", list},
      {"search", search},       {"outline", outline},        {"manifest", manifest},
      {"read", read},           {"recommend", recommend},    {"import", import},
      {"import-tree", importTree}, {"verify", verify},     {"save-download", saveDownload},
      {"remove", remove},       {"validate", validate},      {"seed", seed},
      {"blob", blob},           {"manifests", manifests},
  };
  auto it = kHandlers.find(sub);
  // "help", "context" and unknown names give nothing so the caller can answer them.
  if (it == kHandlers.end()) return std::nullopt;
  return it->second(call);
}

}  // namespace cli
