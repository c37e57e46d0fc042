/*
 * Reads and writes the bridge's messages. `parse_page_message` decodes a page's text frame into
 * one of the message kinds. When the decoder rejects the text, it falls back on `top_level_id` to
 * recover a call id so the page can still be answered. The encode functions build the host's
 * answers, channel data, channel ends and events as JSON text. Binary channel frames get their
 * header from `put_u32`.
 */
#include "shell/loopback/protocol.h"

#include <boost/json/parse.hpp>
#include <cstdint>
#include <cstring>

#include "tide/json.h"

namespace tide::shell::loopback {
namespace {

// A negative or non-integer id counts as no id.
std::optional<std::uint64_t> get_id(const boost::json::object& o) {
  const auto* v = o.if_contains("id");
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

// Little-endian order: 0x01020304 is written as the bytes 04 03 02 01.
void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

// Values of other keys are skipped by counting brackets outside strings. Keys are compared as raw
// text, so an escaped spelling of "id" is not recognised.
std::optional<std::uint64_t> top_level_id(std::string_view text) {
  // A scan that keeps no stack: nesting only counts, so no depth can exhaust anything.
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
  };
  // Past a string whose opening quote is at i; false when it does not end.
  const auto skip_string = [&] {
    for (++i; i < text.size(); ++i) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (text[i] == '\\')
        ++i;
      else if (text[i] == '"')
        return ++i, true;
    }
    return false;
  };
  skip_space();
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    skip_space();
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const std::size_t key_at = i;
    if (!skip_string()) return std::nullopt;
    const auto key = text.substr(key_at, i - key_at);
    skip_space();
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    skip_space();
    const std::size_t value_at = i;
    std::size_t depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        if (!skip_string()) return std::nullopt;
        continue;
      }
      // A value ends at a comma or closing brace that is not nested inside it.
      if (depth == 0 && (c == ',' || c == '}')) break;
      if (c == '{' || c == '[') ++depth;
      // A ']' at depth zero closes nothing opened in this value.
      if ((c == '}' || c == ']') && depth-- == 0) return std::nullopt;
      ++i;
    }
    if (key == "\"id\"") {
      auto value = text.substr(value_at, i - value_at);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t' ||
                                value.back() == '\n' || value.back() == '\r'))
        value.remove_suffix(1);
      // At most 20 digits, the length of the largest 64-bit value, and no leading zero: "0"
      // passes, "007" fails. Signs, fractions and exponents fail the digit check below.
      if (value.empty() || value.size() > 20 || (value.size() > 1 && value[0] == '0'))
        return std::nullopt;
      std::uint64_t id = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Overflow guard: 1844674407370955161 followed by 5 still fits (the maximum), followed by
        // 6 it does not.
        if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
        id = id * 10 + digit;
      }
      return id;
    }
    // Reaching the end of the object or the text without finding "id" means there is none.
    if (i >= text.size() || text[i] == '}') return std::nullopt;
    ++i;  // the comma
  }
}

PageMessage parse_page_message(std::string_view text) {
  boost::system::error_code ec;
  auto parsed = boost::json::parse(text, ec);
  if (ec) {
    // Nesting is bounded by the decoder; a call that goes deeper is still answered.
    const bool deep = ec == boost::json::error::too_deep;
    // The id is read from the raw text, because the decoder gave up.
    return BadMessage{deep ? "message nested too deeply" : "not JSON", top_level_id(text)};
  }
  if (!parsed.is_object()) return BadMessage{"not a JSON object", std::nullopt};
  auto& o = parsed.get_object();
  const auto id = get_id(o);
  const auto t = json::get_string(o, "t");
  // The id is kept, so that a call missing its type still gets an error answer.
  if (!t) return BadMessage{"no message type", id};
  if (*t == "emit") {
    const auto event = json::get_string(o, "event");
    // Emits are never answered, so no id is reported for them.
    if (!event) return BadMessage{"emit without event name", std::nullopt};
    const auto* payload = o.if_contains("payload");
    return EmitMessage{std::string(*event), payload ? *payload : boost::json::value(nullptr)};
  }
  if (!id) return BadMessage{"call without id", std::nullopt};
  boost::json::object args;
  if (const auto* a = o.if_contains("args")) {
    // A null `args` counts as an empty object.
    if (!a->is_object() && !a->is_null()) return BadMessage{"arguments are not an object", id};
    if (a->is_object()) args = a->get_object();
  }
  if (*t == "invoke") {
    const auto cmd = json::get_string(o, "cmd");
    if (!cmd) return BadMessage{"invoke without command", id};
    return InvokeMessage{*id, std::string(*cmd), std::move(args)};
  }
  if (*t == "shell") {
    const auto op = json::get_string(o, "op");
    if (!op) return BadMessage{"shell call without operation", id};
    return ShellMessage{*id, std::string(*op), std::move(args)};
  }
  return BadMessage{"unknown message type", id};
}

std::optional<std::uint32_t> channel_reference(const boost::json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  const auto* c = o.if_contains(kChannelKey);
  // A reference is an object holding only this key, with a value from 1 to 2^32-1:
  // {"__ctChannel":3} gives 3, while {"__ctChannel":3,"x":1} or 0 gives nullopt.
  if (!c || o.size() != 1) return std::nullopt;
  if (c->is_uint64() && c->get_uint64() >= 1 && c->get_uint64() <= 0xffffffffu)
    return static_cast<std::uint32_t>(c->get_uint64());
  if (c->is_int64() && c->get_int64() >= 1 && c->get_int64() <= 0xffffffffll)
    return static_cast<std::uint32_t>(c->get_int64());
  return std::nullopt;
}

std::string encode_result(std::uint64_t id, bool ok, const boost::json::value& value,
                          std::string_view error) {
  boost::json::object o{{"t", "result"}, {"id", id}, {"ok", ok}};
  if (ok)
    o["value"] = value;
  else
    o["error"] = error;
  return json::to_string(o);
}

std::string encode_channel_json(std::uint32_t ch, std::uint32_t n, const boost::json::value& data) {
  return json::to_string(boost::json::object{{"t", "chan"}, {"ch", ch}, {"n", n}, {"data", data}});
}

std::string encode_channel_bytes(std::uint32_t ch, std::uint32_t n,
                                 std::span<const std::byte> bytes) {
  // Byte 0 holds the kind, bytes 1–4 the channel and bytes 5–8 the message number; the bytes
  // follow unchanged.
  std::string out(kBinaryHeader + bytes.size(), '\0');
  out[0] = static_cast<char>(kBinaryChannelMessage);
  put_u32(out, 1, ch);
  put_u32(out, 5, n);
  // Empty spans skip the copy, so their data pointer is never passed to memcpy.
  if (!bytes.empty()) std::memcpy(out.data() + kBinaryHeader, bytes.data(), bytes.size());
  return out;
}

std::string encode_channel_end(std::uint32_t ch, std::uint32_t count) {
  return json::to_string(boost::json::object{{"t", "end"}, {"ch", ch}, {"n", count}});
}

std::string encode_event(std::string_view event, const boost::json::value& payload) {
  return json::to_string(
      boost::json::object{{"t", "event"}, {"event", event}, {"payload", payload}});
}

}  // namespace tide::shell::loopback
