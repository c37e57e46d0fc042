/*
 * Builds the bridge's error texts and reads typed arguments from a call's JSON object for command
 * decoders. An Args wraps one call's object. Its required readers go through value, which throws
 * ArgumentError on a missing key. Its _or_null readers go through present, which treats an absent
 * key and JSON null alike. Every type failure is worded by type_reason through describe.
 * CommandTable maps each name to where the command runs and its decoder; the dispatcher runs that
 * decoder over an Args and only then runs the body it returned.
 */
#include "shell/bridge/command_table.h"

#include <limits>

#include "tide/json.h"

namespace tide::shell {
namespace {

// Scalars are shown with their value and containers only by their kind; for example int64 -7 gives
// "integer `-7`", and a string gives the word string followed by its quoted JSON form.
std::string describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case boost::json::kind::int64:
      return "integer `" + std::to_string(v.get_int64()) + "`";
    case boost::json::kind::uint64:
      return "integer `" + std::to_string(v.get_uint64()) + "`";
    case boost::json::kind::double_:
      return "floating point `" + boost::json::serialize(v) + "`";
    case boost::json::kind::string:
      return "string " + boost::json::serialize(v);
    case boost::json::kind::array:
      return "a sequence";
    case boost::json::kind::object:
      return "a map";
  }
  return "a value";
}

// Returns an error reason, or an empty string when `v` is an unsigned 32-bit integer.
std::string u32_reason(const boost::json::value& v, std::uint32_t& out) {
  // A number that isn't negative may be held as either integer kind, so both are accepted;
  // 4294967295 passes, while 4294967296 gives "invalid value: integer `4294967296`, expected u32".
  if (v.is_uint64()) {
    if (v.get_uint64() > std::numeric_limits<std::uint32_t>::max())
      return "invalid value: " + describe(v) + ", expected u32";
    out = static_cast<std::uint32_t>(v.get_uint64());
    return {};
  }
  // A negative int64 such as -1 is refused here rather than being cast to a large unsigned value.
  if (v.is_int64()) {
    const auto n = v.get_int64();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max())
      return "invalid value: " + describe(v) + ", expected u32";
    out = static_cast<std::uint32_t>(n);
    return {};
  }
  // Doubles, even whole ones like 3.0, and all non-integer kinds give a type error, not a range
  // error.
  return type_reason(v, "u32");
}

}  // namespace

// Example: got 5, expected "a string" gives "invalid type: integer `5`, expected a string".
std::string type_reason(const boost::json::value& got, std::string_view expected) {
  return "invalid type: " + describe(got) + ", expected " + std::string(expected);
}

std::string unknown_command_error(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string missing_key_error(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// Only a non-empty name made of ASCII letters, digits and - / : _ passes, so "app:ready" is
// accepted while an empty name or one with a space or dot is refused.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Args::Args(std::string_view command, const boost::json::object& args, const ChannelResolver* channels)
    : command_(command), args_(args), channels_(channels) {}

// Both an absent key and JSON null give null here, so the _or_null readers return nullopt for
// either.
const boost::json::value* Args::present(std::string_view key) const {
  const boost::json::value* v = args_.if_contains(key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

void Args::fail_invalid(std::string_view key, std::string_view reason) const {
  throw ArgumentError(invalid_argument_error(command_, key, reason));
}

void Args::fail_missing(std::string_view key) const { throw ArgumentError(missing_key_error(command_, key)); }

// Only absence counts as missing: a key holding JSON null is returned, and boolean() on it then
// fails with "invalid type: null, expected a boolean".
const boost::json::value& Args::value(std::string_view key) const {
  const boost::json::value* v = args_.if_contains(key);
  if (!v) fail_missing(key);
  return *v;
}

bool Args::boolean(std::string_view key) const {
  const auto& v = value(key);
  if (!v.is_bool()) fail_invalid(key, type_reason(v, "a boolean"));
  return v.get_bool();
}

std::optional<bool> Args::boolean_or_null(std::string_view key) const {
  const auto* v = present(key);
  if (!v) return std::nullopt;
  if (!v->is_bool()) fail_invalid(key, type_reason(*v, "a boolean"));
  return v->get_bool();
}

std::uint32_t Args::u32(std::string_view key) const {
  const auto& v = value(key);
  std::uint32_t out = 0;
  if (auto reason = u32_reason(v, out); !reason.empty()) fail_invalid(key, reason);
  return out;
}

std::optional<std::uint32_t> Args::u32_or_null(std::string_view key) const {
  const auto* v = present(key);
  if (!v) return std::nullopt;
  std::uint32_t out = 0;
  if (auto reason = u32_reason(*v, out); !reason.empty()) fail_invalid(key, reason);
  return out;
}

std::string Args::string(std::string_view key) const {
  const auto& v = value(key);
  if (!v.is_string()) fail_invalid(key, type_reason(v, "a string"));
  return std::string(v.get_string());
}

std::optional<std::string> Args::string_or_null(std::string_view key) const {
  const auto* v = present(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) fail_invalid(key, type_reason(*v, "a string"));
  return std::string(v->get_string());
}

// If the resolver pointer is null, the function is empty, or the resolver returns null, the
// reference is refused as a type error; a call without channels therefore can't pass a channel
// argument.
ChannelPtr Args::channel(std::string_view key) const {
  const auto& v = value(key);
  ChannelPtr ch = channels_ && *channels_ ? (*channels_)(v) : nullptr;
  if (!ch) fail_invalid(key, type_reason(v, "a channel reference"));
  return ch;
}

// These errors carry no command name. A missing `code` gives "missing field `code`", and a
// negative one gives the u32 reason followed by " at field `code`".
std::uint32_t field_u32(const boost::json::object& record, std::string_view field) {
  const auto* v = record.if_contains(field);
  if (!v) throw ArgumentError("missing field `" + std::string(field) + "`");
  std::uint32_t out = 0;
  if (auto reason = u32_reason(*v, out); !reason.empty())
    throw ArgumentError(reason + " at field `" + std::string(field) + "`");
  return out;
}

std::string field_string(const boost::json::object& record, std::string_view field) {
  const auto* v = record.if_contains(field);
  if (!v) throw ArgumentError("missing field `" + std::string(field) + "`");
  if (!v->is_string()) throw ArgumentError(type_reason(*v, "a string") + " at field `" + std::string(field) + "`");
  return std::string(v->get_string());
}

// emplace leaves the map unchanged on a duplicate name, so the first registration stays and the
// logic_error names the clash.
void CommandTable::add(std::string name, RunOn run_on, CommandDecoder decode) {
  auto [it, inserted] = commands_.emplace(std::move(name), CommandSpec{run_on, std::move(decode)});
  if (!inserted) throw std::logic_error("command registered twice: " + it->first);
}

void CommandTable::add_simple(std::string name, RunOn run_on,
                              std::function<CommandResult(CallContext&)> body) {
  // The decoder ignores its Args and returns a copy of the same body on every call, so any keys
  // sent to such a command are never read.
  add(std::move(name), run_on, [body = std::move(body)](const Args&) -> CommandBody { return body; });
}

// commands_ compares with std::less<>, so a string_view is looked up without building a
// std::string; map nodes don't move when others are added, so the returned pointer stays valid as
// the table grows.
const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

}  // namespace tide::shell
