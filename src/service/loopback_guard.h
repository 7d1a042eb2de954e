// The checks that keep the service a private loopback service: which
// addresses it may listen on, and which Host and Origin headers it accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

struct ListenAddress {
  std::string host;  // "127.0.0.1" or "::1"
  unsigned short port = 0;
};

// Parses "HOST:PORT" where HOST is 127.0.0.1, localhost or [::1] (localhost
// means 127.0.0.1). Any other host, or a malformed port, gives nothing.
std::optional<ListenAddress> parseListenAddress(std::string_view text);

// True when a Host header names this machine: 127.0.0.1, localhost or
// [::1], with or without a port. A page served by another name that
// resolves to 127.0.0.1 (DNS rebinding) carries that name and is refused.
bool isLoopbackHost(std::string_view hostHeader);

// True when an Origin header is an http or https origin on a loopback host.
// "null" and every other origin are foreign.
bool isLoopbackOrigin(std::string_view origin);

// True when a Content-Type header is application/json (parameters allowed).
bool isJsonContentType(std::string_view contentType);

}  // namespace service
