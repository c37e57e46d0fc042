#pragma once
// Transport-neutral request and answer types: the route code never sees the HTTP library.
#include <boost/json.hpp>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/refusal.h"

namespace tide::svc::http {

struct Request {
  std::string method;                                       // upper case
  std::string path;                                         // without the query
  std::string query;                                        // raw text after "?"
  std::map<std::string, std::string, std::less<>> headers;  // lower-case names
  std::string body;
  std::string remote;  // peer address

  std::string header(std::string_view name) const;
  // First value of a query parameter, percent-decoded ("+" as space).
  std::optional<std::string> query_param(std::string_view name) const;
  std::string bearer() const;  // token of "Authorization: Bearer ..." or empty
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  static Response json(int status, const boost::json::value& v);
  static Response json(const boost::json::value& v) { return json(200, v); }
  static Response no_content() { return Response{204, {}, {}, {}}; }
  static Response error(int status, Reason why);
  static Response html(int status, std::string body);
  static Response redirect(std::string location);
};

// Thrown by handlers; turned into {detail, ...extra} with the status.
using ApiError = Refusal;

// Parses the body as a JSON object; 400 with a clear detail otherwise.
boost::json::object body_object(const Request& r);

// Field readers that answer 400 on a wrong kind. `opt_*` accept a missing key (and null).
std::string req_string(const boost::json::object& o, std::string_view key, std::size_t max_len);
std::optional<std::string> opt_string(const boost::json::object& o, std::string_view key,
                                      std::size_t max_len);
std::optional<bool> opt_bool(const boost::json::object& o, std::string_view key);
std::optional<std::int64_t> opt_int(const boost::json::object& o, std::string_view key);

}  // namespace tide::svc::http
