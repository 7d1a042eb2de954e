// One HTTP exchange with the desktop backend, bounded by a single deadline.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/url.h"
#include "base/utf8.h"
#include "core/loopback.h"

namespace core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The addresses to try for an accepted loopback host name. "localhost" is
// never looked up: it always means this machine.
std::vector<tcp::endpoint> loopbackEndpoints(const url::HttpUrl& url) {
  // The port holds digits only (checked when parsed); leading zeros are
  // allowed and any value past 65535 is refused.
  std::string_view digits = url.port;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Leading zeros are stripped first, so "0008080" names port 8080; more than five significant
  // digits are refused before std::stoul, so it cannot overflow, and an empty port means 80.
  if (digits.size() > 5) return {};
  unsigned long port = digits.empty() ? 80 : std::stoul(std::string(digits));
  if (port > 65535) return {};
  auto p = static_cast<unsigned short>(port);
  std::vector<tcp::endpoint> out;
  // A bad port and a non-loopback host both yield no endpoints, which the caller turns into a
  // refusal.
  if (!isLoopbackHost(url)) return out;
  std::string host = utf8::asciiLower(url.host);
  if (!url.ipv6) out.emplace_back(asio::ip::address_v4::loopback(), p);
  if (url.ipv6 || host == "localhost") out.emplace_back(asio::ip::address_v6::loopback(), p);
  return out;
}

// Runs the exchange; every step shares the stream's one deadline.
class Exchange {
 public:
  // Each instance serves one request: run() drives connect, write and read on a private
  // io_context, and the callbacks capture this, which holds because run() blocks until they
  // finish.
  Exchange(std::vector<tcp::endpoint> endpoints, http::request<http::string_body> request,
           std::chrono::milliseconds timeout)
      : stream_(io_), endpoints_(std::move(endpoints)), request_(std::move(request)) {
    // Set once and never renewed, so connect, write and read together must finish within the
    // time-out; a slowly trickling answer cannot extend it.
    stream_.expires_after(timeout);
    // A response body above 64 MiB makes the read fail and ends as an error answer.
    parser_.body_limit(64 * 1024 * 1024);
  }

  LoopbackAnswer run() {
    stream_.async_connect(endpoints_, [this](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return fail(ec);
      http::async_write(stream_, request_, [this](beast::error_code ec, size_t) {
        if (ec) return fail(ec);
        http::async_read(stream_, buffer_, parser_, [this](beast::error_code ec, size_t) {
          if (ec) {
            // If the headers arrived before the failure, their status is kept next to the error,
            // so a time-out mid-body still reports the server's code.
            status_ = parser_.is_header_done() ? parser_.get().result_int() : 0;
            return fail(ec);
          }
          done_ = true;
        });
      });
    });
    io_.run();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    // Any failure gives no body; "request failed" covers the case where no error message was
    // recorded.
    if (!done_) return LoopbackAnswer{status_, std::nullopt, error_.empty() ? "request failed" : error_};
    return decode(parser_.get().result_int(), parser_.get().body());
  }

 private:
  void fail(beast::error_code ec) { error_ = ec.message(); }

  // Only a JSON object or null counts as an answer; anything else, such as an array, a number or
  // an HTML page, becomes an invalid_json object carrying the first 300 bytes of the raw body,
  // with the HTTP status kept and no error set.
  static LoopbackAnswer decode(int status, const std::string& body) {
    auto value = json::parse(body);
    if (value && value->isNull()) return {status, std::nullopt, ""};
    if (value && value->isObject()) return {status, std::move(value->asObject()), ""};
    json::Object invalid = json::makeMap({{"ok", false},
                                          {"error_code", "invalid_json"},
                                          {"error", body.substr(0, 300)}});
    return {status, std::move(invalid), ""};
  }

  asio::io_context io_;
  beast::tcp_stream stream_;
  std::vector<tcp::endpoint> endpoints_;
  http::request<http::string_body> request_;
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
  bool done_ = false;
  int status_ = 0;
  std::string error_;
};

}  // namespace

LoopbackAnswer requestLoopbackJSON(const std::string& url, const std::string& method,
                                   const json::Value* body, std::chrono::milliseconds timeout) {
  std::optional<url::HttpUrl> parsed = url::parseHttpUrl(url);
  // Only validated loopback URLs reach here; check again so that no caller
  // can ever send a request elsewhere.
  if (!parsed || utf8::asciiLower(parsed->scheme) != "http")
    return {0, std::nullopt, "refusing to contact " + url};
  std::vector<tcp::endpoint> endpoints = loopbackEndpoints(*parsed);
  if (endpoints.empty()) return {0, std::nullopt, "refusing to contact " + url};

  http::request<http::string_body> request;
  // Any method other than "POST" is sent as GET.
  request.method(method == "POST" ? http::verb::post : http::verb::get);
  request.target(parsed->target);
  request.version(11);
  // The parsed IPv6 host is held without brackets, so they are put back for the Host header; the
  // port goes in as written, leading zeros included.
  std::string host = parsed->ipv6 ? "[" + parsed->host + "]" : parsed->host;
  request.set(http::field::host, parsed->port.empty() ? host : host + ":" + parsed->port);
  // Without a body no Content-Type is set; with one, prepare_payload sets its length.
  if (body) {
    auto encoded = json::marshalNoEscape(*body, false);
    if (!encoded) return {0, std::nullopt, encoded.error()};
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(*encoded);
    request.prepare_payload();
  }
  // Exceptions from the exchange become an error answer with status 0.
  try {
    return Exchange(std::move(endpoints), std::move(request), timeout).run();
  } catch (const std::exception& e) {
    return {0, std::nullopt, e.what()};
  }
}

}  // namespace core
