// The loopback HTTP client: only plain-HTTP URLs on this machine are ever
// contacted.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/url.h"
#include "core/operation.h"

namespace core {

struct UrlCheck {
  std::string url;    // normalised URL ("" when the setting is off or refused)
  std::string error;  // refusal message ("" when accepted)
};

// True for the hosts 127.0.0.1 and localhost (any case) and the IPv6
// literal [::1]; percent-encoded forms of them count.
bool isLoopbackHost(const url::HttpUrl& u);

// Accepts only http URLs whose host is 127.0.0.1, localhost or [::1].
UrlCheck validateLoopbackBaseURL(std::string_view text);
// The backend base URL: KELP_BACKEND_URL when set, else derived from docLibURL.
UrlCheck resolveBackendBaseURL(const std::string& docLibURL);
// Probes the desktop backend's guide endpoint (1.5 s).
bool isKelpDesktopRunning(const std::string& docLibURL);

struct LoopbackAnswer {
  int status = 0;
  std::optional<json::Object> body;  // nothing for a JSON null body
  std::string error;                 // non-empty: no usable answer
};

inline constexpr std::chrono::milliseconds kProbeTimeout{1500};
inline constexpr std::chrono::milliseconds kReadTimeout{3500};
inline constexpr std::chrono::milliseconds kWriteTimeout{5000};

// The two base URLs of the desktop backend, from the environment.
struct Endpoints {
  std::string docLibURL;   // KELP_DOC_LIB_URL, normalised ("" when unset)
  std::string backendURL;  // KELP_BACKEND_URL, else derived from docLibURL
};

// The endpoints, or the refusal ("unsafe_doc_lib_url", "unsafe_backend_url",
// exit 2) when a setting is not a loopback http URL.
std::expected<Endpoints, Answer> endpointsFromEnvironment();

// One request; the time-out bounds the whole exchange.
LoopbackAnswer requestLoopbackJSON(const std::string& url, const std::string& method,
                                   const json::Value* body, std::chrono::milliseconds timeout);

// "?k=v&..." in form encoding, empty values dropped, sorted by key.
std::string buildQuery(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace core
