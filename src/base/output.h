// Printing to a stream: the one JSON printer of the programs and their help
// texts.
#pragma once

#include <cstdio>
#include <span>

#include "base/json.h"

namespace output {

// Prints value (indented or compact) and a line feed in one write; write
// errors are ignored.
void writeJSON(std::FILE* out, const json::Value& value, bool indent);

// Prints branded lines joined by line feeds, with a final line feed.
void printLines(std::FILE* out, std::span<const char* const> lines);

}  // namespace output
