/*
 * Implements the request and answer helpers: lookups of headers and query parameters on Request,
 * factories that fill a Response's status, body, content type and headers, and readers that take a
 * JSON object from the body and pull typed fields out of it. The readers raise ApiError with
 * status 400 and a reason naming the field, so handlers can call them one after another and let
 * the first bad field end the request.
 */
#include "http/types.h"

#include "tide/json.h"
#include "tide/text.h"

namespace tide::svc::http {

std::string Request::header(std::string_view name) const {
  // Header names are matched exactly, so callers must pass the lower-case form; a missing header
  // gives an empty string.
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  std::string_view q = query;
  // Pairs are scanned in order and the first whose decoded key matches wins: for "a=1&a=2" the
  // answer is "1". A pair whose key fails to decode is skipped; a matching key with no "=" answers
  // an empty string, and a matching value that fails to decode answers nullopt without looking
  // further.
  while (!q.empty()) {
    const auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    const auto eq = pair.find('=');
    auto key = tide::text::percent_decode(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return std::string();
    auto v = tide::text::percent_decode(pair.substr(eq + 1), true);
    if (!v) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::string Request::bearer() const {
  const std::string h = header("authorization");
  // The size check requires at least one character after "bearer "; the scheme matches in any case
  // and the token is trimmed.
  if (h.size() > 7 && tide::text::starts_with_icase(h, "bearer "))
    return std::string(tide::text::trim(std::string_view(h).substr(7)));
  return {};
}

Response Response::json(int status, const boost::json::value& v) {
  return Response{status, boost::json::serialize(v), "application/json", {}};
}

Response Response::error(int status, Reason why) {
  return json(status, boost::json::object{{"detail", why.text}, {"code", why.code}});
}

Response Response::html(int status, std::string body) {
  Response r{status, std::move(body), "text/html; charset=utf-8", {}};
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Response Response::redirect(std::string location) {
  // A redirect carries no body and no content type, only the Location and no-store headers.
  Response r{302, {}, {}, {}};
  r.headers.emplace_back("Location", std::move(location));
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

boost::json::object body_object(const Request& r) {
  // An empty body counts as an empty object, so every optional field then reads as absent.
  if (r.body.empty()) return {};
  auto v = tide::json::parse(r.body);
  if (!v) throw ApiError(400, reason::body_not_json);
  if (!v->is_object()) throw ApiError(400, reason::body_not_object);
  return std::move(v->as_object());
}

std::string req_string(const boost::json::object& o, std::string_view key, std::size_t max_len) {
  auto v = opt_string(o, key, max_len);
  if (!v) throw ApiError(400, with(reason::field_required, key));
  return *v;
}

std::optional<std::string> opt_string(const boost::json::object& o, std::string_view key,
                                      std::size_t max_len) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw ApiError(400, with(reason::field_not_string, key));
  if (v->get_string().size() > max_len) throw ApiError(400, with(reason::field_too_long, key));
  return std::string(v->get_string());
}

std::optional<bool> opt_bool(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_bool()) throw ApiError(400, with(reason::field_not_bool, key));
  return v->get_bool();
}

std::optional<std::int64_t> opt_int(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // Unsigned values up to INT64_MAX are accepted; a whole-valued double such as 3.0 becomes 3 when
  // it lies within about ±9e18, while 3.5 or a string falls through to 400.
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->get_uint64());
  if (v->is_double()) {
    const double d = v->get_double();
    if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d < 9e18 && d > -9e18)
      return static_cast<std::int64_t>(d);
  }
  throw ApiError(400, with(reason::field_not_integer, key));
}

}  // namespace tide::svc::http
