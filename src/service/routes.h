// The service's endpoints. Each route turns an HTTP request into the
// request of the same operation the command line runs, answered from the
// local store, so both modes print the same object by construction.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "service/answer.h"

namespace service {

class Router {
 public:
  // Answers one request. Writes to the library are serialised, and so are
  // writes to project manifests; reads never wait for either, since every
  // file is replaced by a rename and a reader sees the old or the new one.
  ServiceAnswer handle(std::string_view method, std::string_view target, std::string_view body);

  // The lock every library write takes; another writer of the same
  // library in this process (the web view) takes it too.
  std::mutex& libraryWriteLock() { return libraryWrites_; }

 private:
  std::mutex libraryWrites_;
  std::mutex projectWrites_;
};

}  // namespace service
