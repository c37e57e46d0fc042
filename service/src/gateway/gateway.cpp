#include "gateway/gateway.h"

#include <boost/asio/post.hpp>

#include "context.h"
#include "gateway/hub.h"
#include "util/log.h"

namespace tide::svc::gateway {

Gateway::Gateway(Context& ctx, boost::asio::io_context& io)
    : ctx_(ctx),
      io_(io),
      admission_(ctx.settings.max_unidentified_per_address, ctx.settings.max_unidentified) {
  // A fan-out from a route's thread reaches the network thread in one hand-over; on that thread
  // each session takes its frame at once.
  ctx.hub.set_delivery(
      Delivery{[&io] { return io.get_executor().running_in_this_thread(); },
               [&io](std::function<void()> f) { boost::asio::post(io, std::move(f)); }});
}

std::string address_key(const boost::asio::ip::address& a) {
  if (a.is_v6()) {
    const auto v6 = a.to_v6();
    if (v6.is_v4_mapped())
      return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    // One machine easily holds a whole /64.
    auto bytes = v6.to_bytes();
    for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
  }
  return a.to_string();
}

std::shared_ptr<Conn> Gateway::accept(boost::asio::ip::tcp::socket sock, UpgradeRequest req,
                                      std::string remote) {
  boost::system::error_code ec;
  const auto ep = sock.remote_endpoint(ec);
  auto seat = admission_.take(ec ? std::string("?") : address_key(ep.address()));
  // The session runs on the network thread's executor rather than a strand of its own: one
  // thread runs every socket, and a batch of frames can then be handed to all sessions at once.
  const auto protocol = ep.protocol();
  const auto handle = sock.release(ec);
  if (ec) return nullptr;
  boost::asio::ip::tcp::socket plain(io_, protocol, handle);
  if (!seat) log::line("gateway refused from " + remote + ": too many sockets waiting to identify");
  return open_session(std::move(plain), std::move(req), ctx_, std::move(remote), std::move(seat));
}

}  // namespace tide::svc::gateway
