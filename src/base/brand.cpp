/*
 * Fills build-time brand names into text: productName and cliName return compiled-in constants,
 * and brandText copies the text, swapping each placeholder for them.
 */
#include "base/brand.h"

namespace brand {

std::string_view productName() { return DACE_PRODUCT_NAME; }
std::string_view cliName() { return DACE_CLI_NAME; }

std::string brandText(std::string_view text) {
  static constexpr std::string_view kProduct = "{product}";
  static constexpr std::string_view kCli = "{cli}";
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    // Names are appended to out and never rescanned, so a name holding a placeholder stays as it
    // is.
    if (rest.starts_with(kProduct)) {
      out += productName();
      i += kProduct.size();
    } else if (rest.starts_with(kCli)) {
      out += cliName();
      i += kCli.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace brand
