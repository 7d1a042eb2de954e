#pragma once
#include <cstdio>
#include <string>
#include <vector>
namespace cli {
// Runs one command line (without the program name). in is what the commands
// that take JSON on standard input read (--stdin); nullptr when there is none.
int run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err);

// For callers that run commands in process on behalf of a project elsewhere.
struct RunOptions {
  std::string projectDir;  // where the active-project filter looks; "" = the working directory
};
int run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err,
        const RunOptions& options);
inline int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  return run(args, stdin, out, err);
}
}
