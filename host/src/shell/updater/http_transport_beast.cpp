// The updater's GET exchange on Linux: Beast over plain TCP or OpenSSL, the certificate checked
// against the system's trusted roots and the host name.
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "shell/updater/http_transport.h"

namespace tide::shell::updater::detail {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Stream is the plain tcp_stream or the TLS stream over it, while tcp_layer is the tcp_stream
// underneath either way. Its timer is re-armed before each write and read, so the timeout limits
// each step and not the whole transfer.
template <class Stream>
std::variant<Step, FetchError> exchange(Stream& stream, beast::tcp_stream& tcp_layer,
                                        const Url& url, const FetchOptions& o,
                                        const FetchSink& sink) {
  http::request<http::empty_body> req{http::verb::get, url.target, 11};
  req.set(http::field::host, url.host);
  req.set(http::field::user_agent, "CorvinTide-Updater");
  req.set(http::field::accept, "*/*");
  // Caller headers come after the defaults and replace any with the same name.
  for (const auto& [k, v] : o.headers) req.set(k, v);
  beast::error_code ec;
  tcp_layer.expires_after(o.timeout);
  http::write(stream, req, ec);
  if (ec) return FetchError{"cannot send the request: " + ec.message()};

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Beast's built-in body limit is switched off; BodyIntake applies max_bytes instead.
  parser.body_limit(boost::none);
  tcp_layer.expires_after(o.timeout);
  http::read_header(stream, buffer, parser, ec);
  if (ec) return FetchError{"no answer: " + ec.message()};
  const int status = static_cast<int>(parser.get().result_int());
  // A 3xx answer returns its Location without reading the body; fetch decides whether to follow
  // it.
  if (status >= 300 && status < 400) {
    auto loc = parser.get()[http::field::location];
    if (loc.empty()) return FetchError{"a redirect without a location", status};
    return Step{std::string(loc), status};
  }
  if (status < 200 || status >= 300)
    return FetchError{"the server answered " + std::to_string(status), status};

  // BodyIntake keeps the size limit, the announced length and the sink for this one answer. start,
  // then take for each piece, then finish must be called in that order.
  BodyIntake intake(o, sink, status);
  std::optional<std::uint64_t> length;
  // Without Content-Length, as with chunked or close-delimited answers, length stays empty and
  // finish checks no total.
  if (auto n = parser.content_length()) length = *n;
  if (auto e = intake.start(length)) return *e;
  // The 64 KiB piece is lent to the parser on each pass. The bytes it filled are piece.size()
  // minus the size it leaves over.
  std::vector<char> piece(1 << 16);
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    tcp_layer.expires_after(o.timeout);
    http::read(stream, buffer, parser, ec);
    // need_buffer only reports that the piece is full, so it is cleared, the piece is passed on
    // and the loop lends it again.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return FetchError{"the download broke off: " + ec.message(), status};
    const std::size_t got = piece.size() - parser.get().body().size;
    // Passes that parse only chunk framing yield no bytes and skip take.
    if (got == 0) continue;
    if (auto e = intake.take(std::span<const char>(piece.data(), got))) return *e;
  }
  return intake.finish();
}

}  // namespace

// Each call makes its own io_context and connection, and no redirect is followed here.
std::variant<Step, FetchError> fetch_once(const Url& url, const FetchOptions& o,
                                          const FetchSink& sink) {
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  beast::error_code ec;
  const auto endpoints = resolver.resolve(url.host, url.port, ec);
  if (ec) return FetchError{"cannot resolve " + url.host + ": " + ec.message()};
  if (!url.tls) {
    beast::tcp_stream stream(io);
    stream.expires_after(o.timeout);
    stream.connect(endpoints, ec);
    if (ec) return FetchError{"cannot connect to " + url.host + ": " + ec.message()};
    stream.socket().set_option(tcp::no_delay(true), ec);
    auto r = exchange(stream, stream, url, o, sink);
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    return r;
  }
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  // Trust roots come from OpenSSL's default locations. With verify_peer, the handshake fails on a
  // chain that leads to none of them.
  ctx.set_default_verify_paths(ec);
  if (ec) return FetchError{"no trusted certificates: " + ec.message()};
  ctx.set_verify_mode(boost::asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
  // The host name for server name indication must be set before the handshake.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
    return FetchError{"cannot name the server for TLS"};
  // The certificate must name the host we asked for.
  SSL_set1_host(stream.native_handle(), url.host.c_str());
  // The timer on the lowest layer is armed separately for connect and for the handshake.
  auto& layer = beast::get_lowest_layer(stream);
  layer.expires_after(o.timeout);
  layer.connect(endpoints, ec);
  if (ec) return FetchError{"cannot connect to " + url.host + ": " + ec.message()};
  layer.socket().set_option(tcp::no_delay(true), ec);
  layer.expires_after(o.timeout);
  stream.handshake(boost::asio::ssl::stream_base::client, ec);
  if (ec) return FetchError{"TLS with " + url.host + " failed: " + ec.message()};
  auto r = exchange(stream, layer, url, o, sink);
  stream.shutdown(ec);
  return r;
}

}  // namespace tide::shell::updater::detail
