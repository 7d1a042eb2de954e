/*
 * Asks the backend's project-context endpoint first, marking the reply attached when it names no
 * mode; otherwise builds the context offline with exit 0.
 */
#include "core/context.h"

#include "core/loopback.h"
#include "project/offline_context.h"

namespace core {

Answer runContext(const std::string& backendURL, const ContextRequest& request) {
  if (!backendURL.empty()) {
    std::string url = backendURL + "/api/projects/context" +
                      buildQuery({{"project_dir", request.projectDir}, {"target_profile", request.board}});
    LoopbackAnswer reply = requestLoopbackJSON(url, "GET", nullptr, kReadTimeout);
    if (reply.error.empty() && reply.body) {
      json::Object& body = *reply.body;
      if (!body.contains("mode")) body.set("mode", "attached");
      // Status 400 exits 2, an ok body 0, anything else 1: a 500 with ok false gives 1.
      int code = reply.status == 400 ? 2 : isOk(body) ? 0 : 1;
      return {std::move(body), code};
    }
  }
  // No backend, or it gave no usable answer: the project's own files.
  return {project::buildOfflineContext(request.projectDir, request.board), 0};
}

}  // namespace core
