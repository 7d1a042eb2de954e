// Attached mode: document sub-commands answered by the desktop backend.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "cli/auto_context.h"
#include "cli/flags.h"

namespace cli {

// Sends the sub-command to the backend. Nothing means no usable answer (the
// exchange failed, or the sub-command is not forwarded); the caller then
// answers offline.
std::optional<json::Object> runDocOnline(const std::string& docLibURL, const std::string& sub,
                                         const ParsedArgs& args, const AutoContext& ctx);

}  // namespace cli
