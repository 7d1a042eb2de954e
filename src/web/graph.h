// The document graph drawn as SVG on the server: prerequisites left of the
// documents that need them, relations as dashed lines, every box a link to
// its document's page.
#pragma once

#include <string>

#include "base/json.h"

namespace web {

// graph holds "nodes" ({id, title, kind}) and "edges" ({from, to, type});
// an edge of type "prerequisite" points from a document to what it needs.
std::string graphSvg(const json::Object& graph);

}  // namespace web
