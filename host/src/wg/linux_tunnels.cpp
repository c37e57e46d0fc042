/*
 * Carries out tunnel changes on Linux by writing a shell script and running it with administrator
 * rights through pkexec, or directly through /bin/sh when already root. install validates the name
 * and configuration, checks for kernel support and wg-quick, and prepares a private folder. It
 * then writes the configuration and a setup script there and runs the script. uninstall runs a
 * removal script only when the interface exists. Every written file is guarded by RemoveOnExit,
 * and linux_elevation_outcome turns the exit code into an Outcome.
 */
#include "wg/linux_tunnels.h"

#include <system_error>

#include "wg/config_check.h"
#include "wg/windows_tunnels.h"

namespace tide::wg {
namespace {

// Linux limits interface names to 15 characters, so longer names that pass valid_tunnel_name are
// refused here.
constexpr std::size_t kMaxInterfaceName = 15;
// pkexec's answers when the user dismissed the prompt or is not allowed to act as administrator.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// pkexec hands the script a minimal environment; name the folders the tools live in ourselves.
constexpr std::string_view kScriptHead =
    "#!/bin/sh\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n";

}  // namespace

bool valid_linux_tunnel_name(std::string_view name) {
  return valid_tunnel_name(name) && name.size() <= kMaxInterfaceName;
}

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Each single quote closes the quoting, adds an escaped quote and reopens it, so a'b becomes
    // 'a'\''b'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string linux_install_script(std::string_view wg_quick, std::string_view name,
                                 std::string_view conf_path) {
  std::string s(kScriptHead);
  // A tunnel of the same name is replaced, as on Windows; its absence is no error.
  s += "ip link delete dev " + shell_quote(name) + " >/dev/null 2>&1\n";
  // exec makes wg-quick's exit code the script's own, which is the code linux_elevation_outcome
  // reads.
  s += "exec " + shell_quote(wg_quick) + " up " + shell_quote(conf_path) + "\n";
  return s;
}

std::string linux_remove_script(std::string_view name) {
  std::string s(kScriptHead);
  s += "exec ip link delete dev " + shell_quote(name) + "\n";
  return s;
}

CommandLine elevated_command_line(bool as_root, std::string_view script) {
  if (as_root) return {"/bin/sh", {std::string(script)}};
  // pkexec wants the program by its full path.
  return {"pkexec", {"/bin/sh", std::string(script)}};
}

Outcome linux_elevation_outcome(std::optional<int> exit_code, bool as_root) {
  if (!exit_code)
    return std::string(as_root ? "не удалось запустить /bin/sh" : "не удалось запустить pkexec") +
           ": программа не найдена или не запускается";
  // Codes 126 and 127 mean declined only under pkexec; as root they fall through to the generic
  // code message.
  if (*exit_code == 0) return std::nullopt;
  if (!as_root && (*exit_code == kPkexecDismissed || *exit_code == kPkexecNotAuthorized))
    return std::string(kElevationDeclined);
  return "wg-quick вернул код " + std::to_string(*exit_code);
}

Outcome prepare_private_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return path_text(dir) + ": " + ec.message();
  // A link planted in our place could send the private key somewhere else.
  if (fs::symlink_status(dir, ec).type() != fs::file_type::directory)
    return path_text(dir) + ": не папка";
  // Replacing the permissions leaves only the owner's read, write and search bits, whatever the
  // folder had before.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return path_text(dir) + ": " + ec.message();
  return std::nullopt;
}

std::variant<std::filesystem::path, Failure> LinuxTunnels::usable_tools() {
  // Kernel support is checked before the tool, so a system lacking both reports
  // kKernelUnsupported.
  if (!deps_.kernel_has_wireguard()) return Failure{std::string(kKernelUnsupported)};
  auto wg_quick = deps_.find_program("wg-quick");
  if (!wg_quick) return Failure{std::string(kToolsMissing)};
  return *wg_quick;
}

Status LinuxTunnels::status() {
  const auto wg_quick = deps_.find_program("wg-quick");
  // Unlike usable_tools, both facts are reported independently, with the tool's path when it is
  // found.
  return {deps_.kernel_has_wireguard(), wg_quick.has_value(),
          wg_quick ? std::optional<std::string>(path_text(*wg_quick)) : std::nullopt};
}

StateAnswer LinuxTunnels::state(std::string_view name) {
  if (!valid_linux_tunnel_name(name)) return Failure{std::string(kBadTunnelName)};
  return std::string(deps_.interface_exists(name) ? "running" : "missing");
}

Outcome LinuxTunnels::run_script(const std::filesystem::path& script_path,
                                 std::string_view script) {
  // The guard is set before the write, so the script is removed after the run, or after a failed
  // write.
  const RemoveOnExit script_guard(script_path);
  if (auto error = deps_.write_private(script_path, script)) return error;
  const auto line = elevated_command_line(deps_.as_root, path_text(script_path));
  const auto out = deps_.runner.run(line.program, line.args);
  return linux_elevation_outcome(out ? std::optional<int>(out->exit_code) : std::nullopt,
                                 deps_.as_root);
}

Outcome LinuxTunnels::install(std::string_view name, std::string_view conf) {
  if (!valid_linux_tunnel_name(name)) return std::string(kBadTunnelName);
  // The name and configuration are checked before any system lookup or file is touched.
  if (auto complaint = check_config(conf)) return complaint;
  auto tools = usable_tools();
  if (auto* failure = std::get_if<Failure>(&tools)) return failure->text;
  if (auto error = prepare_private_dir(deps_.private_dir)) return error;
  // wg-quick names the interface after the file, so the file carries the tunnel name.
  const auto conf_path = deps_.private_dir / (std::string(name) + ".conf");
  // The configuration file is removed when install returns, after the script has run.
  const RemoveOnExit conf_guard(conf_path);
  if (auto error = deps_.write_private(conf_path, conf)) return error;
  return run_script(deps_.private_dir / (std::string(name) + "-setup.sh"),
                    linux_install_script(path_text(std::get<std::filesystem::path>(tools)), name,
                                         path_text(conf_path)));
}

Outcome LinuxTunnels::uninstall(std::string_view name) {
  if (!valid_linux_tunnel_name(name)) return std::string(kBadTunnelName);
  auto tools = usable_tools();
  if (auto* failure = std::get_if<Failure>(&tools)) return failure->text;
  // Nothing to remove: no reason to ask for administrator rights.
  if (!deps_.interface_exists(name)) return std::nullopt;
  if (auto error = prepare_private_dir(deps_.private_dir)) return error;
  return run_script(deps_.private_dir / (std::string(name) + "-remove.sh"),
                    linux_remove_script(name));
}

}  // namespace tide::wg
