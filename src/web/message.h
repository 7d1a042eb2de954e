// A request to the web view and its answer, as the service hands them over.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

struct Request {
  std::string_view method;
  std::string_view target;  // path and query, as sent
  std::string_view body;
  std::string_view contentType;
  std::string_view fetchSite;  // Sec-Fetch-Site as sent, "" when absent
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace web
