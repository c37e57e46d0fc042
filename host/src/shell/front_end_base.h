#pragma once
// What every front end keeps the same way, whichever shows the windows: the settings it is built
// from, the shell operations' dependencies filled from them, the window-event handler start-up
// installs, the deep link the program holds and the page's restart request.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/autostart.h"
#include "platform/global_shortcuts.h"
#include "shell/bridge/runtime.h"
#include "shell/front_end.h"
#include "shell/global_shortcut_ops.h"
#include "shell/notification_ops.h"
#include "shell/ops/shell_ops.h"
#include "shell/window_events.h"

namespace tide::shell {

namespace updater {
class Updater;
}

// The built-in configuration as every front end takes it.
struct FrontEndSettings {
  std::string product_name;
  std::string version;
  std::string main_page;  // "index.html"
  unsigned width = 1280;
  unsigned height = 800;
  unsigned min_width = 960;
  unsigned min_height = 600;
  bool start_hidden = false;
  platform::AutostartEntry autostart;
  // The window grants for the shell's own facilities.
  std::function<bool(std::string_view label, std::string_view op)> permits;
  // The system's global shortcuts; none: the pages' shortcut calls are refused.
  platform::GlobalShortcuts* shortcuts = nullptr;
  // The notification facility; none: the pages' notification calls are refused.
  NotificationOps* notifications = nullptr;
  // The updater facility; none: the pages' updater calls answer that updates are unavailable.
  updater::Updater* updater = nullptr;
};

class FrontEndBase : public FrontEnd {
 public:
  void set_window_event_handler(
      std::function<CloseDecision(const std::string&, WindowEventKind)> handler) override;
  void set_current_deep_link(std::optional<std::string> url) override;
  bool restart_requested() const override { return restart_requested_; }

  // AppHandle, the same on every window system.
  void show_main_window() override;
  void hide_main_window() override;
  void request_exit(int status) override;
  std::optional<std::string> open_url(std::string_view url) override;

 protected:
  explicit FrontEndBase(Runtime& runtime) : runtime_(runtime) {}

  // The handler start-up installed; a close proceeds when there is none yet.
  CloseDecision decide(const std::string& label, WindowEventKind kind) const;
  // Makes the pages' global-shortcut facility (when the settings give the system's shortcuts) and
  // fills the shell operations' dependencies. `emit_to` is how an event reaches one window's pages;
  // it is also what the shortcuts' presses go through.
  ShellOpsDeps shell_ops_deps(WindowSystem& windows, const FrontEndSettings& settings,
                              EmitToWindow emit_to);
  GlobalShortcutOps* shortcut_ops() const { return shortcut_ops_.get(); }

  Runtime& runtime_;

 private:
  std::function<CloseDecision(const std::string&, WindowEventKind)> window_handler_;
  mutable std::mutex deep_link_mu_;
  std::optional<std::string> current_deep_link_;
  bool restart_requested_ = false;
  std::unique_ptr<GlobalShortcutOps> shortcut_ops_;
};

}  // namespace tide::shell
