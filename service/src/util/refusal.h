#pragma once
// A request the service's rules turn down: the status to answer and the text the caller reads.
// The domain folders throw it; the HTTP layer answers it like its own errors, so rule code never
// needs the transport.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tide::svc {

struct Refusal : std::runtime_error {
  Refusal(int s, std::string detail) : std::runtime_error(std::move(detail)), status(s) {}
  int status;
};

// A user has made as many of a thing as one user may ("серверов", 100).
inline Refusal over_quota(std::string_view things, int limit) {
  return Refusal(
      403, "Достигнут предел: " + std::string(things) + " не больше " + std::to_string(limit));
}

}  // namespace tide::svc
