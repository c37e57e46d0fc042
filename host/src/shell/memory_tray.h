#pragma once
// The shell's tray icon: its tooltip, menu and click handling live in memory (all the program has
// where the system offers no tray to this process) and are mirrored onto the system's icon when
// one could be shown.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icon.h"
#include "shell/bridge/app_handle.h"
#include "shell/bridge/runtime.h"
#include "shell/window_system.h"

namespace tide::shell {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
};

class MemoryTray final : public Tray {
 public:
  MemoryTray(std::string id, std::string tooltip, std::vector<TrayMenuItem> menu,
             std::function<void(const std::string& item)> on_menu,
             std::function<void()> on_left_click);

  bool set_tooltip(std::string_view id, std::string_view text) override;
  std::string tooltip() const;
  const std::vector<TrayMenuItem>& menu() const { return menu_; }

  // What the system's tray would report: a menu item chosen, the left button released.
  void choose(const std::string& item);
  void left_click();

  // Shows the icon in the system's notification area too. What the system reports there runs on
  // the main thread through `runtime`, as every tray handler does. The error tells why there is
  // no system icon; the in-memory tray goes on working either way.
  std::optional<std::string> mirror_to_system(Runtime& runtime,
                                              const platform::TrayIconFactory& make_icon);
  bool mirrored() const;
  // The system icon's balloons, where the notification area shows them (Windows); null otherwise.
  platform::Notifications* balloons() const;

 private:
  std::string id_;
  mutable std::mutex mu_;
  std::string tooltip_;
  std::vector<TrayMenuItem> menu_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void()> on_left_click_;
  // Last: destroyed first, so that its thread stops before the handlers it reaches go away.
  std::unique_ptr<platform::TrayIcon> icon_;
};

// The program's tray menu and handlers: open, microphone toggle, separator, quit.
std::unique_ptr<MemoryTray> make_program_tray(std::string product_name, AppHandle& app);

}  // namespace tide::shell
