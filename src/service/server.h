// The loopback HTTP server: accepts connections, enforces the loopback
// rules and the limits, hands each request to the router, logs one line per
// request and stops cleanly on SIGINT or SIGTERM.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/loopback_guard.h"
#include "service/routes.h"

namespace service {

// A request outside the JSON API (whose paths start with /api/), handed to
// the page handler once it has passed the same loopback rules.
struct PageRequest {
  std::string_view method;
  std::string_view target;
  std::string_view body;
  std::string_view contentType;
  std::string_view origin;     // "" when the request has none
  std::string_view fetchSite;  // Sec-Fetch-Site, "" when the request has none
};

// The handler's answer, sent as it stands with its own headers.
struct PageAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using PageHandler = std::function<PageAnswer(const PageRequest&)>;

struct ServerOptions {
  ListenAddress listen{"127.0.0.1", 7411};
  // The whole time a client may take to send one request (and the longest
  // a kept-alive connection may sit idle); short, since a connection that
  // sends nothing holds one of the limited slots.
  std::chrono::milliseconds requestTimeout{2000};
  // The longest time writing one answer may take.
  std::chrono::milliseconds writeTimeout{10000};
  size_t maxConnections = 256;
  size_t headerLimit = 16 * 1024;
  size_t bodyLimit = 1024 * 1024;
  unsigned threads = 4;
  // Answers requests outside /api/ when set; without it they get the API's
  // not-found answer.
  PageHandler pages;
};

class Server {
 public:
  Server(ServerOptions options, Router& router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error message is empty on success.
  std::string open();
  unsigned short port() const;
  // Serves until SIGINT or SIGTERM, then lets requests being answered
  // finish; a request still arriving gets a second.
  void run();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace service
