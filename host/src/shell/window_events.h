#pragma once
// The main window's behaviour on close and destruction, and the close-to-tray flag that steers it.
#include <atomic>
#include <string_view>

#include "shell/bridge/app_handle.h"
#include "shell/window_system.h"

namespace tide::shell {

enum class CloseDecision { proceed, prevent };

class MainWindowEvents {
 public:
  MainWindowEvents(WindowSystem& windows, AppHandle& app) : windows_(windows), app_(app) {}

  void set_close_to_tray(bool enabled) { close_to_tray_.store(enabled); }
  bool close_to_tray() const { return close_to_tray_.load(); }

  // Called on the main thread for every event of every window. For close requests the answer says
  // whether the close goes ahead.
  CloseDecision on_window_event(std::string_view label, WindowEventKind kind);

 private:
  WindowSystem& windows_;
  AppHandle& app_;
  // Written by a command and read by the handler, both on the main thread; atomic only so that a
  // stray read elsewhere is still defined.
  std::atomic<bool> close_to_tray_{false};
};

}  // namespace tide::shell
