// The service's endpoints. Each route turns an HTTP request into the same
// runner input the command line builds (a sub-command, parsed arguments and
// the active-project filter) and answers with what the offline runner
// answers, so both modes print the same object by construction.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/json.h"

namespace service {

struct ServiceAnswer {
  int status = 200;
  json::Object body;
};

// An error answer of the service itself, shaped like a library envelope.
ServiceAnswer errorAnswer(int status, std::string code, std::string message);

class Router {
 public:
  // Answers one request. Writes to the store are serialised; reads share.
  ServiceAnswer handle(std::string_view method, std::string_view target, std::string_view body);

 private:
  std::shared_mutex storeLock_;
};

}  // namespace service
