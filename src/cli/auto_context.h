// The active-project filter that scopes document commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "cli/flags.h"

namespace cli {

struct AutoContext {
  std::string persona;
  std::string projectType;
  std::string board;
  std::vector<std::string> stacks;
  std::vector<std::string> modules;
  bool unscoped = false;

  json::Object toJson() const;
};

// projectDir: where the project manifest is looked for instead of the
// working directory (a server running commands for another project).
AutoContext resolveAutoContext(const ParsedArgs& args, const std::string& projectDir = "");

// Reads a regular file (links followed) holding one JSON object; nothing on
// any failure, and nothing for a pipe or a device, which could block or
// flood the call.
std::optional<json::Object> readJSONFile(const std::string& path);

}  // namespace cli
