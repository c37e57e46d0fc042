/*
 * Wires WireGuard tunnel management into the shell's command table. make_system_tunnels picks the
 * platform implementation and gives it its system dependencies, and register_commands turns each
 * Tunnels call into a command result. Failure text from an Outcome or a state answer becomes a
 * failed result. The commands hold tunnels by reference, so it must outlive the table.
 */
#include "wg/commands.h"

#include "platform/environment.h"
#include "platform/paths.h"
#include "wg/linux_tunnels.h"
#include "wg/windows_tunnels.h"
#ifndef _WIN32
#include "platform/network_tunnels.h"
#include "platform/process_launcher.h"
#endif

namespace tide::wg {
namespace {

shell::CommandResult answer(const Outcome& outcome) {
  // An Outcome holding text is an error; an empty one answers null.
  return outcome ? shell::CommandResult::fail(*outcome) : shell::CommandResult::ok(nullptr);
}

}  // namespace

std::unique_ptr<Tunnels> make_system_tunnels(platform::ProcessRunner& runner) {
#ifdef _WIN32
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return std::make_unique<WindowsTunnels>(
      WindowsTunnelDeps{runner, [](std::string_view v) { return platform::get_env(v); }, temp});
#else
  // Tunnel files go into a tunnels folder under the user's runtime directory. Whether the process
  // runs as root is read once, here, when the object is built.
  return std::make_unique<LinuxTunnels>(LinuxTunnelDeps{
      runner,
      [](std::string_view p) { return platform::find_system_program(p); },
      [] { return platform::kernel_has_wireguard(); },
      [](std::string_view n) { return platform::network_interface_exists(n); },
      [](const std::filesystem::path& p, std::string_view bytes) {
        return platform::write_private_file(p, bytes);
      },
      platform::user_runtime_dir("com.corvin.tide") / "tunnels",
      platform::running_as_root(),
  });
#endif
}

void register_commands(shell::CommandTable& table, Tunnels& tunnels) {
  // Status takes no arguments and runs on the main side; the three other commands read their
  // arguments first and do the work in a body that runs later.
  table.add_simple("wg_status", shell::RunOn::main, [&tunnels](shell::CallContext&) {
    return shell::CommandResult::ok(status_json(tunnels.status()));
  });
  table.add("wg_tunnel_state", shell::RunOn::blocking,
            [&tunnels](const shell::Args& a) -> shell::CommandBody {
              return [&tunnels, name = a.string("name")](shell::CallContext&) {
                auto s = tunnels.state(name);
                if (auto* failure = std::get_if<Failure>(&s))
                  return shell::CommandResult::fail(failure->text);
                return shell::CommandResult::ok(boost::json::value(std::get<std::string>(s)));
              };
            });
  table.add("wg_install_tunnel", shell::RunOn::blocking,
            [&tunnels](const shell::Args& a) -> shell::CommandBody {
              return [&tunnels, name = a.string("name"), conf = a.string("conf")](
                         shell::CallContext&) { return answer(tunnels.install(name, conf)); };
            });
  table.add("wg_uninstall_tunnel", shell::RunOn::blocking,
            [&tunnels](const shell::Args& a) -> shell::CommandBody {
              return [&tunnels, name = a.string("name")](shell::CallContext&) {
                return answer(tunnels.uninstall(name));
              };
            });
}

}  // namespace tide::wg
