#pragma once
// A request the service turns down: the status to answer, the reason (its code and its text with
// the parts filled in) and any further fields of the answer (a `retry_after` ...). The domain
// folders and the routes throw the same type, so rule code never needs the transport.
#include <boost/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/reasons.h"

namespace tide::svc {

// A reason with the parts its text leaves open.
struct Said {
  Said(Reason r) : reason(r) {}  // NOLINT: a plain reason is a complete one
  Said(Reason r, std::vector<std::string> a) : reason(r), args(std::move(a)) {}
  Reason reason;
  std::vector<std::string> args;

  // The text with "{n}" replaced by the n-th part.
  std::string text() const;
};

// The reason with its parts: numbers are written in decimal.
template <class... A>
Said with(Reason r, const A&... parts) {
  auto one = [](const auto& p) -> std::string {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(p)>>)
      return std::to_string(p);
    else
      return std::string(p);
  };
  return Said(r, {one(parts)...});
}

struct Refusal : std::runtime_error {
  Refusal(int s, const Said& said, boost::json::object more = {});
  int status;
  std::string_view code;
  // The fields of the answer besides `detail`: `code`, `args` when the text has parts, and `more`.
  boost::json::object extra;
};

// A user has made as many of a thing as one user may ("серверов", 100).
inline Refusal over_quota(std::string_view things, int limit) {
  return Refusal(403, with(reason::quota_reached, things, limit));
}

}  // namespace tide::svc
