#pragma once
// The tray icon kept by the shell where the system offers no tray to this process: its tooltip,
// menu and click handling live in memory and behave as the real one does.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge/app_handle.h"
#include "shell/windows.h"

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

 private:
  std::string id_;
  mutable std::mutex mu_;
  std::string tooltip_;
  std::vector<TrayMenuItem> menu_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void()> on_left_click_;
};

// The program's tray menu and handlers: open, microphone toggle, separator, quit.
std::unique_ptr<MemoryTray> make_program_tray(std::string product_name, AppHandle& app);

}  // namespace tide::shell
