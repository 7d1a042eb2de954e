// The brand values fixed at build time, and the placeholder substitution.
#pragma once

#include <string>
#include <string_view>

namespace brand {

// The display name ("{product}") and the CLI name ("{cli}").
std::string_view productName();
std::string_view cliName();

// Replaces every "{product}" and "{cli}" in one left-to-right pass.
std::string brandText(std::string_view text);

}  // namespace brand
