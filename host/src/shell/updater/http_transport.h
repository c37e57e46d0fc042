#pragma once
// One GET exchange of the updater's fetch: the request, a redirect's location or the body into the
// sink. One implementation per system: Beast with OpenSSL on Linux, WinHTTP (the system's own TLS
// and certificate store) on Windows. Redirects are followed above this, by one policy for both.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "shell/updater/http_fetch.h"

namespace tide::shell::updater::detail {

struct Step {
  std::optional<std::string> redirect;  // Location of a 3xx answer
  int status = 0;
};

// The rules every transport applies to a successful answer's body: the size limit, the announced
// length, the sink's pieces and its cancel.
class BodyIntake {
 public:
  BodyIntake(const FetchOptions& options, const FetchSink& sink, int status)
      : options_(options), sink_(sink), status_(status) {}
  // Before any body byte: the announced length, when the answer names one.
  std::optional<FetchError> start(std::optional<std::uint64_t> length) {
    length_ = length;
    if (length && *length > options_.max_bytes) return too_large();
    if (sink_.started) sink_.started(length);
    return std::nullopt;
  }
  std::optional<FetchError> take(std::span<const char> piece) {
    received_ += piece.size();
    if (received_ > options_.max_bytes) return too_large();
    if (sink_.chunk && !sink_.chunk(piece)) return FetchError{"cancelled", status_};
    return std::nullopt;
  }
  // After the last byte: the step, or the error when less arrived than announced.
  std::variant<Step, FetchError> finish() const {
    if (length_ && received_ != *length_) return FetchError{"the download is incomplete", status_};
    return Step{std::nullopt, status_};
  }

 private:
  FetchError too_large() const { return FetchError{"the answer is larger than allowed", status_}; }

  const FetchOptions& options_;
  const FetchSink& sink_;
  int status_;
  std::optional<std::uint64_t> length_;
  std::uint64_t received_ = 0;
};

std::variant<Step, FetchError> fetch_once(const Url& url, const FetchOptions& options,
                                          const FetchSink& sink);

}  // namespace tide::shell::updater::detail
