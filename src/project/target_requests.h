// Values of the requests the target commands send to the desktop backend.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace project {

// The web port as sent: a JSON integer when the trimmed text reads as a
// decimal integer (with an optional sign), else the trimmed text.
json::Value webPortValue(std::string_view raw);

}  // namespace project
