#pragma once
// A page of the loopback front end as the tests and benchmarks see it: HTTP requests and a bridge
// WebSocket, over plain blocking sockets.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tide::testing {

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string set_cookie;
  std::string location;
  std::string content_type;
};

inline HttpAnswer http_get(const std::string& connect_host, std::uint16_t port,
                           const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address(connect_host), port});
  http::request<http::empty_body> req{http::verb::get, target, 11};
  for (const auto& [k, v] : headers) req.set(k, v);
  http::write(s, req);
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res);
  return {static_cast<int>(res.result_int()), res.body(), std::string(res[http::field::set_cookie]),
          std::string(res[http::field::location]), std::string(res[http::field::content_type])};
}

// The secret a served page was given, as its marker script holds it; empty when none.
inline std::string secret_given(const std::string& page) {
  const std::string start = "let t=\"";
  const auto at = page.find(start);
  if (at == std::string::npos) return {};
  const auto from = at + start.size();
  return page.substr(from, page.find('"', from) - from);
}

class PageSocket {
 public:
  using Ws = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  // Opens the bridge of window `label`, with the secret in the bridge's address.
  PageSocket(std::uint16_t port, const std::string& secret, const std::string& label,
             std::optional<std::string> origin = std::nullopt)
      : ws_(io_) {
    ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws_.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string org = origin.value_or("http://" + host);
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [org](boost::beast::websocket::request_type& r) {
          r.set(boost::beast::http::field::origin, org);
        }));
    ws_.handshake(host, "/__bridge/" + secret + "?label=" + label);
  }

  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }

  struct Frame {
    bool binary;
    std::string data;
  };
  Frame read() {
    buf_.clear();
    ws_.read(buf_);
    return {ws_.got_binary(), boost::beast::buffers_to_string(buf_.data())};
  }
  Ws& ws() { return ws_; }

 private:
  boost::asio::io_context io_;
  Ws ws_;
  boost::beast::flat_buffer buf_;
};

}  // namespace tide::testing
