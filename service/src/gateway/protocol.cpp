#include "gateway/protocol.h"

namespace tide::svc::gateway {

using boost::json::object;

namespace {
Frame frame(const object& f) {
  return std::make_shared<const std::string>(boost::json::serialize(f));
}
}  // namespace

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
