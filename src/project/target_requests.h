// The requests the target commands send to the desktop backend.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "cli/flags.h"

namespace project {

// The target id of set and remove: the trimmed `id` flag, else the trimmed
// first positional argument.
std::string targetId(const cli::ParsedArgs& args);

// The web port as sent: a JSON integer when the trimmed text reads as a
// decimal integer (with an optional sign), else the trimmed text.
json::Value webPortValue(std::string_view raw);

// The upsert body: project_dir, id, and one key for every flag given, with
// its raw value.
json::Object setBody(const cli::ParsedArgs& args, const std::string& projectDir, const std::string& id);

// The init body: project_dir, target_profile (always), force, and
// project_id when given.
json::Object initBody(const cli::ParsedArgs& args, const std::string& projectDir);

}  // namespace project
