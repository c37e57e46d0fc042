#pragma once
// Boost.JSON is the one JSON library of the project; these are the few helpers both programs share.
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tide::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Compact JSON, UTF-8 as is (non-ASCII is not escaped).
std::string to_string(const value& v);

// Parses a whole text as JSON; nullopt on any syntax error or trailing garbage.
std::optional<value> parse(std::string_view text);

// Name of a JSON value's kind as users read it in error texts ("a string", "a boolean", ...).
std::string_view kind_name(const value& v);

const value* find(const object& o, std::string_view key);
std::optional<std::string_view> get_string(const object& o, std::string_view key);
std::optional<bool> get_bool(const object& o, std::string_view key);
std::optional<std::int64_t> get_int(const object& o, std::string_view key);

}  // namespace tide::json
