// The MCP tools: each one is an operation of the core. A tool's JSON
// arguments, once checked against its schema, fill the operation's request
// directly, and the tool answers with the object the matching command
// prints.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/loopback.h"
#include "core/operation.h"

namespace mcp {

enum class ArgType { kString, kInteger, kBoolean, kWords, kObject };

// What an argument is to its tool; checked in this order.
enum class ArgRole {
  kSubject,     // what the operation is about (a document id, a path); never empty
  kOption,      // a plain option
  kObject,      // a whole JSON object (an import request, a recommendation context)
  kProjectDir,  // the directory whose project the active-project filter reads
};

struct ArgSpec {
  std::string_view name;
  ArgType type;
  ArgRole role;
  std::string_view description;
  bool required = false;
  json::Object (*schema)() = nullptr;  // the full schema of an object argument
};

struct ToolSpec;

// A tool's arguments as checked: texts (integers in decimal, words joined by
// blanks, a project directory made absolute), true booleans and objects.
class ToolArgs {
 public:
  // The text of an argument; "" when it was not given.
  const std::string& text(std::string_view name) const;
  bool has(std::string_view name) const { return texts_.contains(name) || objects_.contains(name); }
  // True when a boolean argument is true.
  bool on(std::string_view name) const { return on_.contains(name); }
  // An object argument; nullptr when it was not given.
  const json::Value* object(std::string_view name) const;

 private:
  friend std::expected<ToolArgs, std::string> readArguments(const ToolSpec& tool, const json::Object& arguments);
  std::map<std::string, std::string, std::less<>> texts_;
  std::set<std::string, std::less<>> on_;
  std::map<std::string, json::Value, std::less<>> objects_;
};

// Runs a tool's operation; endpoints name the desktop backend, when there
// is one, as for the command line.
using ToolRun = core::Answer (*)(const ToolArgs& args, const core::Endpoints& endpoints);

struct ToolSpec {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  ToolRun run;
  std::vector<ArgSpec> args;
  bool writes = false;       // listed and callable only when writes are allowed
  bool needsOneOfPathOrInput = false;
};

// Every tool, in the order they are listed.
const std::vector<ToolSpec>& toolTable();

// The tool named name, or nullptr; write tools only when writesAllowed.
const ToolSpec* findTool(std::string_view name, bool writesAllowed);

// The tools/list entry of a tool; outputSchema only when structured output
// belongs to the negotiated protocol revision.
json::Object toolListing(const ToolSpec& tool, bool structuredOutput);

// Checks a tool's arguments against its table; the reason when they are
// invalid.
std::expected<ToolArgs, std::string> readArguments(const ToolSpec& tool, const json::Object& arguments);

// Runs the tool with checked arguments, in the server's environment: the
// settings and the working directory the command line would use.
core::Answer runTool(const ToolSpec& tool, const ToolArgs& args);

}  // namespace mcp
