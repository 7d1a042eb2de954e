// Attached mode: document sub-commands answered by the desktop backend.
#pragma once

#include <expected>
#include <string>

#include "base/json.h"
#include "cli/auto_context.h"
#include "cli/flags.h"

namespace cli {

// Sends the sub-command to the backend as one request and returns its answer
// object whatever the HTTP status. A failure means no usable answer (no
// connection, a time-out, a null body, or a sub-command that is never
// forwarded); the caller then answers offline.
std::expected<json::Object, std::string> runDocOnline(const std::string& docLibURL, const std::string& sub,
                                                      const ParsedArgs& args, const AutoContext& ctx);

}  // namespace cli
