// Ordering of semantic-version texts.
#pragma once

#include <string_view>

namespace doclib {

// Negative when a is lower than b, zero when equal, positive when higher;
// only the sign means anything. Build metadata is ignored, a missing or
// non-numeric core part counts as 0, and a release ranks above its
// pre-releases. Does not validate; check with IsValidSemver first.
int CompareSemver(std::string_view a, std::string_view b);

}  // namespace doclib
