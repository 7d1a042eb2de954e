/*
 * Defines the tools an MCP client can call, each as a ToolSpec that holds its argument specs and
 * the function that runs it, and turns them into tools/list entries with JSON input schemas. A
 * tools/call goes findTool, which hides write tools unless writes are allowed, then readArguments,
 * which checks the call's arguments object against the specs and stores them as texts, a set of
 * true flags and raw objects in ToolArgs, then runTool. runTool reads the backend endpoints from
 * the environment and hands both to the tool's run function. The run functions rebuild what the
 * command line would pass its core calls: a text for each argument, with "" when an argument is
 * absent.
 */
#include "mcp/tools.h"

#include <cmath>

#include "base/files.h"
#include "base/numbers.h"
#include "base/utf8.h"
#include "core/active_context.h"
#include "core/context.h"
#include "core/doc_intake.h"
#include "core/doc_views.h"
#include "core/targets.h"
#include "doclib/intake/requests.h"
#include "project/paths.h"

namespace mcp {

namespace {

// Makes an optional ArgSpec with role kOption; the later members, such as required and a custom
// schema, keep their defaults.
constexpr ArgSpec option(std::string_view name, ArgType type, std::string_view description) {
  return {name, type, ArgRole::kOption, description};
}

// ---- What each tool runs -----------------------------------------------------

core::Library libraryOf(const core::Endpoints& endpoints) {
  // Built anew for every tool call from the doclib URL and the two environment variables.
  return {endpoints.docLibURL, files::getEnv("KELP_DATA_DIR"), files::getEnv("KELP_REPO_ROOT")};
}

// The active-project filter as the command line computes it, from the
// project directory the call names (else the server's working directory).
core::AutoContext contextOf(const ToolArgs& a) {
  // Absent arguments come through as "", and "all" is true only when the call sent all: true.
  core::AutoContextFlags flags{a.text("persona"), a.text("project_type"), a.text("board"),
                               a.text("stack"),   a.text("module"),       a.on("all")};
  std::string dir = a.text("project");
  // The scoping project argument is made absolute and refused when empty in addArgument, so dir is
  // empty here only when the call left it out.
  if (dir.empty()) dir = core::workingDirectory();
  return core::resolveAutoContext(flags, core::AutoContextDefaults::fromEnvironment(), dir);
}

// Each field is the argument's text. Integers were already written as decimal text by addArgument,
// so max_bytes 4096 arrives as "4096".
core::DocFilter filterOf(const ToolArgs& a) {
  core::DocFilter f;
  f.projectType = a.text("project_type");
  f.stack = a.text("stack");
  f.module = a.text("module");
  f.kind = a.text("kind");
  f.catalog = a.text("catalog");
  f.group = a.text("group");
  f.tag = a.text("tag");
  f.source = a.text("source");
  f.q = a.text("q");
  f.cursor = a.text("cursor");
  f.maxBytes = a.text("max_bytes");
  return f;
}

// The index map, list and search tools share the project context and the document filter; only
// their trailing fields differ.
core::Answer runIndexMapTool(const ToolArgs& a, const core::Endpoints& e) {
  return core::runIndexMap(libraryOf(e), {contextOf(a), filterOf(a), a.text("intent"), a.text("concept")});
}

core::Answer runListTool(const ToolArgs& a, const core::Endpoints& e) {
  return core::runList(libraryOf(e), {contextOf(a), filterOf(a), a.text("limit")});
}

// The words arrive as a list; any word, one beginning with "-" too, is a
// word of the query.
core::Answer runSearchTool(const ToolArgs& a, const core::Endpoints& e) {
  // addArgument has joined the words with single spaces, so ["-v", "gpio"] arrives as "-v gpio".
  return core::runSearch(libraryOf(e), {contextOf(a), filterOf(a), a.text("words"), a.text("limit")});
}

core::Answer runOutlineTool(const ToolArgs& a, const core::Endpoints& e) {
  return core::runOutline(libraryOf(e), {a.text("doc_id")});
}

// Absent section, file, cursor or max_bytes pass as "" and are left to runRead.
core::Answer runReadTool(const ToolArgs& a, const core::Endpoints& e) {
  return core::runRead(libraryOf(e), {a.text("doc_id"), a.text("section"), a.text("file"), a.text("cursor"),
                                      a.text("max_bytes")});
}

// A given context object is used as it stands.
core::Answer runRecommendTool(const ToolArgs& a, const core::Endpoints& e) {
  // The last field stays empty unless the call gives a context object.
  core::RecommendRequest request{contextOf(a), a.text("soc_family"), a.on("include_drafts"), a.text("limit"),
                                 std::nullopt};
  if (const json::Value* given = a.object("context")) {
    auto parsed = doclib::recommendationContextFromJson(*given);
    // A context that does not parse is answered as a tool answer built by invalidJson, not as a
    // protocol error, and the recommendation does not run.
    if (!parsed) return core::invalidJson(parsed.error());
    request.given = std::move(*parsed);
  }
  return core::runRecommend(libraryOf(e), request);
}

// The import request object, when the call gives one instead of a path.
std::expected<std::optional<doclib::ImportDocumentOptions>, core::Answer> importOptions(const ToolArgs& a) {
  // No request means the call gave a path instead; readArguments has already made sure exactly one
  // of them is given.
  const json::Value* request = a.object("request");
  if (!request) return std::nullopt;
  auto options = doclib::importOptionsFromJson(*request);
  if (!options) return std::unexpected(core::invalidJson(options.error()));
  return std::move(*options);
}

core::Answer runVerifyTool(const ToolArgs& a, const core::Endpoints& e) {
  auto options = importOptions(a);
  // A request that fails to parse ends the call with its invalidJson answer before the library is
  // touched.
  if (!options) return std::move(options.error());
  return core::runVerify(libraryOf(e), {a.text("path"), std::move(*options), false});
}

core::Answer runImportTool(const ToolArgs& a, const core::Endpoints& e) {
  auto options = importOptions(a);
  if (!options) return std::move(options.error());
  return core::runImport(libraryOf(e), {a.text("path"), std::move(*options), a.on("overwrite"), a.on("dry_run")});
}

core::Answer runImportTreeTool(const ToolArgs& a, const core::Endpoints& e) {
  // persona and tag are comma-separated texts split into lists here, and max_bytes is read back
  // from the decimal text addArgument made of it.
  return core::runImportTree(libraryOf(e), {.dir = a.text("dir"),
                                            .prefix = a.text("prefix"),
                                            .version = a.text("version"),
                                            .personas = utf8::splitCSV(a.text("persona")),
                                            .tags = utf8::splitCSV(a.text("tag")),
                                            .group = a.text("group"),
                                            .dry_run = a.on("dry_run"),
                                            .skip_refused = a.on("skip_refused"),
                                            .cursor = a.text("cursor"),
                                            .max_bytes = numbers::readInteger(a.text("max_bytes"))});
}

core::Answer runContextTool(const ToolArgs& a, const core::Endpoints& e) {
  // project is a plain option here, not a kProjectDir argument, so it reaches resolveProjectDir
  // unchanged, "" when absent. board is trimmed first.
  return core::runContext(e.backendURL, {project::resolveProjectDir(a.text("project")),
                                         std::string(utf8::trim(a.text("board")))});
}

core::Answer runTargetListTool(const ToolArgs& a, const core::Endpoints& e) {
  return core::runTargetList(e.backendURL, {project::resolveProjectDir(a.text("project"))});
}

core::Answer runTargetValidateTool(const ToolArgs& a, const core::Endpoints& e) {
  return core::runTargetValidate(e.backendURL, {project::resolveProjectDir(a.text("project"))});
}

// ---- The table ---------------------------------------------------------------

// The arguments that scope the read views to a project or widen them.
constexpr ArgSpec kPersona = option("persona", ArgType::kString,
                                     "Persona to scope to (kelp-arm or kelp-desktop); default: the active project's.");
// These shared specs are reused across the tables below, so a change to one description or type
// changes every tool that lists it.
constexpr ArgSpec kBoard = option("board", ArgType::kString, "Board id to scope to; default: the active project's.");
constexpr ArgSpec kProjectType = option("project_type", ArgType::kString, "Project type to scope to.");
constexpr ArgSpec kStack = option("stack", ArgType::kString, "Comma-separated stacks (e.g. rust,cpp).");
constexpr ArgSpec kModule = option("module", ArgType::kString, "Comma-separated board modules.");
constexpr ArgSpec kAll = option("all", ArgType::kBoolean, "Ignore the active project: the whole library.");
constexpr ArgSpec kKind = option("kind", ArgType::kString, "Only this kind (doc, skill, board, ...).");
constexpr ArgSpec kTag = option("tag", ArgType::kString, "Only documents with this tag.");
constexpr ArgSpec kSource = option("source", ArgType::kString, "Only documents from this source.");
constexpr ArgSpec kCatalog = option("catalog", ArgType::kString, "Only documents of this catalog.");
constexpr ArgSpec kGroup = option("group", ArgType::kString, "Only documents of this group.");
constexpr ArgSpec kQ = option("q", ArgType::kString, "Words that must appear in id, title, summary or tags.");
constexpr ArgSpec kLimit = option("limit", ArgType::kInteger, "Most items per page.");
constexpr ArgSpec kMaxBytes = option("max_bytes", ArgType::kInteger, "Byte budget of the answer.");
constexpr ArgSpec kPageCursor =
    option("cursor", ArgType::kString, "The continuation cursor of the previous page (i_N).");
// The only shared argument that is required; as a kSubject it is also refused when given as "".
constexpr ArgSpec kDocId = {"doc_id", ArgType::kString, ArgRole::kSubject,
                            "Document id, as index_map, list or search name it.", true};
// A plain option, unlike kScopeProject: it is neither made absolute nor refused when empty.
constexpr ArgSpec kProject = option("project", ArgType::kString,
                                     "Project directory; default: the server's working directory.");
// The project whose persona, board and stacks scope a document tool.
constexpr ArgSpec kScopeProject = {"project", ArgType::kString, ArgRole::kProjectDir,
                                   "Project directory whose nuv-deploy.json scopes the answer; default: the "
                                   "server's working directory."};

// What an import request holds; every member may be left out.
json::Object importRequestSchema() {
  // typed makes the {type, description} record that most properties start from.
  auto typed = [](std::string_view type, std::string_view description) {
    return json::makeRecord({{"type", type}, {"description", description}});
  };
  // A file entry must carry both rel_path and content, and nothing else.
  json::Object file = json::makeRecord(
      {{"type", "object"},
       {"properties", json::makeRecord({{"rel_path", typed("string", "Path inside the package, '/'-separated.")},
                                        {"content", typed("string", "The file's text.")}})},
       {"required", json::Array{"rel_path", "content"}},
       {"additionalProperties", false}});
  json::Object files = typed("array", "Further files added to the package.");
  files.add("items", std::move(file));
  // 0 is allowed and stands for the default chunk size, as its description says.
  json::Object chunk = typed("integer", "Chunk size in bytes for large files; 0 for the default.");
  chunk.add("minimum", 0);
  json::Object properties = json::Object::Record();
  properties.add("markdown", typed("string", "The document's Markdown text, inline (with its front matter)."));
  properties.add("file_path", typed("string", "A Markdown file to import."));
  properties.add("dir_path", typed("string", "A package directory to import; wins over file_path."));
  properties.add("metadata", typed("object", "Metadata that overrides the front matter and kelp-doc.json."));
  properties.add("files", std::move(files));
  properties.add("overwrite", typed("boolean", "Replace a stored document of the same version."));
  properties.add("dry_run", typed("boolean", "Validate and preview only."));
  properties.add("chunk_threshold_bytes", std::move(chunk));
  // additionalProperties false makes the schema refuse request members beyond the eight listed
  // here.
  return json::makeRecord({{"type", "object"},
                           {"description",
                            "An import request: markdown (inline text), or file_path or dir_path, with optional "
                            "metadata and files."},
                           {"properties", std::move(properties)},
                           {"additionalProperties", false}});
}

constexpr ArgSpec kImportPath = {"path", ArgType::kString, ArgRole::kSubject,
                                 "A .md file or a directory with kelp-doc.json. Give exactly one of path and request."};
// Passes importRequestSchema as its schema function, so argSchema lists the whole request layout
// instead of a bare object.
constexpr ArgSpec kImportRequest = {"request", ArgType::kObject, ArgRole::kObject,
                                    "An import request object. Give exactly one of path and request.", false,
                                    importRequestSchema};

// findTool scans this table in order and takes the first entry of a name, so names must stay
// unique. Each entry's argument list is both its input schema and what readArguments accepts.
const std::vector<ToolSpec> kTools = {
    {"index_map", "L0: index map of the library",
     "Start here. L0 of the document ladder: task routes, concepts and a compact map of every document, "
     "scoped to the active project. Then use search or list to pick documents, outline to see a document's "
     "sections, and read to fetch one section. Give intent (what you want to do) to get the matching route.",
     runIndexMapTool,
     {option("intent", ArgType::kString, "What you want to do, in a few words."),
      option("concept", ArgType::kString, "A concept from the concept index."), kKind, kTag, kSource,
      kCatalog, kGroup, kQ, kPageCursor, kMaxBytes, kPersona, kBoard, kProjectType, kStack, kModule, kAll,
      kScopeProject}},
    {"list", "L1: list documents",
     "L1 of the ladder: a filtered, paged list of documents with titles, summaries and sizes. Follow "
     "continuation.cursor for the next page. Next: outline a document, then read one of its sections.",
     runListTool,
     {kQ, kKind, kTag, kSource, kCatalog, kGroup, kLimit, kPageCursor, kMaxBytes, kPersona, kBoard, kProjectType,
      kAll, kScopeProject}},
    {"search", "L1: search the text of documents",
     "L1 of the ladder: full-text search over the library, ranked hits with the sections they fall in. "
     "Follow continuation.cursor for more hits. Next: read where the hit's match lies (the section, cursor "
     "and max_bytes of its href), its whole section (section_href), or outline its document.",
     runSearchTool,
     {{"words", ArgType::kWords, ArgRole::kOption, "The words to search for (any text, flags included).", true},
      kLimit, kPageCursor, kMaxBytes, kKind, kTag, kSource, kCatalog, kGroup, kPersona, kBoard, kProjectType, kAll,
      kScopeProject}},
    {"outline", "L2: outline of one document",
     "L2 of the ladder: a document's headings with section ids, byte sizes and token estimates. Pick the "
     "section you need and pass its section_id to read, instead of reading the whole document.",
     runOutlineTool,
     {kDocId}},
    {"read", "L3: read a budgeted slice",
     "L3 of the ladder: the text of one section (or file) of a document, at most max_bytes (default 16384). "
     "When the answer has a continuation, call read again with its cursor (b_N) to get the next slice.",
     runReadTool,
     {kDocId, option("section", ArgType::kString, "Section id from outline."),
      option("file", ArgType::kString, "A file of a package document instead of its primary file."),
      option("cursor", ArgType::kString, "Byte cursor (b_N) from the previous slice's continuation."),
      kMaxBytes}},
    {"recommend", "Recommended documents for the project",
     "Documents ranked for the active project (persona, board, stacks), with reasons. A shortcut to the "
     "ladder when you do not know what to look for; then outline and read.",
     runRecommendTool,
     {kLimit, option("soc_family", ArgType::kString, "SoC family of the board."),
      option("include_drafts", ArgType::kBoolean, "Also draft documents."), kPersona, kBoard,
      kProjectType, kStack, kModule, kAll, kScopeProject,
      {"context", ArgType::kObject, ArgRole::kObject,
       "A full recommendation context object, used as it stands instead of the flags."}}},
    {"verify", "Check a document before import",
     "Validates a Markdown file or a package directory (path), or an import request such as inline Markdown "
     "(request.markdown), as import would, with the secret and prompt-injection scan, and writes nothing. "
     "Give exactly one of path and request.",
     runVerifyTool,
     {kImportPath, kImportRequest},
     false,
     true},
    {"import", "Import a document into the library",
     "Imports a Markdown file or a package directory (path), or an import request such as inline Markdown "
     "(request.markdown), into the local library after validation; with overwrite it replaces a stored "
     "document. Run verify first. Give exactly one of path and request.",
     runImportTool,
     {kImportPath, kImportRequest,
      option("overwrite", ArgType::kBoolean, "Replace a document of the same id."),
      option("dry_run", ArgType::kBoolean, "Validate only; write nothing.")},
     true,
     true},
    {"import_tree", "Import or sync a whole Markdown tree",
     "Imports every Markdown page of a directory (a docs folder, an mdBook, an MkDocs or a Docusaurus site) as "
     "documents with ids <prefix>.<path>, keeping the tree's reading order and its links; run it again to sync "
     "(changed pages replaced, new ones added, deleted ones removed). Nothing is written when any page is "
     "refused, unless skip_refused. Try dry_run first.",
     runImportTreeTool,
     {{"dir", ArgType::kString, ArgRole::kSubject, "The tree's root directory.", true},
      {"prefix", ArgType::kString, ArgRole::kOption, "Id prefix of the tree's documents.", true},
      option("version", ArgType::kString, "Version of every page without one of its own."),
      option("persona", ArgType::kString, "Comma-separated personas (kelp-arm, kelp-desktop); default both."),
      option("tag", ArgType::kString, "Comma-separated tags added to every page."),
      option("group", ArgType::kString, "Group of the documents; default: the prefix."),
      option("dry_run", ArgType::kBoolean, "Answer the plan; write nothing."),
      option("skip_refused", ArgType::kBoolean, "Import the pages that pass; list the rest."), kPageCursor,
      kMaxBytes},
     true},
    {"context", "Project context",
     "The project's root, its nuv-deploy.json manifest and targets, its board profile and the languages "
     "present. Call it once to learn the project before choosing documents.",
     runContextTool,
     {kProject, option("board", ArgType::kString, "Fallback board profile id when there is no manifest.")}},
    {"target_list", "List the project's targets",
     "The targets configured in the project's nuv-deploy.json.",
     runTargetListTool,
     {kProject}},
    {"target_validate", "Validate the project's targets",
     "Checks the targets of nuv-deploy.json against the board's capabilities; answers the issues found.",
     runTargetValidateTool,
     {kProject}},
};

// kWords is listed as "array" because its value is a JSON array of strings. The return after the
// switch covers values outside the enumerators.
std::string_view typeName(ArgType type) {
  switch (type) {
    case ArgType::kString: return "string";
    case ArgType::kInteger: return "integer";
    case ArgType::kBoolean: return "boolean";
    case ArgType::kWords: return "array";
    case ArgType::kObject: return "object";
  }
  return "string";
}

// A spec's own schema function replaces the generated one whole. The added limits mirror
// addArgument: words need at least one non-empty string, and integers are at least 0.
json::Object argSchema(const ArgSpec& arg) {
  if (arg.schema) return arg.schema();
  json::Object schema = json::Object::Record();
  schema.add("type", typeName(arg.type));
  schema.add("description", arg.description);
  if (arg.type == ArgType::kWords) {
    schema.add("items", json::makeRecord({{"type", "string"}, {"minLength", 1}}));
    schema.add("minItems", 1);
  }
  if (arg.type == ArgType::kInteger) schema.add("minimum", 0);
  return schema;
}

// "required" is left out when no argument is required. additionalProperties false matches
// readArguments, which refuses any unknown key.
json::Object inputSchema(const ToolSpec& tool) {
  json::Object properties = json::Object::Record();
  json::Array required;
  for (const ArgSpec& arg : tool.args) {
    properties.add(std::string(arg.name), argSchema(arg));
    if (arg.required) required.emplace_back(arg.name);
  }
  json::Object schema = json::Object::Record();
  schema.add("type", "object");
  schema.add("properties", std::move(properties));
  if (!required.empty()) schema.add("required", std::move(required));
  schema.add("additionalProperties", false);
  return schema;
}

// Every answer of the CLI, success or failure, is an object with "ok".
json::Object outputSchema() {
  return json::makeRecord({{"type", "object"},
                           {"properties", json::makeRecord({{"ok", json::makeRecord({{"type", "boolean"}})}})},
                           {"required", json::Array{"ok"}}});
}

// A project directory, absolute against the server's working directory.
std::expected<std::string, std::string> absoluteDir(const std::string& name, const std::string& dir) {
  // An empty value fails with, for example, "'project' must not be empty"; a path that cannot be
  // resolved carries the error from files::absolutePath.
  if (dir.empty()) return std::unexpected("'" + name + "' must not be empty");
  auto path = files::absolutePath(dir);
  if (!path) return std::unexpected("'" + name + "': " + path.error());
  return path;
}

}  // namespace

// Absent names return a reference to one static empty string, so an absent argument and "" look
// the same to callers.
const std::string& ToolArgs::text(std::string_view name) const {
  static const std::string kEmpty;
  auto it = texts_.find(name);
  return it == texts_.end() ? kEmpty : it->second;
}

// The pointer points into this ToolArgs and is valid only while it lives and is not changed.
const json::Value* ToolArgs::object(std::string_view name) const {
  auto it = objects_.find(name);
  return it == objects_.end() ? nullptr : &it->second;
}

const std::vector<ToolSpec>& toolTable() { return kTools; }

// A write tool asked for while writes are off gives nullptr, just like an unknown name, so the
// caller answers both the same way.
const ToolSpec* findTool(std::string_view name, bool writesAllowed) {
  for (const ToolSpec& tool : kTools)
    if (tool.name == name) return tool.writes && !writesAllowed ? nullptr : &tool;
  return nullptr;
}

// title and outputSchema are added only with structured output, but the annotations always carry
// the title. readOnlyHint and destructiveHint are always opposite.
json::Object toolListing(const ToolSpec& tool, bool structuredOutput) {
  json::Object entry = json::Object::Record();
  entry.add("name", tool.name);
  if (structuredOutput) entry.add("title", tool.title);
  entry.add("description", tool.description);
  entry.add("inputSchema", inputSchema(tool));
  if (structuredOutput) entry.add("outputSchema", outputSchema());
  // The write tools can replace or remove stored documents.
  entry.add("annotations", json::makeRecord({{"title", tool.title},
                                             {"readOnlyHint", !tool.writes},
                                             {"destructiveHint", tool.writes},
                                             {"openWorldHint", false}}));
  return entry;
}

namespace {

// Checks one value against its spec's type and stores it where ToolArgs reads it: strings,
// integers and words as text, true booleans as a name in on, and objects whole.
std::expected<void, std::string> addArgument(const ArgSpec& spec, const json::Value& value,
                                             std::map<std::string, std::string, std::less<>>& texts,
                                             std::set<std::string, std::less<>>& on,
                                             std::map<std::string, json::Value, std::less<>>& objects) {
  std::string name(spec.name);
  // The message names the schema type, for example "'limit' must be integer".
  auto wrongType = [&] { return std::unexpected("'" + name + "' must be " + std::string(typeName(spec.type))); };
  std::string text;
  switch (spec.type) {
    case ArgType::kString:
      if (!value.isString()) return wrongType();
      text = value.asString();
      break;
    case ArgType::kInteger: {
      if (!value.isNumber()) return wrongType();
      double d = value.asNumber();
      // Only whole numbers from 0 to 1e15 pass: 3.0 becomes "3", while 2.5, -1 and 2e15 are
      // refused.
      if (d != std::floor(d) || d < 0 || d > 1e15) return std::unexpected("'" + name + "' must be a whole number >= 0");
      text = std::to_string(static_cast<int64_t>(d));
      break;
    }
    // false stores nothing, which on() reads the same as an absent flag.
    case ArgType::kBoolean:
      if (!value.isBool()) return wrongType();
      if (value.asBool()) on.insert(name);
      return {};
    case ArgType::kWords:
      if (!value.isArray() || value.asArray().empty()) return std::unexpected("'" + name + "' must be a non-empty array of texts");
      // The words join into the one text the command line would join them into.
      for (const json::Value& word : value.asArray()) {
        if (!word.isString() || word.asString().empty()) return std::unexpected("'" + name + "' must hold non-empty texts");
        // ["a", "b c"] becomes "a b c".
        text += (text.empty() ? "" : " ") + word.asString();
      }
      break;
    // Objects are kept as given and return early, so the role checks below never apply to them.
    case ArgType::kObject:
      if (!value.isObject()) return wrongType();
      objects[name] = value;
      return {};
  }
  // A kProjectDir text is replaced by its absolute path, and "" is refused there. Other kSubject
  // texts are only refused when empty.
  if (spec.role == ArgRole::kProjectDir) {
    auto dir = absoluteDir(name, text);
    if (!dir) return std::unexpected(dir.error());
    text = std::move(*dir);
  } else if (spec.role == ArgRole::kSubject && text.empty()) {
    return std::unexpected("'" + name + "' must not be empty");
  }
  texts[name] = std::move(text);
  return {};
}

}  // namespace

// Rejects unknown keys first, then reads the specs in role order: subjects, options, objects,
// project directories. When several arguments are wrong, the first failure in that order is the
// one reported. A JSON null counts as absent.
std::expected<ToolArgs, std::string> readArguments(const ToolSpec& tool, const json::Object& arguments) {
  ToolArgs args;
  std::set<std::string_view> known;
  for (const ArgSpec& spec : tool.args) known.insert(spec.name);
  for (const json::Member& m : arguments.members())
    if (!known.contains(m.key)) return std::unexpected("unknown argument '" + m.key + "'");
  bool pathOrInput = false;
  for (ArgRole role : {ArgRole::kSubject, ArgRole::kOption, ArgRole::kObject, ArgRole::kProjectDir}) {
    for (const ArgSpec& spec : tool.args) {
      if (spec.role != role) continue;
      const json::Value* value = arguments.find(spec.name);
      if (!value || value->isNull()) {
        if (spec.required) return std::unexpected("missing argument '" + std::string(spec.name) + "'");
        continue;
      }
      if (spec.role == ArgRole::kSubject || spec.role == ArgRole::kObject) {
        // Subjects and objects both count toward the path-or-request rule, so a path together with
        // a request is refused. Tools without needsOneOfPathOrInput only set the flag.
        if (pathOrInput && tool.needsOneOfPathOrInput) return std::unexpected("give either 'path' or 'request', not both");
        pathOrInput = true;
      }
      if (auto added = addArgument(spec, *value, args.texts_, args.on_, args.objects_); !added)
        return std::unexpected(added.error());
    }
  }
  // Neither path nor request given: the call fails before running.
  if (tool.needsOneOfPathOrInput && !pathOrInput) return std::unexpected("give 'path' or 'request'");
  return args;
}

// The endpoints are read for every call. When they cannot be read, their error Answer goes back as
// the tool's answer and the tool does not run.
core::Answer runTool(const ToolSpec& tool, const ToolArgs& args) {
  // Unsafe backend settings are refused as the command line refuses them.
  auto endpoints = core::endpointsFromEnvironment();
  if (!endpoints) return std::move(endpoints.error());
  return tool.run(args, *endpoints);
}

}  // namespace mcp
