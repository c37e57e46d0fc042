#pragma once
// What the system offers for virtual network tunnels (Linux; Windows goes through WireGuard's own
// service instead and has no use for these).
#include <filesystem>
#include <optional>
#include <string_view>

namespace tide::platform {

// True when the running kernel has WireGuard: loaded, built in, or available as a module.
bool kernel_has_wireguard();

// True when a network interface of that name exists.
bool network_interface_exists(std::string_view name);

// The full path of an executable program found in the search path or in the system's
// administration folders (/usr/sbin, /sbin), which a user's search path often leaves out.
std::optional<std::filesystem::path> find_system_program(std::string_view name);

}  // namespace tide::platform
