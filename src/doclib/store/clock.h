// UTC time as the store writes it.
#pragma once

#include <string>

namespace doclib {

// Now as "YYYY-MM-DDTHH:MM:SSZ".
std::string nowRfc3339Utc();
// Today as "YYYY-MM-DD".
std::string todayUtc();

}  // namespace doclib
