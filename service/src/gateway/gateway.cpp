#include "gateway/gateway.h"

#include "context.h"
#include "util/log.h"

namespace tide::svc::gateway {

Gateway::Gateway(Context& ctx)
    : ctx_(ctx),
      admission_(ctx.settings.max_unidentified_per_address, ctx.settings.max_unidentified) {}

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
  if (!seat) log::line("gateway refused from " + remote + ": too many sockets waiting to identify");
  return open_session(std::move(sock), std::move(req), ctx_, std::move(remote), std::move(seat));
}

}  // namespace tide::svc::gateway
