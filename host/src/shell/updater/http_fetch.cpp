#include "shell/updater/http_fetch.h"

#include <boost/asio/ip/address.hpp>

#include "shell/updater/http_transport.h"
#include "tide/text.h"

namespace tide::shell::updater {
namespace {

// A name or literal address of this machine; "127.0.0.1.example.org" is not one.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(host, ec);
  return !ec && addr.is_loopback();
}

}  // namespace

std::variant<Url, std::string> parse_url(std::string_view url, bool allow_loopback_http) {
  Url u;
  const std::string lower = text::to_lower_ascii(url.substr(0, 8));
  if (lower.starts_with("https://")) {
    url.remove_prefix(8);
  } else if (lower.starts_with("http://")) {
    u.tls = false;
    url.remove_prefix(7);
  } else {
    return std::string("only https addresses are allowed");
  }
  const auto slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? "/" : url.substr(slash);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (rest.starts_with('?'))
    u.target = "/" + std::string(rest);
  else
    u.target = std::string(rest);
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return std::string("the address names no plain host");
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::string("the address is malformed");
    u.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':')
      return std::string("the address is malformed");
    if (!authority.empty()) u.port = std::string(authority.substr(1));
  } else {
    const auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
  }
  if (u.host.empty() || u.target.find_first_of(" \r\n") != std::string::npos)
    return std::string("the address is malformed");
  if (u.port.empty()) u.port = u.tls ? "443" : "80";
  if (u.port.find_first_not_of("0123456789") != std::string::npos || u.port.size() > 5 ||
      std::stoul(u.port) == 0 || std::stoul(u.port) > 65535)
    return std::string("the address has an invalid port");
  u.host = text::to_lower_ascii(u.host);
  if (!u.tls && !(allow_loopback_http && is_loopback_host(u.host)))
    return std::string("only https addresses are allowed");
  return u;
}

std::variant<int, FetchError> fetch(std::string_view url, const FetchOptions& options,
                                    const FetchSink& sink) {
  auto parsed = parse_url(url, options.allow_loopback_http);
  if (auto* e = std::get_if<std::string>(&parsed)) return FetchError{*e};
  Url current = std::get<Url>(parsed);
  for (int hop = 0; hop <= 5; ++hop) {
    auto step = detail::fetch_once(current, options, sink);
    if (auto* e = std::get_if<FetchError>(&step)) return *e;
    const auto& s = std::get<detail::Step>(step);
    if (!s.redirect) return s.status;
    std::string next = *s.redirect;
    if (next.starts_with('/') && !next.starts_with("//")) {
      next = std::string(current.tls ? "https://" : "http://") + current.host + ":" + current.port +
             next;
    }
    auto to = parse_url(next, options.allow_loopback_http);
    if (auto* e = std::get_if<std::string>(&to)) return FetchError{"redirected: " + *e};
    if (current.tls && !std::get<Url>(to).tls)
      return FetchError{"refused a redirect from https to http"};
    current = std::get<Url>(to);
  }
  return FetchError{"too many redirects"};
}

std::variant<std::pair<int, std::string>, FetchError> fetch_text(std::string_view url,
                                                                 const FetchOptions& options) {
  std::string body;
  FetchSink sink;
  sink.chunk = [&body](std::span<const char> c) {
    body.append(c.data(), c.size());
    return true;
  };
  auto r = fetch(url, options, sink);
  if (auto* e = std::get_if<FetchError>(&r)) return *e;
  return std::pair<int, std::string>{std::get<int>(r), std::move(body)};
}

}  // namespace tide::shell::updater
