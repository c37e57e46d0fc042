#pragma once
// The narrow tunnel dialect the web client writes, and nothing else: a configuration that reaches
// the tunnel service runs with administrator rights, so every line is checked before it does.
#include <optional>
#include <string>
#include <string_view>

namespace tide::wg {

inline constexpr std::string_view kBadTunnelName = "недопустимое имя туннеля";

// 7 to 32 bytes, "ctlan-" first, then ASCII letters, digits, '-' and '_' only.
bool valid_tunnel_name(std::string_view name);

// The first complaint about `conf`, or nullopt when it is accepted.
std::optional<std::string> check_config(std::string_view conf);

}  // namespace tide::wg
