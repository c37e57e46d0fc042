#pragma once
// One GET exchange of the updater's fetch: the request, a redirect's location or the body into the
// sink. One implementation per system: Beast with OpenSSL on Linux, WinHTTP (the system's own TLS
// and certificate store) on Windows. Redirects are followed above this, by one policy for both.
#include <optional>
#include <string>
#include <variant>

#include "shell/updater/http_fetch.h"

namespace tide::shell::updater::detail {

struct Step {
  std::optional<std::string> redirect;  // Location of a 3xx answer
  int status = 0;
};

std::variant<Step, FetchError> fetch_once(const Url& url, const FetchOptions& options,
                                          const FetchSink& sink);

}  // namespace tide::shell::updater::detail
