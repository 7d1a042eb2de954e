// The service's endpoints. Each route turns an HTTP request into the same
// runner input the command line builds (a sub-command, parsed arguments and
// the active-project filter) and answers with what the offline runner
// answers, so both modes print the same object by construction.
#pragma once

#include <mutex>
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
  // Answers one request. Writes to the library are serialised, and so are
  // writes to project manifests; reads never wait for either, since every
  // file is replaced by a rename and a reader sees the old or the new one.
  ServiceAnswer handle(std::string_view method, std::string_view target, std::string_view body);

 private:
  std::mutex libraryWrites_;
  std::mutex projectWrites_;
};

}  // namespace service
