#pragma once
#include <functional>
#include <string>
#include <vector>

#include "http/types.h"

namespace tide::svc::http {

using Params = std::vector<std::string>;
using Handler = std::function<Response(const Request&, const Params&)>;

// Where a route runs: on the request workers, or on the bounded password-hashing pool, so that a
// flood of sign-ups cannot hold the workers every other route needs.
enum class Lane { workers, hashing };

// Routes by method and path pattern; "{}" in a pattern matches one non-empty path segment, which
// is handed to the handler in order.
class Router {
 public:
  void add(std::string method, std::string pattern, Handler h, Lane lane = Lane::workers);
  // Lets the route take bodies up to `bytes` instead of the service's usual limit (uploads).
  void allow_body(const std::string& method, const std::string& pattern, std::size_t bytes);
  // The lane of the route that would answer the request (workers when none does).
  Lane lane(const Request& r) const;
  // The largest body the route that would answer the request takes; `usual` unless it allows
  // more.
  std::size_t body_limit(const Request& r, std::size_t usual) const;
  // The largest body any route takes (at least `usual`).
  std::size_t largest_body(std::size_t usual) const;
  // 404 for an unknown path, 405 for a known path with another method; ApiError and store
  // failures become JSON errors.
  Response dispatch(const Request& r) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
    Lane lane;
    std::size_t max_body = 0;  // 0: the service's usual limit
  };
  // The route for the method and path, its parameters filled in; nullptr when none matches.
  const Route* find(const Request& r, Params& params, bool& path_known) const;
  std::vector<Route> routes_;
};

}  // namespace tide::svc::http
