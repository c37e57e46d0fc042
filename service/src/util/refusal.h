#pragma once
// A request the service turns down: the status to answer, the text the caller reads and any further
// fields of the answer (a `code`, a `retry_after` ...). The domain folders and the routes throw the
// same type, so rule code never needs the transport.
#include <boost/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tide::svc {

struct Refusal : std::runtime_error {
  Refusal(int s, std::string detail, boost::json::object more = {})
      : std::runtime_error(std::move(detail)), status(s), extra(std::move(more)) {}
  int status;
  boost::json::object extra;
};

// A user has made as many of a thing as one user may ("серверов", 100).
inline Refusal over_quota(std::string_view things, int limit) {
  return Refusal(
      403, "Достигнут предел: " + std::string(things) + " не больше " + std::to_string(limit));
}

}  // namespace tide::svc
