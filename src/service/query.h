// Reading request targets: the path split into raw segments, and the query
// string decoded into a key-to-value table.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

struct Target {
  std::vector<std::string> segments;  // raw, still percent-encoded; no empty ones at the ends
  std::map<std::string, std::string> query;  // decoded; a later repeat of a key wins
};

// Splits a request target ("/a/b?k=v"). Nothing when a percent escape in
// the query is malformed.
std::optional<Target> parseTarget(std::string_view target);

}  // namespace service
