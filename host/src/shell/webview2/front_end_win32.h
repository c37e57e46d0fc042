/*
 * Declares the Windows front end and its settings. One object serves both as the program's
 * FrontEnd, driven through start, run and shutdown, and as the AppHandle the bridge hands to
 * commands. The optional facilities in WebView2Config are raw pointers that may be null.
 */
#pragma once
// The Windows front end: the program's windows are Win32 windows holding WebView2 web views, all
// made from one environment for the program's user data folder, served from memory and bridged
// over the web view's own messages.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/autostart.h"
#include "platform/global_shortcuts.h"
#include "shell/front_end.h"
#include "shell/global_shortcut_ops.h"
#include "shell/notification_ops.h"
#include "shell/ops/op_table.h"
#include "shell/webview2/bridge_host.h"
#include "shell/webview2/page_bridge.h"
#include "shell/webview2/runtime_lookup.h"
#include "shell/webview2/webview_win32.h"
#include "shell/webview2/windows_win32.h"
#include "tide/embedded.h"

namespace tide::shell::updater {
class Updater;
}

namespace tide::shell::webview2 {

struct WebView2Config {
  std::string product_name;
  std::string version;
  std::string main_page;
  unsigned width = 1280;
  unsigned height = 800;
  // The minimums are used twice: for the main window and for the shell operations' main window
  // limits.
  unsigned min_width = 960;
  unsigned min_height = 600;
  std::string user_data_folder;
  bool start_hidden = false;
  platform::AutostartEntry autostart;
  // Asked per window label and operation; when empty, the bridge refuses every shell call.
  std::function<bool(std::string_view label, std::string_view op)> permits;
  // When null, no global shortcut operations are created.
  platform::GlobalShortcuts* shortcuts = nullptr;
  NotificationOps* notifications = nullptr;
  // The updater facility; none: the pages' updater calls answer that updates are unavailable.
  updater::Updater* updater = nullptr;
};

class WebView2FrontEnd final : public FrontEnd {
 public:
  WebView2FrontEnd(Runtime& runtime, const CommandTable& table,
                   std::span<const EmbeddedFile> assets, RuntimeClient client,
                   WebView2Config config);
  ~WebView2FrontEnd() override;

  // FrontEnd
  std::optional<std::string> start() override;
  void shutdown() override;
  int run() override;
  WindowSystem& windows() override { return windows_; }
  void set_window_event_handler(
      std::function<CloseDecision(const std::string&, WindowEventKind)> handler) override {
    window_handler_ = std::move(handler);
  }
  void set_current_deep_link(std::optional<std::string> url) override;
  // Becomes true only through the restart shell operation, which sets it just before requesting
  // exit with status 0.
  bool restart_requested() const override { return restart_requested_; }

  // AppHandle
  bool emit(std::string_view event, const boost::json::value& payload) override;
  void show_main_window() override;
  void hide_main_window() override;
  void request_exit(int status) override;
  std::optional<std::string> open_url(std::string_view url) override;

 private:
  void on_environment(std::unique_ptr<Environment> env, const std::string& error);

  Runtime& runtime_;
  std::span<const EmbeddedFile> assets_;
  RuntimeClient client_;
  WebView2Config config_;
  std::function<CloseDecision(const std::string&, WindowEventKind)> window_handler_;
  // Its event callback forwards to window_handler_ at call time, so a handler installed later
  // through set_window_event_handler still applies.
  Win32Windows windows_;
  PageSet pages_;
  ShellOpTable ops_;
  std::unique_ptr<BridgeHost> bridge_;
  std::unique_ptr<GlobalShortcutOps> shortcut_ops_;
  // Declared after the bridge and shortcut operations, so it is destroyed before them; shutdown
  // also resets it after closing all windows.
  std::unique_ptr<Environment> env_;
  // Guards current_deep_link_ between set_current_deep_link and the shell operation's reader.
  mutable std::mutex deep_link_mu_;
  std::optional<std::string> current_deep_link_;
  bool restart_requested_ = false;
};

}  // namespace tide::shell::webview2
