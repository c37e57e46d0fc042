/*
 * Downloads one resource by HTTP/1.1 GET with Boost.Beast, follows redirects itself and hands the
 * body to a caller's sink. fetch parses the address with parse_url and then calls fetch_once once
 * per hop. fetch_once resolves the host and connects, over plain TCP or, outside Windows, over
 * OpenSSL TLS with checks on the peer and the host name. It then runs exchange, which sends the
 * request, reads the header, and either returns the redirect's Location or streams the body in 64
 * KiB pieces under the size limit. fetch resolves absolute-path locations against the current URL,
 * refuses https-to-http, and stops after six requests; fetch_text gathers the body into a string.
 */
#include "shell/updater/http_fetch.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#ifndef _WIN32
#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#endif

#include "tide/text.h"

namespace tide::shell::updater {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// A name or literal address of this machine; "127.0.0.1.example.org" is not one.
bool is_loopback_host(const std::string& host) {
  // Only the exact lowercase name matches here, but parse_url lowercases the host before calling,
  // so "LOCALHOST" passes too. Other names are never resolved, so a name that points at loopback
  // does not count.
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(host, ec);
  return !ec && addr.is_loopback();
}

// Outcome of one request: either a 2xx answer whose body already went to the sink, with no
// redirect, or a 3xx with the Location to try next.
struct Step {
  std::optional<std::string> redirect;  // Location of a 3xx answer
  int status = 0;
};

// Stream is either the tcp_stream itself or an ssl_stream over it. tcp_layer is always the
// tcp_stream underneath, because only it carries the timer that expires_after arms.
template <class Stream>
std::variant<Step, FetchError> exchange(Stream& stream, beast::tcp_stream& tcp_layer,
                                        const Url& url, const FetchOptions& o,
                                        const FetchSink& sink) {
  // 11 is Beast's encoding of HTTP/1.1, which requires the Host field set on the next line.
  http::request<http::empty_body> req{http::verb::get, url.target, 11};
  req.set(http::field::host, url.host);
  req.set(http::field::user_agent, "CorvinTide-Updater");
  req.set(http::field::accept, "*/*");
  // Caller headers are set after the defaults, so a caller entry with the same name replaces Host,
  // User-Agent or Accept. Among the caller's own entries, the last one with a given name wins.
  for (const auto& [k, v] : o.headers) req.set(k, v);
  beast::error_code ec;
  // The timer is re-armed before each blocking step, so the timeout bounds each step and not the
  // whole download; a large file may take far longer in total.
  tcp_layer.expires_after(o.timeout);
  http::write(stream, req, ec);
  if (ec) return FetchError{"cannot send the request: " + ec.message()};

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Beast's own default body limit is lifted so the parser does not fail first; max_bytes, counted
  // in the loop below, is the only size rule.
  parser.body_limit(boost::none);
  tcp_layer.expires_after(o.timeout);
  // Only the header is read here, so the status and Content-Length can be judged before any body
  // byte is taken. Bytes read beyond the header stay in buffer for the body reads.
  http::read_header(stream, buffer, parser, ec);
  if (ec) return FetchError{"no answer: " + ec.message()};
  const int status = static_cast<int>(parser.get().result_int());
  // A 3xx answer ends the exchange without reading its body; fetch_once closes the connection
  // right after.
  if (status >= 300 && status < 400) {
    auto loc = parser.get()[http::field::location];
    if (loc.empty()) return FetchError{"a redirect without a location", status};
    return Step{std::string(loc), status};
  }
  // All other statuses are errors that carry the code, e.g. 404 gives "the server answered 404"
  // with status 404.
  if (status < 200 || status >= 300)
    return FetchError{"the server answered " + std::to_string(status), status};

  std::optional<std::uint64_t> length;
  // content_length is empty for chunked or close-delimited answers. In that case length stays
  // unset and only the running count limits the size.
  if (auto n = parser.content_length()) length = *n;
  // An announced length above the limit is refused before any body byte is read and before started
  // is called. For example, 2 MiB announced against the default 1 MiB fails here.
  if (length && *length > o.max_bytes)
    return FetchError{"the answer is larger than allowed", status};
  if (sink.started) sink.started(length);
  std::uint64_t received = 0;
  // One 64 KiB buffer is reused on every pass. The parser lowers body().size by what it writes, so
  // piece.size() minus the remaining size is the byte count of the pass.
  std::vector<char> piece(1 << 16);
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    tcp_layer.expires_after(o.timeout);
    http::read(stream, buffer, parser, ec);
    // need_buffer only means the piece is full, not a failure. Clearing it lets the filled piece
    // be handed on, and the loop then lends the buffer again.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return FetchError{"the download broke off: " + ec.message(), status};
    const std::size_t got = piece.size() - parser.get().body().size;
    // A pass can parse only framing, such as chunk headers, and yield no body bytes; nothing is
    // counted or sent to the sink then.
    if (got == 0) continue;
    received += got;
    // The running count enforces the limit even when no length was announced. The piece that
    // crosses the limit never reaches the sink.
    if (received > o.max_bytes) return FetchError{"the answer is larger than allowed", status};
    // A sink that returns false stops the download at once; the pieces it took before remain
    // delivered.
    if (sink.chunk && !sink.chunk(std::span<const char>(piece.data(), got)))
      return FetchError{"cancelled", status};
  }
  // With an announced length the count must match exactly. Without one, whatever arrived before
  // the parser finished is accepted.
  if (length && received != *length) return FetchError{"the download is incomplete", status};
  return Step{std::nullopt, status};
}

// Each hop gets a fresh io_context, resolver and connection, so nothing is reused across
// redirects. Errors raised before the server answers carry status 0.
std::variant<Step, FetchError> fetch_once(const Url& url, const FetchOptions& o,
                                          const FetchSink& sink) {
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  beast::error_code ec;
  // Resolving can yield several endpoints; connect tries them in turn, all within the single timer
  // armed before it.
  const auto endpoints = resolver.resolve(url.host, url.port, ec);
  if (ec) return FetchError{"cannot resolve " + url.host + ": " + ec.message()};
  if (!url.tls) {
    beast::tcp_stream stream(io);
    stream.expires_after(o.timeout);
    stream.connect(endpoints, ec);
    if (ec) return FetchError{"cannot connect to " + url.host + ": " + ec.message()};
    // The error from this option is not checked, and later calls overwrite ec. Turning off Nagle's
    // delay sends the small request at once.
    stream.socket().set_option(tcp::no_delay(true), ec);
    // The plain stream serves both as the stream and as its own timed layer.
    auto r = exchange(stream, stream, url, o, sink);
    // The shutdown error is dropped, and the exchange's result is returned unchanged.
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    return r;
  }
#ifdef _WIN32
  // On Windows builds this function has no TLS path, so only loopback http addresses can succeed
  // through it.
  return FetchError{"HTTPS is not available in this build"};
#else
  // A new client context is built per hop. set_default_verify_paths loads OpenSSL's default
  // trusted roots, and verify_peer makes the handshake fail on a chain that cannot be verified.
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  ctx.set_default_verify_paths(ec);
  if (ec) return FetchError{"no trusted certificates: " + ec.message()};
  ctx.set_verify_mode(boost::asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
  // Server name indication has to be set before the handshake, so that a server with several names
  // presents the certificate for this host.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
    return FetchError{"cannot name the server for TLS"};
  // The certificate must name the host we asked for.
  SSL_set1_host(stream.native_handle(), url.host.c_str());
  // The lowest layer is the tcp_stream under TLS. Its timer bounds connect and handshake here, and
  // every read and write inside exchange.
  auto& layer = beast::get_lowest_layer(stream);
  layer.expires_after(o.timeout);
  layer.connect(endpoints, ec);
  if (ec) return FetchError{"cannot connect to " + url.host + ": " + ec.message()};
  layer.socket().set_option(tcp::no_delay(true), ec);
  layer.expires_after(o.timeout);
  // The handshake runs after connect and before any HTTP bytes; this is where the chain and the
  // host name set above are checked.
  stream.handshake(boost::asio::ssl::stream_base::client, ec);
  if (ec) return FetchError{"TLS with " + url.host + " failed: " + ec.message()};
  auto r = exchange(stream, layer, url, o, sink);
  // TLS shutdown sends close_notify; its error is discarded and the result stands.
  stream.shutdown(ec);
  return r;
#endif
}

}  // namespace

// Splits scheme, authority and target by hand. The host ends up lowercased, while the target keeps
// its case.
std::variant<Url, std::string> parse_url(std::string_view url, bool allow_loopback_http) {
  Url u;
  const std::string lower = text::to_lower_ascii(url.substr(0, 8));
  if (lower.starts_with("https://")) {
    url.remove_prefix(8);
  } else if (lower.starts_with("http://")) {
    // For https, tls keeps true from the Url default.
    u.tls = false;
    url.remove_prefix(7);
  } else {
    return std::string("only https addresses are allowed");
  }
  const auto slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? "/" : url.substr(slash);
  // The fragment is never sent, so it is cut from the target.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // A query right after the authority gets a leading slash, e.g. "?a=1" becomes "/?a=1".
  if (rest.starts_with('?'))
    u.target = "/" + std::string(rest);
  else
    u.target = std::string(rest);
  // Authorities that carry user information ('@') are refused outright rather than stripped.
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return std::string("the address names no plain host");
  // Bracketed IPv6: the host is the text inside the brackets, and only ":port" may follow. For
  // example, "[::1]:8080" gives host "::1" and port "8080".
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::string("the address is malformed");
    u.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':')
      return std::string("the address is malformed");
    // A bare trailing colon leaves port empty, which then takes the scheme's default.
    if (!authority.empty()) u.port = std::string(authority.substr(1));
  } else {
    // The split is at the last colon, e.g. "host:8443" gives host "host" and port "8443".
    const auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
  }
  // A space, CR or LF in the target would break the request line, so such addresses are refused.
  if (u.host.empty() || u.target.find_first_of(" \r\n") != std::string::npos)
    return std::string("the address is malformed");
  // The default port follows the scheme: 443 for https, 80 for http.
  if (u.port.empty()) u.port = u.tls ? "443" : "80";
  // Digits only and at most five of them are checked before stoul, so stoul cannot throw. 0 and
  // values above 65535 fail; "70000", for example, has five digits but fails the range.
  if (u.port.find_first_not_of("0123456789") != std::string::npos || u.port.size() > 5 ||
      std::stoul(u.port) == 0 || std::stoul(u.port) > 65535)
    return std::string("the address has an invalid port");
  // Lowercasing before the loopback test lets "LOCALHOST" match there.
  u.host = text::to_lower_ascii(u.host);
  // The loopback rule applies only to plain http; https passes for any host.
  if (!u.tls && !(allow_loopback_http && is_loopback_host(u.host)))
    return std::string("only https addresses are allowed");
  return u;
}

std::variant<int, FetchError> fetch(std::string_view url, const FetchOptions& options,
                                    const FetchSink& sink) {
  auto parsed = parse_url(url, options.allow_loopback_http);
  if (auto* e = std::get_if<std::string>(&parsed)) return FetchError{*e};
  // current is replaced after each redirect and is the base for absolute-path locations.
  Url current = std::get<Url>(parsed);
  // hop runs from 0 to 5, giving six requests. Five redirects are followed, and a sixth redirect
  // ends in "too many redirects".
  for (int hop = 0; hop <= 5; ++hop) {
    auto step = fetch_once(current, options, sink);
    if (auto* e = std::get_if<FetchError>(&step)) return *e;
    const auto& s = std::get<Step>(step);
    // A final answer returns its status; a 204 arrives here with no chunk calls made.
    if (!s.redirect) return s.status;
    std::string next = *s.redirect;
    if (next.starts_with('/') && !next.starts_with("//")) {
      next = std::string(current.tls ? "https://" : "http://") + current.host + ":" + current.port +
             next;
    }
    // Each redirect target goes through parse_url again, so the loopback-only rule for http holds
    // on every hop.
    auto to = parse_url(next, options.allow_loopback_http);
    if (auto* e = std::get_if<std::string>(&to)) return FetchError{"redirected: " + *e};
    // The downgrade is refused even toward an allowed loopback host; http to https is accepted.
    if (current.tls && !std::get<Url>(to).tls)
      return FetchError{"refused a redirect from https to http"};
    current = std::get<Url>(to);
  }
  return FetchError{"too many redirects"};
}

// Sets no started callback; the announced length is still checked against the limit and for
// completeness inside the exchange.
std::variant<std::pair<int, std::string>, FetchError> fetch_text(std::string_view url,
                                                                 const FetchOptions& options) {
  std::string body;
  FetchSink sink;
  // This lambda never cancels. The body is bounded by options.max_bytes, which is checked before
  // each chunk reaches it.
  sink.chunk = [&body](std::span<const char> c) {
    body.append(c.data(), c.size());
    return true;
  };
  // On any error the partial body is dropped with the string.
  auto r = fetch(url, options, sink);
  if (auto* e = std::get_if<FetchError>(&r)) return *e;
  return std::pair<int, std::string>{std::get<int>(r), std::move(body)};
}

}  // namespace tide::shell::updater
