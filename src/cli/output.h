// Printing: the one JSON printer and the help texts.
#pragma once

#include <cstdio>
#include <span>

#include "base/json.h"

namespace cli {

// Prints value (indented or compact) and a line feed in one write; write
// errors are ignored.
void writeJSON(std::FILE* out, const json::Value& value, bool indent);

// Prints branded lines joined by line feeds, with a final line feed.
void printLines(std::FILE* out, std::span<const char* const> lines);

void printRootHelp(std::FILE* out);
void printDocHelp(std::FILE* out);

}  // namespace cli
