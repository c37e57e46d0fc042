#pragma once
// The shell's operations as pages call them, registered in one table against the front end's window
// system: the calling window (and the secondary windows it opens), start with the system, the
// opener, the program's identity, its deep link and restart, global shortcuts, notifications and
// the updater.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/autostart.h"
#include "shell/global_shortcut_ops.h"
#include "shell/notification_ops.h"
#include "shell/ops/op_table.h"
#include "shell/updater/updater_ops.h"
#include "shell/window_events.h"
#include "shell/window_system.h"

namespace tide::shell {

struct ShellOpsDeps {
  WindowSystem& windows;
  std::string product_name{};
  std::string version{};
  // The main window is never made smaller than this.
  unsigned main_min_width = 1;
  unsigned main_min_height = 1;
  platform::AutostartEntry autostart{};
  // The deep link the program holds now (the one it started with, or the latest forwarded one).
  std::function<std::optional<std::string>()> current_deep_link{};
  // The program ends and starts again once everything is closed.
  std::function<void()> restart{};
  // The decision a user's close of the main window goes through; a page's close goes through it
  // too.
  std::function<CloseDecision(const std::string& label, WindowEventKind kind)> close_decision{};
  // Opens a URL with the system's handler; returns an error text.
  std::function<std::optional<std::string>(std::string_view url)> open_url{};
  // The system's global shortcuts for the pages; none: their calls are refused.
  GlobalShortcutOps* shortcuts = nullptr;
  // The system's notifications for the pages; none: their calls are refused.
  NotificationOps* notifications = nullptr;
  // The updater facility; none: its calls answer that updates are unavailable.
  updater::Updater* updater = nullptr;
  // Sends an event to the pages of one window (the updater's download progress).
  EmitToWindow emit_to{};
};

void register_shell_ops(ShellOpTable& table, const ShellOpsDeps& deps);

// Schemes the opener hands to the system.
bool is_openable_url(std::string_view url);

}  // namespace tide::shell
