#include "cli/doc_online.h"

namespace cli {

// Forwarding to the backend is not built yet: no sub-command is forwarded,
// so every document command is answered offline.
std::optional<json::Object> runDocOnline(const std::string&, const std::string&, const ParsedArgs&,
                                         const AutoContext&) {
  return std::nullopt;
}

}  // namespace cli
