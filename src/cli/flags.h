// Flag parsing for the command groups.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.h"
#include "base/utf8.h"

namespace cli {

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // flag name -> raw text, later wins
  std::set<std::string> seen;                  // every flag that appeared
  std::map<std::string, std::vector<std::string>> repeated;  // every value of each flag, in order

  // Every value a flag was given, in order (for flags that may repeat).
  const std::vector<std::string>& every(const std::string& name) const;

  // The raw value of a flag, "" when never given.
  const std::string& value(const std::string& name) const;
  // True when the flag appeared in any form.
  bool on(const std::string& name) const { return seen.contains(name); }
  // The first positional argument, or "".
  std::string first() const { return positional.empty() ? std::string() : positional.front(); }
};

ParsedArgs parseFlags(const std::vector<std::string>& tokens);

using utf8::splitCSV;
using numbers::readPositive;

}  // namespace cli
