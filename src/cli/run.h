// The command line: one call runs one command and answers its exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// Runs one command line (without the program name). in is what the commands
// that take JSON on standard input read (--stdin); nullptr when there is none.
int run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err);
inline int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  return run(args, stdin, out, err);
}

}  // namespace cli
