#pragma once
// The loopback front end as a whole: the server, and the browser windows driven over the DevTools
// protocol as the window system behind the shell's operations.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/global_shortcuts.h"
#include "platform/process_launcher.h"
#include "shell/bridge/dispatcher.h"
#include "shell/front_end.h"
#include "shell/global_shortcut_ops.h"
#include "shell/loopback/browser.h"
#include "shell/loopback/server.h"
#include "shell/notification_ops.h"
#include "shell/ops/op_table.h"
#include "shell/window_events.h"
#include "tide/embedded.h"

namespace tide::shell::updater {
class Updater;
}

namespace tide::shell::loopback {

struct FrontEndConfig {
  std::string product_name;
  std::string version;
  std::string main_page;  // "index.html"
  unsigned width = 1280;
  unsigned height = 800;
  unsigned min_width = 960;
  unsigned min_height = 600;
  std::string browser_program;
  std::string profile_dir;
  std::vector<std::string> browser_extra_args;
  std::string window_class;  // WM_CLASS of our windows, as the desktop entry names it
  std::string browser_log;   // the browser's own output; empty: our console
  bool no_sandbox = false;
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

class LoopbackFrontEnd final : public FrontEnd, public BridgeHandler {
 public:
  LoopbackFrontEnd(Runtime& runtime, const CommandTable& table,
                   std::span<const EmbeddedFile> assets, FrontEndConfig config,
                   platform::ProcessLauncher& launcher);
  ~LoopbackFrontEnd() override;

  // Starts the server, then the browser with the main window.
  std::optional<std::string> start() override;
  void shutdown() override;
  int run() override { return runtime_.run_main(); }

  WindowSystem& windows() override { return *windows_; }
  BrowserWindows& browser() { return *windows_; }
  LoopbackServer& server() { return server_; }
  void set_window_event_handler(
      std::function<CloseDecision(const std::string&, WindowEventKind)> handler) override {
    window_handler_ = std::move(handler);
  }
  void set_current_deep_link(std::optional<std::string> url) override;
  bool restart_requested() const override { return restart_requested_; }

  // AppHandle
  bool emit(std::string_view event, const boost::json::value& payload) override;
  void show_main_window() override;
  void hide_main_window() override;
  void request_exit(int status) override;
  std::optional<std::string> open_url(std::string_view url) override;

  // BridgeHandler
  void invoke(BridgeCall call, Reply reply) override;
  void shell_call(std::string label, std::string op, boost::json::object args,
                  Reply reply) override;
  // The operations pages may call, for tests.
  const ShellOpTable& shell_ops() const { return ops_; }
  bool permits(std::string_view label, std::string_view op) const override;
  void page_disconnected(const std::string& label) override;

 private:
  std::string window_url(std::string_view page_with_fragment, std::string_view label);

  Runtime& runtime_;
  FrontEndConfig config_;
  Dispatcher dispatcher_;
  LoopbackServer server_;
  std::unique_ptr<BrowserWindows> windows_;
  std::function<CloseDecision(const std::string&, WindowEventKind)> window_handler_;
  mutable std::mutex deep_link_mu_;
  std::optional<std::string> current_deep_link_;
  bool restart_requested_ = false;
  std::unique_ptr<GlobalShortcutOps> shortcut_ops_;
  ShellOpTable ops_;
  ShellOpDispatcher op_dispatcher_{ops_, runtime_};
};

}  // namespace tide::shell::loopback
