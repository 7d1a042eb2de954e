// The context answer built from the project's files alone.
#pragma once

#include <string>

#include "base/json.h"

namespace project {

// The offline context of projectDir: root, manifest, targets, default board
// profile and what it offers, emptiness and languages. Never fails: what
// cannot be read is reported as absent.
json::Object buildOfflineContext(const std::string& projectDir, const std::string& fallbackBoard);

}  // namespace project
