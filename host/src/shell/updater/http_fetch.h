#pragma once
// Plain GET requests for the updater: the manifest and the installer. HTTPS everywhere; plain HTTP
// only to a loopback address and only when the caller allows it (tests and local deployments that
// ask for it explicitly), so a production build never falls back to an unprotected channel.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tide::shell::updater {

struct Url {
  bool tls = true;
  std::string host;
  std::string port;
  std::string target;  // path and query
};

// Parses an absolute http(s) URL; an error text otherwise. Plain http passes only when
// `allow_loopback_http` is set and the host is a loopback name or address.
std::variant<Url, std::string> parse_url(std::string_view url, bool allow_loopback_http);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FetchOptions {
  Headers headers;
  std::chrono::milliseconds timeout{30000};  // per connection step and per read
  std::uint64_t max_bytes = 1u << 20;
  bool allow_loopback_http = false;
};

struct FetchSink {
  // The answer's length when it names one; called once, before any body bytes.
  std::function<void(std::optional<std::uint64_t> length)> started;
  // Each piece of the body as it arrives; returning false stops the download.
  std::function<bool(std::span<const char> chunk)> chunk;
};

struct FetchError {
  std::string message;
  int status = 0;  // the HTTP status when the server answered
};

// Fetches `url`, following up to five redirects (never from https to http); the body goes to the
// sink. 204 answers succeed with no body. Returns the final status or the error.
std::variant<int, FetchError> fetch(std::string_view url, const FetchOptions& options,
                                    const FetchSink& sink);

// The whole body as text (the manifest).
std::variant<std::pair<int, std::string>, FetchError> fetch_text(std::string_view url,
                                                                 const FetchOptions& options);

}  // namespace tide::shell::updater
