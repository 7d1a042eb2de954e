// The document sub-commands: each turns its parsed arguments into the
// operation's request and runs it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "cli/flags.h"
#include "core/operation.h"

namespace cli {

// What every document sub-command is run with besides its arguments.
struct DocCall {
  const ParsedArgs& args;
  core::Library library;  // docLibURL "" when the command must run offline
  std::FILE* input;       // standard input; nullptr when there is none
};

// The active-project filter of the command line: its flags, the
// environment's defaults and the project manifest found from the working
// directory.
core::AutoContext resolveAutoContext(const ParsedArgs& args);

// Runs one document sub-command (not "help" or "context"); nothing for a
// sub-command that has no operation.
std::optional<core::Answer> runDocCommand(const std::string& sub, const DocCall& call);

}  // namespace cli
