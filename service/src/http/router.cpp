/*
 * Matches requests to handlers by method and path segments, where a "{}" segment captures a
 * parameter. Routes are tried in the order added. The same lookup serves dispatch, the body size
 * limit and the lane choice.
 */
#include "http/router.h"

#include <algorithm>

#include "store/store.h"
#include "util/log.h"
#include "util/refusal.h"

namespace tide::svc::http {

namespace {
// Repeated, leading and trailing slashes are dropped: "/a//b/" gives "a" and "b".
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t j = path.find('/', i);
    const std::size_t end = j == std::string_view::npos ? path.size() : j;
    if (end > i) out.push_back(path.substr(i, end - i));
    i = end;
  }
  return out;
}
}  // namespace

void Router::add(std::string method, std::string pattern, Handler h, Lane lane) {
  Route r{std::move(method), {}, std::move(h), lane};
  for (auto s : split(pattern)) r.segments.emplace_back(s);
  routes_.push_back(std::move(r));
}

// Matches the pattern's segments literally, "{}" included, so it must be called after add with the
// same pattern; each matching route of that method gets the limit.
void Router::allow_body(const std::string& method, const std::string& pattern, std::size_t bytes) {
  const auto segs = split(pattern);
  for (auto& r : routes_)
    if (r.method == method &&
        std::equal(r.segments.begin(), r.segments.end(), segs.begin(), segs.end()))
      r.max_body = bytes;
}

std::size_t Router::body_limit(const Request& req, std::size_t usual) const {
  Params params;
  bool path_known = false;
  const Route* r = find(req, params, path_known);
  // A route's own limit only raises the usual one, never lowers it.
  return r && r->max_body > usual ? r->max_body : usual;
}

std::size_t Router::largest_body(std::size_t usual) const {
  for (const auto& r : routes_) usual = std::max(usual, r.max_body);
  return usual;
}

const Router::Route* Router::find(const Request& req, Params& params, bool& path_known) const {
  const auto segs = split(req.path);
  path_known = false;
  for (const auto& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    // Cleared per route so a partial match leaves no stale captures.
    params.clear();
    bool ok = true;
    for (std::size_t i = 0; i < segs.size() && ok; ++i) {
      if (r.segments[i] == "{}")
        params.emplace_back(segs[i]);
      else
        ok = r.segments[i] == segs[i];
    }
    if (!ok) continue;
    // The path matched, so a method mismatch can still be told apart from an unknown path.
    path_known = true;
    if (r.method == req.method) return &r;
  }
  return nullptr;
}

Lane Router::lane(const Request& req) const {
  Params params;
  bool path_known = false;
  const Route* r = find(req, params, path_known);
  // Unknown paths run on the worker lane.
  return r ? r->lane : Lane::workers;
}

Response Router::dispatch(const Request& req) const {
  Params params;
  bool path_known = false;
  const Route* r = find(req, params, path_known);
  if (!r) {
    // The path exists under another method, so the answer is 405 rather than 404.
    if (path_known) return Response::error(405, reason::method_not_allowed);
    return Response::error(404, reason::not_found);
  }
  try {
    return r->handler(req, params);
  } catch (const ApiError& e) {
    // The error's extra fields go into the body as given, with "detail" set from the message.
    boost::json::object o = e.extra;
    o["detail"] = e.what();
    return Response::json(e.status, o);
  } catch (const StoreError& e) {
    log::line(std::string("store error: ") + e.what());
    return Response::error(500, reason::internal_error);
  } catch (const std::exception& e) {
    log::line(std::string("handler error: ") + e.what());
    return Response::error(500, reason::internal_error);
  }
}

}  // namespace tide::svc::http
