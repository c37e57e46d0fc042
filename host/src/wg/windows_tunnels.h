#pragma once
// Tunnels as services of WireGuard for Windows. The host never talks to the driver: wireguard.exe
// installs and removes a tunnel from a batch script that runs elevated, and `sc` reports its state.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_runner.h"
#include "wg/tunnels.h"

namespace tide::wg {

inline constexpr std::string_view kWireGuardMissing = "WireGuard для Windows не установлен";
inline constexpr std::string_view kElevationDeclined = "Запрос прав администратора отклонён";

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// wireguard.exe under %ProgramFiles%\WireGuard, then under %ProgramW6432%\WireGuard.
std::optional<std::filesystem::path> find_wireguard(const EnvLookup& env);

std::string install_script(std::string_view wireguard, std::string_view name,
                           std::string_view conf_path);
std::string remove_script(std::string_view wireguard, std::string_view name);

// The state word from what `sc query` printed and its exit code.
std::string state_from_sc(std::string_view output, int exit_code);

// The PowerShell command that runs `script` through a UAC prompt and exits with its code.
std::string elevation_command(std::string_view script);
// What the launcher answers for PowerShell's exit code; nullopt `exit_code` when it did not start.
Outcome elevation_outcome(std::optional<int> exit_code);
// Runs `script` elevated through PowerShell.
Outcome run_elevated(platform::ProcessRunner& runner, std::string_view script);

struct WindowsTunnelDeps {
  platform::ProcessRunner& runner;
  EnvLookup env;
  std::filesystem::path temp_dir;
};

class WindowsTunnels final : public Tunnels {
 public:
  explicit WindowsTunnels(WindowsTunnelDeps deps) : deps_(std::move(deps)) {}
  Status status() override;
  StateAnswer state(std::string_view name) override;
  Outcome install(std::string_view name, std::string_view conf) override;
  Outcome uninstall(std::string_view name) override;

 private:
  WindowsTunnelDeps deps_;
};

}  // namespace tide::wg
