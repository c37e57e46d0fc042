#pragma once
// Dispatches from clients (op 0) by event name. Each event is registered with a decoder that reads
// the whole payload and returns the body to run, so no body ever acts on a partly read payload;
// a payload that does not decode gets one of the table's error texts and runs nothing.
#include <boost/json.hpp>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tide::svc::gateway {

class Conn;

// Who sent the dispatch: an identified connection.
struct Caller {
  Conn* conn;
  std::string user_id;
};

// Raised by the payload reader with the table's error text.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Payload {
 public:
  Payload(std::string_view event, const boost::json::object& d) : event_(event), d_(d) {}

  // A non-empty string of at most `max` bytes (ids, room names, kinds).
  std::string id(std::string_view key, std::size_t max = 128) const;
  // The same, or nullopt when the key is absent or null.
  std::optional<std::string> id_or_null(std::string_view key, std::size_t max = 128) const;
  // One of the given words.
  std::string word(std::string_view key, std::initializer_list<std::string_view> allowed) const;
  // true only for JSON true: absent, null or anything else reads as false.
  bool flag(std::string_view key) const;
  // Any value, JSON null included, that must be present.
  const boost::json::value& value(std::string_view key) const;

  [[noreturn]] void fail_invalid(std::string_view key, std::string_view reason) const;
  [[noreturn]] void fail_missing(std::string_view key) const;

 private:
  std::string_view event_;
  const boost::json::object& d_;
};

using EventBody = std::function<void(const Caller&)>;
using EventDecoder = std::function<EventBody(const Payload&)>;

class DispatchTable {
 public:
  // Registering one name twice is a programming error (throws).
  void add(std::string name, EventDecoder decode);
  // Decodes and runs; the error text when the event is unknown or its payload does not decode.
  std::optional<std::string> dispatch(const Caller& caller, std::string_view t,
                                      const boost::json::object& d) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, EventDecoder, std::less<>> events_;
};

// The table's error texts.
std::string unknown_event_error(std::string_view t);
std::string missing_field_error(std::string_view t, std::string_view key);
std::string invalid_field_error(std::string_view t, std::string_view key, std::string_view reason);

}  // namespace tide::svc::gateway
