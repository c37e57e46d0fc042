/*
 * Drives WireGuard for Windows: each command first checks the tunnel name and looks for
 * wireguard.exe through the environment. Install and uninstall write a batch script, plus the
 * configuration for install, into the temporary folder, run the script elevated through
 * PowerShell's Start-Process -Verb RunAs, and map the exit code to an answer. The state command
 * asks `sc query` about the tunnel's service and reads the state word from its output.
 * RemoveOnExit guards delete the temporary files when the command returns, whatever the result.
 */
#include "wg/windows_tunnels.h"

#include <array>

#include "wg/config_check.h"

namespace tide::wg {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr int kCancelled = 1223;      // ERROR_CANCELLED: the UAC prompt was declined
constexpr int kNoSuchService = 1060;  // ERROR_SERVICE_DOES_NOT_EXIST

std::string quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// Only ASCII letters are raised, so the state words below match in any case and other bytes stay
// as they are.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> find_wireguard(const EnvLookup& env) {
  // ProgramFiles is tried before ProgramW6432; an unset or empty variable is skipped and the first
  // existing regular file wins.
  for (const char* var : {"ProgramFiles", "ProgramW6432"}) {
    const auto root = env(var);
    if (!root || root->empty()) continue;
    const auto candidate = std::filesystem::u8path(*root) / "WireGuard" / "wireguard.exe";
    std::error_code ec;
    // The error_code overload turns an unreadable path into false instead of an exception.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::string install_script(std::string_view wireguard, std::string_view name,
                           std::string_view conf_path) {
  std::string s = "@echo off";
  s += kCrLf;
  // A service of the same name is removed first, its output and failure discarded, so installing
  // over an existing tunnel replaces it and a missing service is no error.
  s += quoted(wireguard) + " /uninstalltunnelservice " + std::string(name) + " >nul 2>&1";
  s += kCrLf;
  s += quoted(wireguard) + " /installtunnelservice " + quoted(conf_path);
  s += kCrLf;
  // The script ends with the install step's code, which elevation_command passes back through
  // $p.ExitCode.
  s += "exit /b %errorlevel%";
  s += kCrLf;
  return s;
}

std::string remove_script(std::string_view wireguard, std::string_view name) {
  std::string s = "@echo off";
  s += kCrLf;
  s += quoted(wireguard) + " /uninstalltunnelservice " + std::string(name);
  s += kCrLf;
  s += "exit /b %errorlevel%";
  s += kCrLf;
  return s;
}

// The checks run in the order RUNNING, STOPPED, PENDING, so the first match wins; e.g. "STATE : 4
// RUNNING" gives "running".
std::string state_from_sc(std::string_view output, int exit_code) {
  const std::string up = upper_ascii(output);
  if (contains(up, "RUNNING")) return "running";
  if (contains(up, "STOPPED")) return "stopped";
  // A service on its way up or down is not carrying traffic yet.
  if (contains(up, "PENDING")) return "stopped";
  if (exit_code == kNoSuchService) return "missing";
  // The code may show only in the printed text, e.g. "FAILED 1060: ...", while the exit code
  // differs.
  if (contains(up, "1060")) return "missing";
  return "unknown";
}

std::string elevation_command(std::string_view script) {
  // Inside a single-quoted PowerShell string only the quote itself is special: it is doubled.
  std::string escaped;
  for (char c : script) {
    escaped += c;
    if (c == '\'') escaped += '\'';
  }
  // Any exception from Start-Process, such as a declined prompt, exits with 1223, which
  // elevation_outcome reports as declined. Example of the escaping: C:\T\o'k.cmd becomes
  // 'C:\T\o''k.cmd'.
  return "try { $p = Start-Process -FilePath '" + escaped +
         "' -Verb RunAs -Wait -PassThru -WindowStyle Hidden; exit $p.ExitCode } catch { exit 1223 "
         "}";
}

Outcome elevation_outcome(std::optional<int> exit_code) {
  if (!exit_code) return "не удалось запустить PowerShell: программа не найдена или не запускается";
  if (*exit_code == 0) return std::nullopt;
  if (*exit_code == kCancelled) return std::string(kElevationDeclined);
  // Any other nonzero code, e.g. 1, is reported with its number.
  return "WireGuard вернул код " + std::to_string(*exit_code);
}

Outcome run_elevated(platform::ProcessRunner& runner, std::string_view script) {
  const std::array<std::string, 4> args = {"-NoProfile", "-NonInteractive", "-Command",
                                           elevation_command(script)};
  const auto out = runner.run("powershell", args);
  // A process that did not start becomes nullopt, which elevation_outcome reports as PowerShell
  // not being runnable.
  return elevation_outcome(out ? std::optional<int>(out->exit_code) : std::nullopt);
}

Status WindowsTunnels::status() {
  const auto wireguard = find_wireguard(deps_.env);
  // Windows is always supported here; installed and path only say whether wireguard.exe was found.
  return {true, wireguard.has_value(),
          wireguard ? std::optional<std::string>(path_text(*wireguard)) : std::nullopt};
}

StateAnswer WindowsTunnels::state(std::string_view name) {
  if (!valid_tunnel_name(name)) return Failure{std::string(kBadTunnelName)};
  // The tunnel name was validated above, so it goes into the service name unquoted.
  const std::array<std::string, 2> args = {"query", "WireGuardTunnel$" + std::string(name)};
  const auto out = deps_.runner.run("sc", args);
  if (!out) return Failure{"не удалось запустить sc: программа не найдена или не запускается"};
  // Only stdout is parsed; the exit code settles "missing" when the text names no state.
  return state_from_sc(out->stdout_bytes, out->exit_code);
}

Outcome WindowsTunnels::install(std::string_view name, std::string_view conf) {
  if (!valid_tunnel_name(name)) return std::string(kBadTunnelName);
  // The configuration is checked before any file is written or any prompt shown.
  if (auto complaint = check_config(conf)) return complaint;
  const auto wireguard = find_wireguard(deps_.env);
  if (!wireguard) return std::string(kWireGuardMissing);
  // Both files take the tunnel's name inside the temporary folder, e.g. office.conf and
  // office-setup.cmd for a tunnel named office.
  const auto conf_path = deps_.temp_dir / (std::string(name) + ".conf");
  const auto script_path = deps_.temp_dir / (std::string(name) + "-setup.cmd");
  // Armed before the writes: a half-written file is removed too.
  const RemoveOnExit conf_guard(conf_path);
  if (auto error = write_file(conf_path, conf)) return error;
  // Declared after conf_guard, so it is destroyed first; both files stay until run_elevated has
  // returned, and -Wait keeps PowerShell running until the script ends.
  const RemoveOnExit script_guard(script_path);
  if (auto error = write_file(script_path,
                              install_script(path_text(*wireguard), name, path_text(conf_path))))
    return error;
  return run_elevated(deps_.runner, path_text(script_path));
}

Outcome WindowsTunnels::uninstall(std::string_view name) {
  if (!valid_tunnel_name(name)) return std::string(kBadTunnelName);
  const auto wireguard = find_wireguard(deps_.env);
  if (!wireguard) return std::string(kWireGuardMissing);
  // Uninstall writes only the script; it needs no configuration.
  const auto script_path = deps_.temp_dir / (std::string(name) + "-remove.cmd");
  const RemoveOnExit script_guard(script_path);
  if (auto error = write_file(script_path, remove_script(path_text(*wireguard), name)))
    return error;
  return run_elevated(deps_.runner, path_text(script_path));
}

}  // namespace tide::wg
