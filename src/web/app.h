// The web view: answers the page requests of dace-backend (everything
// outside /api/) with server-rendered HTML, the compiled-in assets and
// package file downloads. Reads need nothing; writes are form POSTs that
// carry this process's token, which only the pages hold.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/form.h"
#include "web/library.h"
#include "web/message.h"
#include "web/page_memo.h"

namespace web {

class App {
 public:
  // The token is drawn at random; tests may pass their own. Writes take
  // writeLock when given (the service's lock over every library write, so
  // that a page and an API call never write at once), else one of the
  // app's own.
  explicit App(Library library, std::string token = "", std::mutex* writeLock = nullptr);

  Response handle(const Request& request);
  const std::string& token() const { return token_; }

 private:
  Response get(std::string_view target, std::string_view path, const Form& query);
  Response render(std::string_view path, const Form& query);
  Response post(std::string_view path, const Request& request);

  Library library_;
  std::string token_;
  std::mutex ownWrites_;
  std::mutex& writes_;  // one library write at a time
  PageMemo pages_;      // the pages drawn from the library as it is now
};

}  // namespace web
