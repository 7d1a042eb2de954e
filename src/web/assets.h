// The stylesheet, script and icon the pages use, compiled into the binary.
#pragma once

#include <string_view>

namespace web {

struct Asset {
  std::string_view contentType;
  std::string_view body;
};

// The asset at a path below /static/ ("app.css"), or nothing.
const Asset* findAsset(std::string_view name);

}  // namespace web
