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

AutoContext resolveAutoContext(const ParsedArgs& args);

// Reads a file holding one JSON object; nothing on any failure.
std::optional<json::Object> readJSONFile(const std::string& path);

}  // namespace cli
