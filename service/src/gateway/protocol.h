#pragma once
// The gateway's wire vocabulary: opcodes, the codes of error frames and closes, and the frames the
// server sends. A frame is serialised once and shared by every connection that sends it.
#include <array>
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tide::svc::gateway {

using Frame = std::shared_ptr<const std::string>;

namespace op {
inline constexpr std::int64_t dispatch = 0;
inline constexpr std::int64_t heartbeat = 1;
inline constexpr std::int64_t identify = 2;
inline constexpr std::int64_t hello = 10;
inline constexpr std::int64_t heartbeat_ack = 11;
inline constexpr std::int64_t error = 40;
}  // namespace op

// Codes of error frames (op 40); a fatal one is also the close code.
namespace code {
// The connection is refused by policy: too many sockets waiting to identify.
inline constexpr int rejected = 1008;
inline constexpr int token_expired = 4001;
inline constexpr int invalid_token = 4002;
// A dispatch before identify, or no identify within the deadline.
inline constexpr int not_identified = 4003;
inline constexpr int already_identified = 4004;
inline constexpr int session_revoked = 4005;
inline constexpr int invalid_frame = 4006;
inline constexpr int unknown_opcode = 4007;
inline constexpr int too_slow = 4008;
}  // namespace code

// The header a server puts before a text message sent as one unmasked frame.
struct TextFrameHeader {
  std::array<unsigned char, 10> bytes{};
  std::size_t size = 0;
};
TextFrameHeader text_frame_header(std::size_t payload_size);

Frame dispatch_frame(std::string_view t, const boost::json::value& d);
Frame hello_frame(std::int64_t heartbeat_interval_ms);
Frame heartbeat_ack_frame(std::int64_t server_ms);
Frame error_frame(int code, std::string_view message);

}  // namespace tide::svc::gateway
