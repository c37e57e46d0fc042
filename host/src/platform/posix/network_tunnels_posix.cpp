/*
 * Answers from the filesystem whether the running kernel offers WireGuard, whether a network
 * interface of some name exists, and where an executable program lives; a path that cannot be
 * examined counts as absent rather than throwing.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/network_tunnels.h"

namespace tide::platform {
namespace {

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

bool builtin_module_listed(const std::filesystem::path& list) {
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line))
    if (line.ends_with("/wireguard.ko")) return true;
  return false;
}

}  // namespace

bool kernel_has_wireguard() {
  if (path_exists("/sys/module/wireguard")) return true;
  utsname u{};
  if (::uname(&u) != 0) return false;
  // The running kernel's modules live under /lib/modules, in the folder named by its uname
  // release.
  const std::filesystem::path modules = std::filesystem::path("/lib/modules") / u.release;
  const auto dir = modules / "kernel" / "drivers" / "net" / "wireguard";
  for (const char* file :
       {"wireguard.ko", "wireguard.ko.xz", "wireguard.ko.zst", "wireguard.ko.gz"})
    if (path_exists(dir / file)) return true;
  return builtin_module_listed(modules / "modules.builtin");
}

bool network_interface_exists(std::string_view name) {
  // Rejecting '/', '.' and '..' keeps the lookup to one entry directly inside /sys/class/net.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return false;
  return path_exists(std::filesystem::path("/sys/class/net") / std::string(name));
}

std::optional<std::filesystem::path> find_system_program(std::string_view name) {
  std::vector<std::string> dirs;
  if (const auto path = get_env("PATH")) {
    std::string_view rest = *path;
    while (true) {
      const auto colon = rest.find(':');
      // Empty entries, as in "a::b" or a trailing colon, are skipped; PATH folders are searched
      // before the fixed system ones appended below.
      if (!rest.substr(0, colon).empty()) dirs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* d :
       {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    dirs.emplace_back(d);
  for (const auto& d : dirs) {
    // Only absolute folders: a relative entry would make the answer depend on where we run.
    if (d.empty() || d.front() != '/') continue;
    const auto candidate = std::filesystem::path(d) / std::string(name);
    std::error_code ec;
    // A match must be a regular file that this process may execute.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace tide::platform
