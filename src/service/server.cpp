#include "service/server.h"

#include <poll.h>

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/files.h"
#include "service/request_log.h"

namespace service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// One line per request on standard error, through the log's own writer.
void logRequest(std::string_view method, std::string_view target, int status, size_t bytes,
                std::chrono::steady_clock::duration took) {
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
  RequestLog::instance().write(std::move(line));
}

// True while the client of a request in progress is still connected: it has
// neither hung up nor reset the connection. A client that gave up waiting
// will never hear the answer, so its write must not be applied.
bool clientStillConnected(void* fd) {
  pollfd p{*static_cast<int*>(fd), POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) < 0) return true;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

// No fault of one request may end the service: whatever escapes the router
// becomes that request's answer.
ServiceAnswer answerSafely(Router& router, const http::request<http::string_body>& req) {
  try {
    return router.handle(req.method_string(), req.target(), req.body());
  } catch (const std::bad_alloc&) {
    return errorAnswer(500, "internal_error", "The request needed more memory than the service could get.");
  } catch (const std::exception& e) {
    return errorAnswer(500, "internal_error", std::string("The request failed: ") + e.what());
  } catch (...) {
    return errorAnswer(500, "internal_error", "The request failed.");
  }
}

// True for the JSON API's targets; everything else is a page.
bool isApiTarget(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  return path == "/api" || path.starts_with("/api/");
}

// The page handler's answer, or a plain page for a fault that escaped it.
PageAnswer pageSafely(const PageHandler& pages, const http::request<http::string_body>& req) {
  auto header = [&req](auto f) {
    auto it = req.find(f);
    return it == req.end() ? std::string_view() : std::string_view(it->value());
  };
  PageRequest page{req.method_string(), req.target(), req.body(), header(http::field::content_type),
                   header(http::field::origin), header("Sec-Fetch-Site")};
  try {
    return pages(page);
  } catch (...) {
    return PageAnswer{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "The page could not be made.\n"};
  }
}

// Errors of accept that mean the process is out of descriptors or memory:
// retrying at once would only spin until something is freed.
bool isResourceShortage(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec.value() == ENFILE;
}

int statusForReadError(const beast::error_code& ec) {
  if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return 413;
  return 400;
}

}  // namespace

class Session;

struct Server::Impl {
  Impl(ServerOptions o, Router& r)
      : options(std::move(o)), router(r), acceptor(control), signals(control, SIGINT, SIGTERM) {}

  void accept();
  void shutdown();
  void closeStragglers(int ticksLeft);
  std::vector<std::shared_ptr<Session>> openSessions();
  void runGuarded();

  ServerOptions options;
  Router& router;
  asio::io_context io;
  // Accepting, the signals and the stop run on one strand, one at a time.
  asio::strand<asio::io_context::executor_type> control = asio::make_strand(io);
  tcp::acceptor acceptor;
  asio::signal_set signals;
  asio::steady_timer retryTimer{control};
  asio::steady_timer stopTimer{control};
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

  // Later in the shutdown, a connection still sending its request is
  // closed; one whose request is being answered is left to finish.
  void stopIfReading() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->reading_) self->close();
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
    reading_ = true;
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
    reading_ = true;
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
    reading_ = false;
    const auto& req = parser_->get();
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted || ec == http::error::end_of_stream ||
        ec == asio::error::connection_reset || ec == asio::error::eof)
      return close();
    if (ec)
      return reply(req.method_string(), req.target(),
                   errorAnswer(statusForReadError(ec), "bad_request", requestErrorMessage(ec)), false);
    stream_.expires_never();
    int fd = stream_.socket().native_handle();
    if (server_.options.pages && !isApiTarget(req.target())) {
      PageAnswer page;
      {
        files::ScopedCommitCheck check(clientStillConnected, &fd);
        page = pageSafely(server_.options.pages, req);
      }
      return replyPage(req.method_string(), req.target(), std::move(page), req.keep_alive());
    }
    ServiceAnswer answer;
    {
      files::ScopedCommitCheck check(clientStillConnected, &fd);
      answer = answerSafely(server_.router, req);
    }
    reply(req.method_string(), req.target(), std::move(answer), req.keep_alive());
  }

  static std::string requestErrorMessage(const beast::error_code& ec) {
    if (statusForReadError(ec) == 413) return "The request is too large.";
    return "Malformed request: " + ec.message() + ".";
  }

  // The loopback rules, checked as soon as the header is in.
  std::optional<ServiceAnswer> refuse(const http::request<http::string_body>& req) const {
    // Two of either header leave open which one a check would judge.
    if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1)
      return errorAnswer(400, "bad_request", "The request repeats its Host or Origin header.");
    auto host = req.find(http::field::host);
    if (host == req.end() || !isLoopbackHost(host->value()))
      return errorAnswer(403, "forbidden_host", "Only loopback Host names are served.");
    // Pages send their forms without a referrer, and a browser then names
    // their origin "null"; page writes are held by their token instead.
    bool page = server_.options.pages && !isApiTarget(req.target());
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && !isLoopbackOrigin(origin->value()) && !(page && origin->value() == "null"))
      return errorAnswer(403, "forbidden_origin", "Requests from non-loopback origins are refused.");
    // Pages take their own form bodies and check them themselves.
    if (req.method() == http::verb::post && !page) {
      auto type = req.find(http::field::content_type);
      if (type == req.end() || !isJsonContentType(type->value()))
        return errorAnswer(415, "unsupported_media_type", "POST bodies must be application/json.");
    }
    return std::nullopt;
  }

  void reply(std::string_view method, std::string_view target, ServiceAnswer answer, bool keepAlive) {
    response_.emplace(static_cast<http::status>(answer.status), 11);
    response_->set(http::field::content_type, "application/json");
    response_->set(http::field::cache_control, "no-store");
    response_->body() = json::writeCompact(json::Value(std::move(answer.body)));
    send(method, target, keepAlive);
  }

  void replyPage(std::string_view method, std::string_view target, PageAnswer answer, bool keepAlive) {
    response_.emplace(static_cast<http::status>(answer.status), 11);
    for (auto& [name, value] : answer.headers) response_->set(name, value);
    response_->body() = std::move(answer.body);
    send(method, target, keepAlive);
  }

  void send(std::string_view method, std::string_view target, bool keepAlive) {
    reading_ = false;
    keepAlive = keepAlive && !server_.stopping;
    logMethod_ = std::string(method);
    logTarget_ = std::string(target);
    response_->keep_alive(keepAlive);
    response_->prepare_payload();
    stream_.expires_after(server_.options.writeTimeout);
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
  bool reading_ = false;  // a request is being read, not yet answered
  bool counted_ = true;
};

void Server::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open() || stopping) return;
      if (!isResourceShortage(ec)) return accept();
      // Out of descriptors: the waiting connection stays queued, and each
      // retry would fail at once; try again when some may have been freed.
      retryTimer.expires_after(std::chrono::milliseconds(100));
      return retryTimer.async_wait([this](beast::error_code waitEc) {
        if (!waitEc && !stopping) accept();
      });
    }
    if (live.load() >= options.maxConnections) {
      // Still full after idle connections had their time: the newcomer is
      // closed unanswered, which a client takes as a service that is not
      // there (and answers from its own store).
      beast::error_code ignored;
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

std::vector<std::shared_ptr<Session>> Server::Impl::openSessions() {
  std::vector<std::shared_ptr<Session>> open;
  std::lock_guard lock(sessionsMu);
  for (auto& weak : sessions)
    if (auto s = weak.lock()) open.push_back(std::move(s));
  return open;
}

void Server::Impl::shutdown() {
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  retryTimer.cancel();
  for (auto& s : openSessions()) s->stopIfIdle();
  closeStragglers(10);
}

// A client halfway through sending a request gets a second to finish it;
// then its connection is closed, so that a stalled client cannot hold up
// the stop.
void Server::Impl::closeStragglers(int ticksLeft) {
  if (live.load() == 0) return;
  if (ticksLeft == 0) {
    for (auto& s : openSessions()) s->stopIfReading();
    return;
  }
  stopTimer.expires_after(std::chrono::milliseconds(100));
  stopTimer.async_wait([this, ticksLeft](beast::error_code ec) {
    if (!ec) closeStragglers(ticksLeft - 1);
  });
}

// Runs the event loop; a fault that escapes a handler (none should) is
// logged and the loop carries on, so that other clients are still served.
void Server::Impl::runGuarded() {
  while (true) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      RequestLog::instance().write(std::string("dace-backend: internal fault: ") + e.what() + "\n");
    } catch (...) {
      RequestLog::instance().write("dace-backend: internal fault\n");
    }
  }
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
  for (unsigned i = 1; i < n; ++i) threads.emplace_back([this] { impl_->runGuarded(); });
  impl_->runGuarded();
  for (auto& t : threads) t.join();
  RequestLog::instance().flush(std::chrono::milliseconds(500));
}

}  // namespace service
