// Attached mode: a document request sent to the desktop backend as one HTTP
// request. The backend's object is the answer whatever the HTTP status;
// nothing when the exchange gave no usable answer (no connection, a
// time-out, a null body), and the operation then answers from the local
// store.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/operation.h"

namespace core {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// GET of path (query included) below the document-library URL.
std::optional<Answer> getFromBackend(const std::string& docLibURL, const std::string& path);
// POST of a JSON body to path below the document-library URL.
std::optional<Answer> postToBackend(const std::string& docLibURL, const std::string& path, json::Object body);

// "/resources/ID" and leaf, the id escaped as one path segment.
std::string resourcePath(const std::string& docId, std::string_view leaf);

// The answer from the backend when the library is attached and the backend
// answers (forward(url, request)), else local(): the road every forwarded
// operation takes.
template <class Request, class Forward, class Local>
Answer attachedOrLocal(const Library& library, const Request& request, Forward forward, Local local) {
  if (!library.docLibURL.empty())
    if (std::optional<Answer> answer = forward(library.docLibURL, request)) return std::move(*answer);
  return local();
}

}  // namespace core
