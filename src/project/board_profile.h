// Board profiles as the desktop application's downloads and the shipped
// board packages describe them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace project {

inline constexpr std::string_view kHostProfileId = "desktop.host-os.native";

// The board profile answer for id: the built-in host profile, or the first
// profile file that reads as a JSON object, turned into the fixed set of
// keys. Nothing for a blank id, an id that is not one plain path component,
// or when no file is found.
std::optional<json::Object> loadOfflineBoardProfile(std::string_view id);

// True when the profile answer has an enabled display module driven through
// fbdev.
bool hasFbdevDisplay(const json::Object& profile);

}  // namespace project
