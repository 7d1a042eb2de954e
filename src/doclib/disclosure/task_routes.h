// The built-in task routes: which documents to read, in which order, for
// the common things agents come to the library for.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace doclib {

struct TaskRouteStep {
  std::string id;  // a doc id
  std::string why;

  json::Object toJson() const;  // record: id, why
};

struct TaskRoute {
  std::string intent;
  std::vector<std::string> match_terms;
  std::vector<std::string> personas;
  std::vector<TaskRouteStep> read_order;
  std::vector<std::string> pitfalls;

  json::Object toJson() const;  // record: intent, match_terms, personas, read_order, pitfalls
};

// The seven routes, in their fixed order; built once.
const std::vector<TaskRoute>& builtinTaskRoutes();

// Whether the route serves the intent (trimmed and lower-cased by the
// caller; empty serves every route): the route's intent or one of its terms
// contains it, or it contains one of the terms.
bool routeMatchesIntent(const TaskRoute& route, const std::string& intent);

}  // namespace doclib
