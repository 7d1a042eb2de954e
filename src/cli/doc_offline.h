// The offline runner: answers every document sub-command from the local store.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/json.h"
#include "cli/auto_context.h"
#include "cli/flags.h"

namespace cli {

// Runs one document sub-command offline. input is standard input (nullptr
// when there is none). Always answers with an object.
json::Object runDocOffline(const std::string& sub, const ParsedArgs& args, const AutoContext& ctx,
                           std::FILE* input);

// Turns any result into a map-shaped object: records inside become maps.
json::Object toMap(const json::Value& value);

struct ByteRange {
  std::optional<int64_t> first;
  std::optional<int64_t> last;
  bool valid = false;
};
ByteRange parseRangeFlag(std::string_view text);

// Reads a flag as a decimal integer the way the runner does: blank or
// malformed gives 0, out-of-range values saturate.
int64_t readIntFlag(std::string_view text);

// Adds ready-made read commands to the sections of an outline answer.
void attachCliCmdToOutline(json::Object& answer);

}  // namespace cli
