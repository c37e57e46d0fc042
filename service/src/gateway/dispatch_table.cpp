/*
 * Builds the table's error texts and implements the payload reader and the dispatch table. Each
 * Payload accessor checks one key of the event's object and, on a bad value, throws a DecodeError
 * whose text names the event. dispatch finds the decoder by name, runs it inside a try block that
 * turns a DecodeError into a returned text, and calls the returned body only after a clean decode.
 * Registering a name twice throws, and names come back in the map's sorted order.
 */
#include "gateway/dispatch_table.h"

namespace tide::svc::gateway {

std::string unknown_event_error(std::string_view t) {
  return "unknown event " + std::string(t);
}

std::string missing_field_error(std::string_view t, std::string_view key) {
  return "event " + std::string(t) + " missing required field " + std::string(key);
}

// With t "E", key "k" and reason "empty" the text reads "invalid field `k` of event E: empty".
std::string invalid_field_error(std::string_view t, std::string_view key, std::string_view reason) {
  return "invalid field `" + std::string(key) + "` of event " + std::string(t) + ": " +
         std::string(reason);
}

void Payload::fail_invalid(std::string_view key, std::string_view reason) const {
  throw DecodeError(invalid_field_error(event_, key, reason));
}

void Payload::fail_missing(std::string_view key) const {
  throw DecodeError(missing_field_error(event_, key));
}

// An absent key and JSON null both give nullopt; any other value must be a string of 1 to max
// bytes, or fail_invalid throws.
std::optional<std::string> Payload::id_or_null(std::string_view key, std::size_t max) const {
  const auto* v = d_.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) fail_invalid(key, "expected a string");
  const auto& s = v->get_string();
  if (s.empty()) fail_invalid(key, "empty");
  if (s.size() > max) fail_invalid(key, "longer than " + std::to_string(max) + " bytes");
  return std::string(s);
}

// Null counts as missing here, so {"k": null} gets the missing-field text, not the invalid one.
std::string Payload::id(std::string_view key, std::size_t max) const {
  auto v = id_or_null(key, max);
  if (!v) fail_missing(key);
  return *v;
}

// Reading through id with a 64-byte cap rejects an empty or over-long value before the list is
// checked. A match returns early, so on a miss `listed` holds every allowed word: allowed {a, b}
// and value c give "expected one of a, b".
std::string Payload::word(std::string_view key,
                          std::initializer_list<std::string_view> allowed) const {
  auto v = id(key, 64);
  std::string listed;
  for (auto w : allowed) {
    if (v == w) return v;
    listed += (listed.empty() ? "" : ", ") + std::string(w);
  }
  // fail_invalid is [[noreturn]], which lets control reach the end of this non-void function
  // without a return.
  fail_invalid(key, "expected one of " + listed);
}

bool Payload::flag(std::string_view key) const {
  const auto* v = d_.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

// Unlike id, a JSON null is returned as present; only an absent key throws.
const boost::json::value& Payload::value(std::string_view key) const {
  const auto* v = d_.if_contains(key);
  if (!v) fail_missing(key);
  return *v;
}

void DispatchTable::add(std::string name, EventDecoder decode) {
  // emplace would keep the first decoder and silently drop the second, so the duplicate is turned
  // into an exception.
  if (events_.count(name)) throw std::logic_error("event registered twice: " + name);
  events_.emplace(std::move(name), std::move(decode));
}

std::optional<std::string> DispatchTable::dispatch(const Caller& caller, std::string_view t,
                                                   const boost::json::object& d) const {
  // The map's std::less<> comparator lets the string_view look up without building a std::string.
  auto it = events_.find(t);
  if (it == events_.end()) return unknown_event_error(t);
  EventBody body;
  try {
    // The Payload refers to t and d and ends with this statement, so a body should capture copies
    // of what it reads.
    body = it->second(Payload(t, d));
  } catch (const DecodeError& e) {
    return std::string(e.what());
  }
  // The body runs outside the try, so a DecodeError thrown while it runs propagates to the caller
  // instead of becoming a returned text.
  body(caller);
  return std::nullopt;
}

std::vector<std::string> DispatchTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, decode] : events_) out.push_back(name);
  return out;
}

}  // namespace tide::svc::gateway
