// The offline check of the manifest's targets.
#pragma once

#include <string>

#include "base/json.h"

namespace project {

struct ValidationResult {
  json::Object answer;
  int exitCode = 0;  // 0 without issues, 2 with issues or without a manifest
};

// Checks every target of the manifest found from projectDir against the
// fixed rules (ids, working directory, web port, framebuffer).
ValidationResult validateOfflineTargets(const std::string& projectDir);

// The issues of the manifest's targets under the same rules, in target order
// and, within a target, in rule order; for checking a manifest before it is
// written.
json::Array checkManifestTargets(const json::Object& manifest);

}  // namespace project
