// Inputs the whole-command targets skip because they reach a fault that is
// already known and being mended elsewhere; each entry names its fault.
// Remove an entry once its fault is fixed.
#pragma once

#include <string_view>

namespace fuzz {

// The search query parser recurses without end on a '*' inside an open
// quote that more text follows ("overlay* board" in quotes): the stack
// overflows. The query target finds it; here any '*' after an odd number of
// '"' is skipped.
inline bool reachesPhrasePrefixOverflow(std::string_view query) {
  bool open = false;
  for (char c : query) {
    if (c == '"') open = !open;
    if (c == '*' && open) return true;
  }
  return false;
}

}  // namespace fuzz
