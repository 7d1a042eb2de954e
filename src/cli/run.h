#pragma once
#include <cstdio>
#include <string>
#include <vector>
namespace cli {
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
}
