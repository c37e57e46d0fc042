#pragma once
// One gateway connection over WebSocket: hello, identify within the deadline, heartbeats, the
// opcodes, error frames and closes. Identified sessions are attached to the hub, which reaches
// them through the Conn interface; dispatches from the client go to the hub's dispatch table.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>

#include "gateway/admission.h"

namespace tide::svc {
struct Context;
}

namespace tide::svc::gateway {

class Conn;

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Answers the upgrade and runs the session on the socket's executor. Without a seat the socket is
// refused with an error frame and a close, and gets no hello.
std::shared_ptr<Conn> open_session(boost::asio::ip::tcp::socket sock, UpgradeRequest req,
                                   Context& ctx, std::string remote,
                                   std::optional<Admission::Seat> seat);

}  // namespace tide::svc::gateway
