// The `context` and `target` command groups: their arguments become the
// project operations' requests, and their answers are printed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/flags.h"

namespace cli {

// `context`: the project the caller stands in.
int runContextCommand(const std::vector<std::string>& args, const std::string& backendURL, std::FILE* out,
                    std::FILE* err);
void printContextHelp(std::FILE* out);

// `target`: list and validate (also offline); init, set and remove through
// the desktop backend only.
int runTargetCommand(const std::vector<std::string>& args, const std::string& backendURL, std::FILE* out,
                   std::FILE* err);
void printTargetHelp(std::FILE* out);

// The target id of set and remove: the trimmed `id` flag, else the trimmed
// first positional argument.
std::string targetId(const ParsedArgs& args);

}  // namespace cli
