// Reading request targets: the path split into raw segments, percent
// decoding, and the query string as a key-to-value table.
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

// Decodes %XX escapes; with plusIsSpace (query components) "+" reads as a
// blank. Nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace service
