/*
 * Thin helpers over Boost.JSON: compact serialization, parsing that reports failure as an empty
 * optional instead of an error code, readable kind names for messages, and typed object lookups.
 * Those lookups return empty when the key is missing or holds another type.
 */
#include "tide/json.h"

namespace tide::json {

std::string to_string(const value& v) { return boost::json::serialize(v); }

std::optional<value> parse(std::string_view text) {
  boost::system::error_code ec;
  value v = boost::json::parse(text, ec);
  // Any parse error yields nullopt, including text left over after a complete value.
  if (ec) return std::nullopt;
  return v;
}

std::string_view kind_name(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "a boolean";
    // Both integer kinds share one name, so messages show no signed/unsigned split.
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "an integer";
    case boost::json::kind::double_:
      return "a floating point number";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::array:
      return "an array";
    case boost::json::kind::object:
      return "an object";
  }
  return "a value";
}

const value* find(const object& o, std::string_view key) { return o.if_contains(key); }

std::optional<std::string_view> get_string(const object& o, std::string_view key) {
  const value* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  // The view points into the object's own string storage and is valid only while o is alive and
  // unchanged.
  return std::string_view(v->get_string());
}

std::optional<bool> get_bool(const object& o, std::string_view key) {
  const value* v = o.if_contains(key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

std::optional<std::int64_t> get_int(const object& o, std::string_view key) {
  const value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // An unsigned value is accepted only up to INT64_MAX. Larger ones give nullopt, and so do
  // doubles, even 1.0.
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->get_uint64());
  return std::nullopt;
}

}  // namespace tide::json
