#include "service/server.h"

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// One line per request on standard error; whole lines, never interleaved.
void logRequest(std::string_view method, std::string_view target, int status, size_t bytes,
                std::chrono::steady_clock::duration took) {
  static std::mutex mu;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  double ms = std::chrono::duration<double, std::milli>(took).count();
  std::string line = std::string(stamp) + " " + std::string(method) + " " + std::string(target) + " " +
                     std::to_string(status) + " " + std::to_string(bytes) + "B ";
  char tookText[32];
  std::snprintf(tookText, sizeof tookText, "%.2fms\n", ms);
  line += tookText;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int statusForReadError(const beast::error_code& ec) {
  if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return 413;
  return 400;
}

std::string busyResponse() {
  ServiceAnswer answer = errorAnswer(503, "too_many_connections", "Too many open connections; retry shortly.");
  answer.body.set("retryable", true);
  std::string body = json::writeCompact(json::Value(std::move(answer.body)));
  return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

class Session;

struct Server::Impl {
  Impl(ServerOptions o, Router& r) : options(std::move(o)), router(r), acceptor(io), signals(io, SIGINT, SIGTERM) {}

  void accept();
  void shutdown();

  ServerOptions options;
  Router& router;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> live{0};
  std::mutex sessionsMu;
  std::vector<std::weak_ptr<Session>> sessions;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& server) : stream_(std::move(socket)), server_(server) {}
  ~Session() { uncount(); }

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  // At shutdown a connection waiting for its next request is closed; one
  // with a request under way finishes it first.
  void stopIfIdle() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->waitingHeader_ && self->buffer_.size() == 0) self->close();
    });
  }

 private:
  void readHeader() {
    if (server_.stopping) return close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.headerLimit));
    parser_->body_limit(server_.options.bodyLimit);
    // One deadline over the whole request, header and body alike.
    stream_.expires_after(server_.options.requestTimeout);
    waitingHeader_ = true;
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->waitingHeader_ = false;
      self->onHeader(ec);
    });
  }

  void onHeader(beast::error_code ec) {
    started_ = std::chrono::steady_clock::now();
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::eof)
      return close();
    if (ec) return reply("-", "-", errorAnswer(statusForReadError(ec), "bad_request", requestErrorMessage(ec)), false);
    const auto& req = parser_->get();
    if (std::optional<ServiceAnswer> refusal = refuse(req)) {
      // The body, if any, is left unread, so the connection cannot continue.
      return reply(req.method_string(), req.target(), std::move(*refusal), false);
    }
    auto expect = req.find(http::field::expect);
    if (expect != req.end() && beast::iequals(expect->value(), "100-continue")) {
      // Clients that wait for leave to send the body get it at once.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](beast::error_code ec, size_t) {
                                 if (ec) return self->close();
                                 self->readBody();
                               });
    }
    readBody();
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->onRequest(ec);
    });
  }

  void onRequest(beast::error_code ec) {
    const auto& req = parser_->get();
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted || ec == http::error::end_of_stream ||
        ec == asio::error::connection_reset || ec == asio::error::eof)
      return close();
    if (ec)
      return reply(req.method_string(), req.target(),
                   errorAnswer(statusForReadError(ec), "bad_request", requestErrorMessage(ec)), false);
    stream_.expires_never();
    ServiceAnswer answer = server_.router.handle(req.method_string(), req.target(), req.body());
    reply(req.method_string(), req.target(), std::move(answer), req.keep_alive());
  }

  static std::string requestErrorMessage(const beast::error_code& ec) {
    if (statusForReadError(ec) == 413) return "The request is too large.";
    return "Malformed request: " + ec.message() + ".";
  }

  // The loopback rules, checked as soon as the header is in.
  std::optional<ServiceAnswer> refuse(const http::request<http::string_body>& req) const {
    auto host = req.find(http::field::host);
    if (host == req.end() || !isLoopbackHost(host->value()))
      return errorAnswer(403, "forbidden_host", "Only loopback Host names are served.");
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && !isLoopbackOrigin(origin->value()))
      return errorAnswer(403, "forbidden_origin", "Requests from non-loopback origins are refused.");
    if (req.method() == http::verb::post) {
      auto type = req.find(http::field::content_type);
      if (type == req.end() || !isJsonContentType(type->value()))
        return errorAnswer(415, "unsupported_media_type", "POST bodies must be application/json.");
    }
    return std::nullopt;
  }

  void reply(std::string_view method, std::string_view target, ServiceAnswer answer, bool keepAlive) {
    keepAlive = keepAlive && !server_.stopping;
    logMethod_ = std::string(method);
    logTarget_ = std::string(target);
    response_.emplace(static_cast<http::status>(answer.status), 11);
    response_->set(http::field::content_type, "application/json");
    response_->set(http::field::cache_control, "no-store");
    response_->body() = json::writeCompact(json::Value(std::move(answer.body)));
    response_->keep_alive(keepAlive);
    response_->prepare_payload();
    stream_.expires_after(server_.options.requestTimeout);
    http::async_write(stream_, *response_, [self = shared_from_this(), keepAlive](beast::error_code ec, size_t n) {
      logRequest(self->logMethod_, self->logTarget_, static_cast<int>(self->response_->result_int()), n,
                 std::chrono::steady_clock::now() - self->started_);
      self->response_.reset();
      if (ec || !keepAlive) return self->close();
      self->readHeader();
    });
  }

  // The connection stops counting against the limit before the client can
  // see it closed.
  void uncount() {
    if (counted_) server_.live.fetch_sub(1);
    counted_ = false;
  }

  void close() {
    uncount();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Server::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::string logMethod_, logTarget_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool waitingHeader_ = false;
  bool counted_ = true;
};

void Server::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open()) return;
      return accept();
    }
    if (live.load() >= options.maxConnections) {
      // Over the limit: a short refusal, written directly, then the door.
      static const std::string kBusy = busyResponse();
      beast::error_code ignored;
      asio::write(socket, asio::buffer(kBusy), ignored);
      socket.close(ignored);
    } else {
      live.fetch_add(1);
      auto session = std::make_shared<Session>(std::move(socket), *this);
      {
        std::lock_guard lock(sessionsMu);
        std::erase_if(sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
        sessions.push_back(session);
      }
      session->start();
    }
    if (!stopping) accept();
  });
}

void Server::Impl::shutdown() {
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(sessionsMu);
    for (auto& weak : sessions)
      if (auto s = weak.lock()) open.push_back(std::move(s));
    sessions.clear();
  }
  for (auto& s : open) s->stopIfIdle();
}

Server::Server(ServerOptions options, Router& router) : impl_(std::make_unique<Impl>(std::move(options), router)) {}
Server::~Server() = default;

std::string Server::open() {
  beast::error_code ec;
  auto address = asio::ip::make_address(impl_->options.listen.host, ec);
  if (ec) return "invalid listen address: " + ec.message();
  tcp::endpoint endpoint(address, impl_->options.listen.port);
  tcp::acceptor& a = impl_->acceptor;
  if (a.open(endpoint.protocol(), ec); ec) return "cannot open socket: " + ec.message();
  if (a.set_option(asio::socket_base::reuse_address(true), ec); ec) return "cannot set socket option: " + ec.message();
  if (a.bind(endpoint, ec); ec) return "cannot listen on " + impl_->options.listen.host + ":" +
                                       std::to_string(impl_->options.listen.port) + ": " + ec.message();
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) return "cannot listen: " + ec.message();
  return "";
}

unsigned short Server::port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::run() {
  impl_->signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) impl_->shutdown();
  });
  impl_->accept();
  unsigned n = std::max(1u, impl_->options.threads);
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < n; ++i) threads.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : threads) t.join();
}

}  // namespace service
