// The `context` operation: the project the caller stands in, from the
// desktop backend when its base URL is known and it answers, else from the
// project's own files.
#pragma once

#include <string>

#include "core/operation.h"

namespace core {

struct ContextRequest {
  std::string projectDir;  // absolute
  std::string board;       // fallback board profile when the project names none
};

// backendURL: the desktop backend's base URL, "" when there is none.
Answer runContext(const std::string& backendURL, const ContextRequest& request);

}  // namespace core
