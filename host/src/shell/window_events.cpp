/*
 * Shell-side window helpers: bringing a window forward, naming states, checking labels, and the
 * main window's reaction to close and destroy.
 */
#include "shell/window_events.h"

namespace tide::shell {

void bring_forward(WindowSystem& windows, std::string_view label) {
  if (!windows.exists(label)) return;
  windows.unminimize(label);
  windows.show(label);
  windows.set_focus(label);
}

std::string_view state_name(WindowState state) {
  switch (state) {
    case WindowState::minimized:
      return "minimized";
    case WindowState::maximized:
      return "maximized";
    case WindowState::normal:
      break;
  }
  return "normal";
}

bool is_valid_label(std::string_view label) {
  // E.g. "main" and "tool-2" pass; "Main", "a_b" and a 65-character label fail.
  if (label.empty() || label.size() > 64) return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Other labels always proceed; with close-to-tray set, closing "main" hides it instead, and its
// destruction asks the app to exit with 0.
CloseDecision MainWindowEvents::on_window_event(std::string_view label, WindowEventKind kind) {
  if (label != "main") return CloseDecision::proceed;
  switch (kind) {
    case WindowEventKind::close_requested:
      if (close_to_tray_.load()) {
        windows_.hide(label);
        return CloseDecision::prevent;
      }
      return CloseDecision::proceed;
    case WindowEventKind::destroyed:
      app_.request_exit(0);
      return CloseDecision::proceed;
    default:
      return CloseDecision::proceed;
  }
}

}  // namespace tide::shell
