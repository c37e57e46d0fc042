#pragma once
// The benchmarks' baseline: a WebSocket server on loopback with nothing behind it but the session
// each benchmark gives it. Its sockets and frames are set as the loopback server sets them (no
// delay, a large send buffer, whole messages in one frame), so that only the bridge differs.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace tide::bench {

class BareSocketServer {
 public:
  using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
  // Runs one accepted connection until it throws (the client went).
  using Session = std::function<boost::asio::awaitable<void>(Socket&)>;

  explicit BareSocketServer(Session session)
      : session_(std::move(session)),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    boost::asio::co_spawn(io_, accept(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~BareSocketServer() {
    io_.stop();
    thread_.join();
  }
  BareSocketServer(const BareSocketServer&) = delete;
  BareSocketServer& operator=(const BareSocketServer&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::awaitable<void> accept() {
    namespace asio = boost::asio;
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      socket.set_option(asio::ip::tcp::no_delay(true));
      socket.set_option(asio::socket_base::send_buffer_size(4 * 1024 * 1024));
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
    Socket ws(std::move(socket));
    ws.auto_fragment(false);
    ws.read_message_max(64 * 1024 * 1024);
    try {
      co_await ws.async_accept(boost::asio::use_awaitable);
      co_await session_(ws);
    } catch (const std::exception&) {
      // The client went: its session ends with it.
    }
  }

  Session session_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace tide::bench
