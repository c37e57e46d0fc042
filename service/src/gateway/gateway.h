#pragma once
// The gateway as the network side sees it: it hands every WebSocket upgrade of `/gateway` over
// and the gateway does the rest (admission of sockets that have not identified, the protocol).
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "gateway/admission.h"
#include "gateway/session.h"

namespace tide::svc::gateway {

class Gateway {
 public:
  // `io` is the context whose one thread runs every gateway socket.
  Gateway(Context& ctx, boost::asio::io_context& io);
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Takes the connection over; the returned handle is the session (mostly for benchmarks).
  std::shared_ptr<Conn> accept(boost::asio::ip::tcp::socket sock, UpgradeRequest req,
                               std::string remote);
  // Sockets that hold a seat right now (open, not identified).
  std::size_t waiting() const { return admission_.held(); }

 private:
  Context& ctx_;
  boost::asio::io_context& io_;
  Admission admission_;
};

// The key sockets are counted under: the address, or the /64 network for IPv6.
std::string address_key(const boost::asio::ip::address& a);

}  // namespace tide::svc::gateway
