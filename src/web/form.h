// Form and query decoding, and the comparison of secrets.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// Decoded "k=v&k=v" (form or query encoding); nothing when an escape is
// malformed. A later repeat of a key wins.
using Form = std::map<std::string, std::string>;
std::optional<Form> parseForm(std::string_view text);

// Equal texts, compared in time that depends only on their lengths.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace web
