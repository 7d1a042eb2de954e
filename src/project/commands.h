// The `context` and `target` command groups.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace project {

// `context`: the project the caller stands in, from the desktop backend when
// backendURL is set and answers, else from the project's files.
int runContextCommand(const std::vector<std::string>& args, const std::string& backendURL, std::FILE* out,
                      std::FILE* err);
void printContextHelp(std::FILE* out);

// `target`: list and validate (also offline); init, set and remove through
// the desktop backend only.
int runTargetCommand(const std::vector<std::string>& args, const std::string& backendURL, std::FILE* out,
                     std::FILE* err);
void printTargetHelp(std::FILE* out);

}  // namespace project
