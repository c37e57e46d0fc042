#pragma once
// The shell's own commands on the bridge: tray notice, close-to-tray, capture exclusion, overlays.
#include <cstdint>
#include <string>

#include "shell/bridge/command_table.h"
#include "shell/window_events.h"
#include "shell/window_system.h"

namespace tide::shell {

inline constexpr std::string_view kTrayId = "ct-tray";

struct ShellCommandDeps {
  MainWindowEvents& main_window;
  WindowSystem& windows;
  Tray& tray;
  std::string product_name;
};

// The tray tooltip for an unread count and mention flag.
std::string tray_tooltip(std::string_view product_name, std::uint32_t count, bool mention);

void register_shell_commands(CommandTable& table, const ShellCommandDeps& deps);

}  // namespace tide::shell
