#pragma once
// The bridge's messages on the WebSocket between a page and the host. JSON travels in text frames;
// raw channel bytes travel in binary frames with a 9-byte header (kind 1, channel id and message
// number as little-endian 32-bit integers), never re-encoded.
//
// page → host:  {"t":"invoke","id":N,"cmd":NAME,"args":{...}}
//               {"t":"shell","id":N,"op":"facility:operation","args":{...}}
//               {"t":"emit","event":NAME,"payload":P}
// host → page:  {"t":"result","id":N,"ok":true,"value":V} |
// {"t":"result","id":N,"ok":false,"error":TEXT}
//               {"t":"chan","ch":C,"n":I,"data":V}   (binary frames for bytes)
//               {"t":"end","ch":C,"n":COUNT}
//               {"t":"event","event":NAME,"payload":P}
// A channel travels inside arguments as {"__ctChannel": C}, C being chosen by the page.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tide::shell::loopback {

inline constexpr std::string_view kChannelKey = "__ctChannel";
inline constexpr std::size_t kBinaryHeader = 9;
inline constexpr unsigned char kBinaryChannelMessage = 1;

struct InvokeMessage {
  std::uint64_t id;
  std::string command;
  boost::json::object args;
};
struct ShellMessage {
  std::uint64_t id;
  std::string op;
  boost::json::object args;
};
struct EmitMessage {
  std::string event;
  boost::json::value payload;
};
struct BadMessage {
  std::string reason;
  // The call's id when it could be read, even from a message that did not decode: then the page
  // gets an error answer instead of waiting for ever.
  std::optional<std::uint64_t> id;
};
using PageMessage = std::variant<InvokeMessage, ShellMessage, EmitMessage, BadMessage>;

PageMessage parse_page_message(std::string_view text);

// The "id" of a message's top-level object when it is a non-negative integer, read without
// decoding anything else (so also from a message too deep or too broken to decode); nullopt
// otherwise.
std::optional<std::uint64_t> top_level_id(std::string_view text);

// The page's channel id in a channel reference; nullopt when `v` is not one.
std::optional<std::uint32_t> channel_reference(const boost::json::value& v);

std::string encode_result(std::uint64_t id, bool ok, const boost::json::value& value,
                          std::string_view error);
std::string encode_channel_json(std::uint32_t ch, std::uint32_t n, const boost::json::value& data);
std::string encode_channel_bytes(std::uint32_t ch, std::uint32_t n,
                                 std::span<const std::byte> bytes);
std::string encode_channel_end(std::uint32_t ch, std::uint32_t count);
std::string encode_event(std::string_view event, const boost::json::value& payload);

}  // namespace tide::shell::loopback
