#pragma once
// Who may talk to the loopback front end: only pages that the program itself opened. Every request
// must name our exact host and port (no DNS rebinding) and come from our origin when it says where
// it comes from (no other page on the machine). The program's files are no secret (anyone on the
// machine can read the executable that holds them); what is guarded is the bridge, whose address
// holds the per-launch secret. A page is given the secret only on a load whose address presents a
// key (`?k=`): a one-time key that the program handed to that window alone, or the secret itself.
// The secret never travels as a cookie: browsers send a host's cookies to every port of it, so any
// other server on 127.0.0.1 would receive it. The page keeps it in session storage instead, which
// belongs to one origin, port included.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tide::shell::loopback {

struct RequestFacts {
  std::string_view host;                   // the Host header
  std::optional<std::string_view> origin;  // the Origin header, when sent
  std::string_view target;                 // path and query
};

enum class Access {
  allowed,
  allowed_by_key,  // the address carried a good key: the page may be given the secret
  forbidden,
};

// `consume_once` accepts (and uses up) a one-time key: the addresses handed to the browser carry
// those, so that a key seen by anyone else is worth nothing once used.
Access check_access(const RequestFacts& request, std::uint16_t port, std::string_view secret,
                    const std::function<bool(std::string_view key)>& consume_once = {});

// The bridge's path for a secret, and whether a (decoded) request path is the bridge of ours.
inline constexpr std::string_view kBridgePath = "/__bridge/";
std::string bridge_path(std::string_view secret);
bool is_bridge_path(std::string_view path, std::string_view secret);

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
