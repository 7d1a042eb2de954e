// The MCP tools: each one is a command line of the CLI. A tool's JSON
// arguments become the flags and positional arguments of that command line,
// which runs through the CLI's own in-process runner, so a tool answers
// exactly what the command prints.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace mcp {

enum class ArgType { kString, kInteger, kBoolean, kWords, kObject };

// How an argument reaches the command line.
enum class ArgPlace {
  kFlag,        // --flag=value, or --flag for a true boolean
  kPositional,  // in order, after the command words
  kInput,       // a JSON object handed to the command as its standard input (--stdin)
  kProjectDir,  // the directory whose project the active-project filter reads
};

struct ArgSpec {
  std::string_view name;
  ArgType type;
  ArgPlace place;
  std::string_view flag;  // the flag's name without dashes (kFlag only)
  std::string_view description;
  bool required = false;
  json::Object (*schema)() = nullptr;  // the full schema of an object argument
};

struct ToolSpec {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::vector<std::string_view> command;  // the command words, e.g. {"doc", "read"}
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

// A command line of the CLI and the standard input it reads.
struct CommandLine {
  std::vector<std::string> args;
  std::string input;       // "" when the command reads nothing
  std::string projectDir;  // "" for the server's working directory
};

// Maps a tool's arguments to its command line, or the reason the arguments
// are invalid.
std::expected<CommandLine, std::string> buildCommandLine(const ToolSpec& tool, const json::Object& arguments);

// What one command line answered: the printed object (members in the order
// printed) and whether it is a failure.
struct CommandAnswer {
  json::Object answer;
  bool failed = false;
};

// Runs a command line in process, exactly as `dacecli ARGS...` would.
CommandAnswer runCommandLine(const CommandLine& line);

}  // namespace mcp
