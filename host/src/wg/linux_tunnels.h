#pragma once
// Tunnels on Linux through wireguard-tools: `wg-quick up` on a configuration kept in a folder only
// this user can read, run through `pkexec` unless we already are root. A tunnel is its network
// interface: present means running, absent means missing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"
#include "wg/tunnels.h"

namespace tide::wg {

inline constexpr std::string_view kToolsMissing = "wireguard-tools не установлены";
inline constexpr std::string_view kKernelUnsupported =
    "WireGuard не поддерживается ядром этой системы";

// Network interface names are at most 15 bytes, so longer tunnel names cannot exist here.
bool valid_linux_tunnel_name(std::string_view name);

std::string shell_quote(std::string_view s);
std::string linux_install_script(std::string_view wg_quick, std::string_view name,
                                 std::string_view conf_path);
std::string linux_remove_script(std::string_view name);

struct CommandLine {
  std::string program;
  std::vector<std::string> args;
};
// How a script runs with administrator rights: directly as root, else through pkexec.
CommandLine elevated_command_line(bool as_root, std::string_view script);
// The answer for the elevated run's exit code; nullopt `exit_code` when it could not be started.
Outcome linux_elevation_outcome(std::optional<int> exit_code, bool as_root);

// Creates `dir` (and its parents) and leaves it readable by this user only.
Outcome prepare_private_dir(const std::filesystem::path& dir);

struct LinuxTunnelDeps {
  platform::ProcessRunner& runner;
  std::function<std::optional<std::filesystem::path>(std::string_view)> find_program;
  std::function<bool()> kernel_has_wireguard;
  std::function<bool(std::string_view)> interface_exists;
  // Writes a file only this user can read; an error text on failure.
  std::function<Outcome(const std::filesystem::path&, std::string_view)> write_private;
  std::filesystem::path private_dir;
  bool as_root = false;
};

class LinuxTunnels final : public Tunnels {
 public:
  explicit LinuxTunnels(LinuxTunnelDeps deps) : deps_(std::move(deps)) {}
  Status status() override;
  StateAnswer state(std::string_view name) override;
  Outcome install(std::string_view name, std::string_view conf) override;
  Outcome uninstall(std::string_view name) override;

 private:
  // The path of wg-quick, or the reason tunnels cannot run here.
  std::variant<std::filesystem::path, Failure> usable_tools();
  Outcome run_script(const std::filesystem::path& script_path, std::string_view script);

  LinuxTunnelDeps deps_;
};

}  // namespace tide::wg
