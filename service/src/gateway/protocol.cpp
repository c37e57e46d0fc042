/*
 * Builds the server's outgoing frames. Each JSON object is serialised once into a shared immutable
 * string that any number of connections can send. text_frame_header makes the WebSocket header
 * that goes before such a payload when it is sent as one unmasked text frame.
 */
#include "gateway/protocol.h"

namespace tide::svc::gateway {

using boost::json::object;

namespace {
Frame frame(const object& f) {
  // Serialised once; every connection that sends this frame shares the same string.
  return std::make_shared<const std::string>(boost::json::serialize(f));
}
}  // namespace

// The WebSocket header is 0x81 followed by the length in one of three forms; the mask bit stays
// clear. For example, 300 bytes (0x12C) gives 81 7E 01 2C with size 4.
TextFrameHeader text_frame_header(std::size_t payload_size) {
  TextFrameHeader h;
  h.bytes[0] = 0x81;  // FIN, text
  // Up to 125 fits in the 7-bit length field itself.
  if (payload_size < 126) {
    h.bytes[1] = static_cast<unsigned char>(payload_size);
    h.size = 2;
  } else if (payload_size <= 0xffff) {
    // 126 means a 16-bit big-endian length follows.
    h.bytes[1] = 126;
    h.bytes[2] = static_cast<unsigned char>(payload_size >> 8);
    h.bytes[3] = static_cast<unsigned char>(payload_size);
    h.size = 4;
  } else {
    // 127 means a 64-bit big-endian length follows, most significant byte first.
    h.bytes[1] = 127;
    for (int i = 0; i < 8; ++i)
      h.bytes[2 + i] =
          static_cast<unsigned char>(static_cast<std::uint64_t>(payload_size) >> (8 * (7 - i)));
    h.size = 10;
  }
  return h;
}

Frame dispatch_frame(std::string_view t, const boost::json::value& d) {
  return frame(object{{"op", op::dispatch}, {"t", t}, {"d", d}});
}

Frame hello_frame(std::int64_t heartbeat_interval_ms) {
  return frame(
      object{{"op", op::hello}, {"d", object{{"heartbeat_interval", heartbeat_interval_ms}}}});
}

Frame heartbeat_ack_frame(std::int64_t server_ms) {
  return frame(object{{"op", op::heartbeat_ack}, {"d", object{{"server_ms", server_ms}}}});
}

Frame error_frame(int code, std::string_view message) {
  return frame(object{{"op", op::error}, {"d", object{{"code", code}, {"message", message}}}});
}

}  // namespace tide::svc::gateway
