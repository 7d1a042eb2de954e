#include "mcp/tools.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/files.h"
#include "cli/run.h"

namespace mcp {

namespace {

constexpr ArgSpec flagArg(std::string_view name, ArgType type, std::string_view flag, std::string_view description) {
  return {name, type, ArgPlace::kFlag, flag, description};
}

// The arguments that scope the read views to a project or widen them.
constexpr ArgSpec kPersona = flagArg("persona", ArgType::kString, "persona",
                                     "Persona to scope to (kelp-arm or kelp-desktop); default: the active project's.");
constexpr ArgSpec kBoard = flagArg("board", ArgType::kString, "board", "Board id to scope to; default: the active project's.");
constexpr ArgSpec kProjectType = flagArg("project_type", ArgType::kString, "project-type", "Project type to scope to.");
constexpr ArgSpec kStack = flagArg("stack", ArgType::kString, "stack", "Comma-separated stacks (e.g. rust,cpp).");
constexpr ArgSpec kModule = flagArg("module", ArgType::kString, "module", "Comma-separated board modules.");
constexpr ArgSpec kAll = flagArg("all", ArgType::kBoolean, "all", "Ignore the active project: the whole library.");
constexpr ArgSpec kKind = flagArg("kind", ArgType::kString, "kind", "Only this kind (doc, skill, board, ...).");
constexpr ArgSpec kTag = flagArg("tag", ArgType::kString, "tag", "Only documents with this tag.");
constexpr ArgSpec kSource = flagArg("source", ArgType::kString, "source", "Only documents from this source.");
constexpr ArgSpec kCatalog = flagArg("catalog", ArgType::kString, "catalog", "Only documents of this catalog.");
constexpr ArgSpec kGroup = flagArg("group", ArgType::kString, "group", "Only documents of this group.");
constexpr ArgSpec kQ = flagArg("q", ArgType::kString, "q", "Words that must appear in id, title, summary or tags.");
constexpr ArgSpec kLimit = flagArg("limit", ArgType::kInteger, "limit", "Most items per page.");
constexpr ArgSpec kMaxBytes = flagArg("max_bytes", ArgType::kInteger, "max-bytes", "Byte budget of the answer.");
constexpr ArgSpec kPageCursor =
    flagArg("cursor", ArgType::kString, "cursor", "The continuation cursor of the previous page (i_N).");
constexpr ArgSpec kDocId = {"doc_id", ArgType::kString, ArgPlace::kPositional, "",
                            "Document id, as index_map, list or search name it.", true};
constexpr ArgSpec kProject = flagArg("project", ArgType::kString, "project",
                                     "Project directory; default: the server's working directory.");
// The project whose persona, board and stacks scope a document tool.
constexpr ArgSpec kScopeProject = {"project", ArgType::kString, ArgPlace::kProjectDir, "",
                                   "Project directory whose nuv-deploy.json scopes the answer; default: the "
                                   "server's working directory."};

// What an import request holds; every member may be left out.
json::Object importRequestSchema() {
  auto typed = [](std::string_view type, std::string_view description) {
    return json::makeRecord({{"type", type}, {"description", description}});
  };
  json::Object file = json::makeRecord(
      {{"type", "object"},
       {"properties", json::makeRecord({{"rel_path", typed("string", "Path inside the package, '/'-separated.")},
                                        {"content", typed("string", "The file's text.")}})},
       {"required", json::Array{"rel_path", "content"}},
       {"additionalProperties", false}});
  json::Object files = typed("array", "Further files added to the package.");
  files.add("items", std::move(file));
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
  return json::makeRecord({{"type", "object"},
                           {"description",
                            "An import request: markdown (inline text), or file_path or dir_path, with optional "
                            "metadata and files."},
                           {"properties", std::move(properties)},
                           {"additionalProperties", false}});
}

constexpr ArgSpec kImportPath = {"path", ArgType::kString, ArgPlace::kPositional, "",
                                 "A .md file or a directory with kelp-doc.json. Give exactly one of path and request."};
constexpr ArgSpec kImportRequest = {"request", ArgType::kObject, ArgPlace::kInput, "",
                                    "An import request object. Give exactly one of path and request.", false,
                                    importRequestSchema};

const std::vector<ToolSpec> kTools = {
    {"index_map", "L0: index map of the library",
     "Start here. L0 of the document ladder: task routes, concepts and a compact map of every document, "
     "scoped to the active project. Then use search or list to pick documents, outline to see a document's "
     "sections, and read to fetch one section. Give intent (what you want to do) to get the matching route.",
     {"doc", "index-map"},
     {flagArg("intent", ArgType::kString, "intent", "What you want to do, in a few words."),
      flagArg("concept", ArgType::kString, "concept", "A concept from the concept index."), kKind, kTag, kSource,
      kCatalog, kGroup, kQ, kPageCursor, kMaxBytes, kPersona, kBoard, kProjectType, kStack, kModule, kAll,
      kScopeProject}},
    {"list", "L1: list documents",
     "L1 of the ladder: a filtered, paged list of documents with titles, summaries and sizes. Follow "
     "continuation.cursor for the next page. Next: outline a document, then read one of its sections.",
     {"doc", "list"},
     {kQ, kKind, kTag, kSource, kCatalog, kGroup, kLimit, kPageCursor, kMaxBytes, kPersona, kBoard, kProjectType,
      kAll, kScopeProject}},
    {"search", "L1: search the text of documents",
     "L1 of the ladder: full-text search over the library, ranked hits with the sections they fall in. "
     "Follow continuation.cursor for more hits. Next: read the hit's section, or outline its document.",
     {"doc", "search"},
     {{"words", ArgType::kWords, ArgPlace::kFlag, "q", "The words to search for (any text, flags included).", true},
      kLimit, kPageCursor, kMaxBytes, kKind, kTag, kSource, kCatalog, kGroup, kPersona, kBoard, kProjectType, kAll,
      kScopeProject}},
    {"outline", "L2: outline of one document",
     "L2 of the ladder: a document's headings with section ids, byte sizes and token estimates. Pick the "
     "section you need and pass its section_id to read, instead of reading the whole document.",
     {"doc", "outline"},
     {kDocId}},
    {"read", "L3: read a budgeted slice",
     "L3 of the ladder: the text of one section (or file) of a document, at most max_bytes (default 16384). "
     "When the answer has a continuation, call read again with its cursor (b_N) to get the next slice.",
     {"doc", "read"},
     {kDocId, flagArg("section", ArgType::kString, "section", "Section id from outline."),
      flagArg("file", ArgType::kString, "file", "A file of a package document instead of its primary file."),
      flagArg("cursor", ArgType::kString, "cursor", "Byte cursor (b_N) from the previous slice's continuation."),
      kMaxBytes}},
    {"recommend", "Recommended documents for the project",
     "Documents ranked for the active project (persona, board, stacks), with reasons. A shortcut to the "
     "ladder when you do not know what to look for; then outline and read.",
     {"doc", "recommend"},
     {kLimit, flagArg("soc_family", ArgType::kString, "soc-family", "SoC family of the board."),
      flagArg("include_drafts", ArgType::kBoolean, "include-drafts", "Also draft documents."), kPersona, kBoard,
      kProjectType, kStack, kModule, kAll, kScopeProject,
      {"context", ArgType::kObject, ArgPlace::kInput, "",
       "A full recommendation context object, used as it stands instead of the flags."}}},
    {"verify", "Check a document before import",
     "Validates a Markdown file or a package directory (path), or an import request such as inline Markdown "
     "(request.markdown), as import would, with the secret and prompt-injection scan, and writes nothing. "
     "Give exactly one of path and request.",
     {"doc", "verify"},
     {kImportPath, kImportRequest},
     false,
     true},
    {"import", "Import a document into the library",
     "Imports a Markdown file or a package directory (path), or an import request such as inline Markdown "
     "(request.markdown), into the local library after validation; with overwrite it replaces a stored "
     "document. Run verify first. Give exactly one of path and request.",
     {"doc", "import"},
     {kImportPath, kImportRequest,
      flagArg("overwrite", ArgType::kBoolean, "overwrite", "Replace a document of the same id."),
      flagArg("dry_run", ArgType::kBoolean, "dry-run", "Validate only; write nothing.")},
     true,
     true},
    {"import_tree", "Import or sync a whole Markdown tree",
     "Imports every Markdown page of a directory (a docs folder, an mdBook, an MkDocs or a Docusaurus site) as "
     "documents with ids <prefix>.<path>, keeping the tree's reading order and its links; run it again to sync "
     "(changed pages replaced, new ones added, deleted ones removed). Nothing is written when any page is "
     "refused, unless skip_refused. Try dry_run first.",
     {"doc", "import-tree"},
     {{"dir", ArgType::kString, ArgPlace::kPositional, "", "The tree's root directory.", true},
      {"prefix", ArgType::kString, ArgPlace::kFlag, "prefix", "Id prefix of the tree's documents.", true},
      flagArg("version", ArgType::kString, "version", "Version of every page without one of its own."),
      flagArg("persona", ArgType::kString, "persona", "Comma-separated personas (kelp-arm, kelp-desktop); default both."),
      flagArg("tag", ArgType::kString, "tag", "Comma-separated tags added to every page."),
      flagArg("group", ArgType::kString, "group", "Group of the documents; default: the prefix."),
      flagArg("dry_run", ArgType::kBoolean, "dry-run", "Answer the plan; write nothing."),
      flagArg("skip_refused", ArgType::kBoolean, "skip-refused", "Import the pages that pass; list the rest."),
      kPageCursor, kMaxBytes},
     true},
    {"context", "Project context",
     "The project's root, its nuv-deploy.json manifest and targets, its board profile and the languages "
     "present. Call it once to learn the project before choosing documents.",
     {"context"},
     {kProject, flagArg("board", ArgType::kString, "board", "Fallback board profile id when there is no manifest.")}},
    {"target_list", "List the project's targets",
     "The targets configured in the project's nuv-deploy.json.",
     {"target", "list"},
     {kProject}},
    {"target_validate", "Validate the project's targets",
     "Checks the targets of nuv-deploy.json against the board's capabilities; answers the issues found.",
     {"target", "validate"},
     {kProject}},
};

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

// A positional argument that begins with "-" would be read as a flag.
bool looksLikeFlag(std::string_view text) { return !text.empty() && text.front() == '-'; }

// A project directory, absolute against the server's working directory.
std::expected<std::string, std::string> absoluteDir(const std::string& name, const std::string& dir) {
  if (dir.empty()) return std::unexpected("'" + name + "' must not be empty");
  auto path = files::absolutePath(dir);
  if (!path) return std::unexpected("'" + name + "': " + path.error());
  return path;
}

std::expected<void, std::string> addArgument(const ArgSpec& spec, const json::Value& value, CommandLine& line) {
  std::string name(spec.name);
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
      if (d != std::floor(d) || d < 0 || d > 1e15) return std::unexpected("'" + name + "' must be a whole number >= 0");
      text = std::to_string(static_cast<int64_t>(d));
      break;
    }
    case ArgType::kBoolean:
      if (!value.isBool()) return wrongType();
      if (value.asBool()) line.args.push_back("--" + std::string(spec.flag));
      return {};
    case ArgType::kWords:
      if (!value.isArray() || value.asArray().empty()) return std::unexpected("'" + name + "' must be a non-empty array of texts");
      // The words join into one flag value, the text the command would join
      // them into; glued to the flag, no word is ever read as a flag.
      for (const json::Value& word : value.asArray()) {
        if (!word.isString() || word.asString().empty()) return std::unexpected("'" + name + "' must hold non-empty texts");
        text += (text.empty() ? "" : " ") + word.asString();
      }
      break;
    case ArgType::kObject:
      if (!value.isObject()) return wrongType();
      line.input = json::writeCompact(value);
      line.args.push_back("--stdin");
      return {};
  }
  if (spec.place == ArgPlace::kProjectDir) {
    auto dir = absoluteDir(name, text);
    if (!dir) return std::unexpected(dir.error());
    line.projectDir = std::move(*dir);
  } else if (spec.place == ArgPlace::kPositional) {
    if (text.empty()) return std::unexpected("'" + name + "' must not be empty");
    if (looksLikeFlag(text)) return std::unexpected("'" + name + "' must not begin with '-'");
    line.args.push_back(std::move(text));
  } else {
    // The value is glued to the flag so that no value is ever read as a flag.
    line.args.push_back("--" + std::string(spec.flag) + "=" + text);
  }
  return {};
}

// The text a stream gathered in memory.
struct MemoryStream {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&data, &size);
  ~MemoryStream() {
    if (file) std::fclose(file);
    std::free(data);
  }
  std::string text() {
    if (!file) return {};
    std::fflush(file);
    return std::string(data, size);
  }
};

// Records keep the members in the order the command printed them.
json::Value inPrintedOrder(json::Value value) {
  if (value.isArray()) {
    for (json::Value& item : value.asArray()) item = inPrintedOrder(std::move(item));
  } else if (value.isObject()) {
    json::Object& object = value.asObject();
    object.setKind(json::Object::Kind::kRecord);
    for (json::Member& m : object.members()) m.value = inPrintedOrder(std::move(m.value));
  }
  return value;
}

json::Object internalFailure(std::string message) {
  return json::makeRecord({{"ok", false}, {"error_code", "internal_error"}, {"error", std::move(message)}});
}

}  // namespace

const std::vector<ToolSpec>& toolTable() { return kTools; }

const ToolSpec* findTool(std::string_view name, bool writesAllowed) {
  for (const ToolSpec& tool : kTools)
    if (tool.name == name) return tool.writes && !writesAllowed ? nullptr : &tool;
  return nullptr;
}

json::Object toolListing(const ToolSpec& tool, bool structuredOutput) {
  json::Object entry = json::Object::Record();
  entry.add("name", tool.name);
  if (structuredOutput) entry.add("title", tool.title);
  entry.add("description", tool.description);
  entry.add("inputSchema", inputSchema(tool));
  if (structuredOutput) entry.add("outputSchema", outputSchema());
  // The one write tool can replace a stored document (overwrite).
  entry.add("annotations", json::makeRecord({{"title", tool.title},
                                             {"readOnlyHint", !tool.writes},
                                             {"destructiveHint", tool.writes},
                                             {"openWorldHint", false}}));
  return entry;
}

std::expected<CommandLine, std::string> buildCommandLine(const ToolSpec& tool, const json::Object& arguments) {
  CommandLine line;
  for (std::string_view word : tool.command) line.args.emplace_back(word);
  std::set<std::string_view> known;
  for (const ArgSpec& spec : tool.args) known.insert(spec.name);
  for (const json::Member& m : arguments.members())
    if (!known.contains(m.key)) return std::unexpected("unknown argument '" + m.key + "'");
  // Positional arguments first, in their declared order, then the flags.
  bool pathOrInput = false;
  for (ArgPlace place : {ArgPlace::kPositional, ArgPlace::kFlag, ArgPlace::kInput, ArgPlace::kProjectDir}) {
    for (const ArgSpec& spec : tool.args) {
      if (spec.place != place) continue;
      const json::Value* value = arguments.find(spec.name);
      if (!value || value->isNull()) {
        if (spec.required) return std::unexpected("missing argument '" + std::string(spec.name) + "'");
        continue;
      }
      if (spec.place == ArgPlace::kPositional || spec.place == ArgPlace::kInput) {
        if (pathOrInput && tool.needsOneOfPathOrInput) return std::unexpected("give either 'path' or 'request', not both");
        pathOrInput = true;
      }
      if (auto added = addArgument(spec, *value, line); !added) return std::unexpected(added.error());
    }
  }
  if (tool.needsOneOfPathOrInput && !pathOrInput) return std::unexpected("give 'path' or 'request'");
  return line;
}

CommandAnswer runCommandLine(const CommandLine& line) {
  MemoryStream out, err;
  if (!out.file || !err.file) return {internalFailure("cannot buffer the command's output"), true};
  std::string input = line.input;
  std::FILE* in = input.empty() ? nullptr : fmemopen(input.data(), input.size(), "r");
  int code = cli::run(line.args, in, out.file, err.file, cli::RunOptions{line.projectDir});
  if (in) std::fclose(in);
  // A refusal of the front end is the one line it wrote to standard error.
  std::string text = out.text();
  if (text.empty()) text = err.text();
  auto value = json::parse(text);
  if (!value || !value->isObject()) return {internalFailure("the command printed no JSON object"), true};
  json::Value ordered = inPrintedOrder(std::move(*value));
  const json::Value* ok = ordered.asObject().find("ok");
  bool failed = code != 0 || (ok && ok->isBool() && !ok->asBool());
  return {std::move(ordered.asObject()), failed};
}

}  // namespace mcp
