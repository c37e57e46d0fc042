#pragma once
// Who may talk to the loopback front end: only pages that the program itself opened. A request must
// name our exact host and port (no DNS rebinding), come from our origin when it says where it comes
// from (no other page on the machine), and carry the per-launch secret, either in the address of
// the first page load (`?k=`) or in the cookie that load sets.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tide::shell::loopback {

struct RequestFacts {
  std::string_view host;                   // the Host header
  std::optional<std::string_view> origin;  // the Origin header, when sent
  std::string_view cookie;                 // the Cookie header, possibly empty
  std::string_view target;                 // path and query
};

enum class Access {
  allowed,
  allowed_by_key,  // the address carried the secret: set the cookie and send the page on without it
  forbidden,
};

// `consume_once` accepts (and uses up) a one-time key: the addresses handed to the browser carry
// those, so that a key read off the browser's command line by anyone else is worth nothing once
// used.
Access check_access(const RequestFacts& request, std::uint16_t port, std::string_view secret,
                    const std::function<bool(std::string_view key)>& consume_once = {});

std::string cookie_name(std::uint16_t port);
std::string set_cookie_header(std::uint16_t port, std::string_view secret);

// The value of one query key in a target, percent-decoded; nullopt when absent or malformed.
std::optional<std::string> query_value(std::string_view target, std::string_view key);
// The target without the given query key.
std::string without_query_key(std::string_view target, std::string_view key);
// The path part, percent-decoded; nullopt when malformed.
std::optional<std::string> target_path(std::string_view target);

// A fresh random secret (hex).
std::string make_secret();
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tide::shell::loopback
