// Printing: the help texts of the command line, and the printer it shares
// with the other programs.
#pragma once

#include <cstdio>

#include "base/output.h"

namespace cli {

using output::printLines;
using output::writeJSON;

void printRootHelp(std::FILE* out);
void printDocHelp(std::FILE* out);

}  // namespace cli
