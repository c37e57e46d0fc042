#pragma once
#include <memory>

#include "platform/process_runner.h"
#include "shell/bridge/command_table.h"
#include "wg/tunnels.h"

namespace tide::wg {

// The tunnels of the system we run on: WireGuard's services on Windows, wireguard-tools elsewhere.
std::unique_ptr<Tunnels> make_system_tunnels(platform::ProcessRunner& runner);

// wg_status, wg_tunnel_state, wg_install_tunnel, wg_uninstall_tunnel.
void register_commands(shell::CommandTable& table, Tunnels& tunnels);

}  // namespace tide::wg
