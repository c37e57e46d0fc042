#pragma once
#include <functional>
#include <string>
#include <vector>

#include "http/types.h"

namespace tide::svc::http {

using Params = std::vector<std::string>;
using Handler = std::function<Response(const Request&, const Params&)>;

// Routes by method and path pattern; "{}" in a pattern matches one non-empty path segment, which
// is handed to the handler in order.
class Router {
 public:
  void add(std::string method, std::string pattern, Handler h);
  // 404 for an unknown path, 405 for a known path with another method; ApiError and store
  // failures become JSON errors.
  Response dispatch(const Request& r) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace tide::svc::http
