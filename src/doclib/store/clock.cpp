/*
 * Formats the current system time in UTC as a timestamp or a date.
 */
#include "doclib/store/clock.h"

#include <ctime>

namespace doclib {

namespace {

std::string formatNow(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  // A result too long for buf gives 0, so an empty string.
  size_t n = std::strftime(buf, sizeof buf, format, &utc);
  return std::string(buf, n);
}

}  // namespace

std::string nowRfc3339Utc() { return formatNow("%Y-%m-%dT%H:%M:%SZ"); }
std::string todayUtc() { return formatNow("%Y-%m-%d"); }

}  // namespace doclib
